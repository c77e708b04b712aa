import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// Help for a desktop that does not let Lirra watch the keyboard or type: folded until asked.
ColumnLayout {
    id: help

    property bool open: false

    spacing: 8

    LinkButton {
        text: (help.open ? "\u25BE " : "\u25B8 ") + qsTr("Signed in to an X11 session and still not allowed?")
        color: LirraPalette.ink
        pixelSize: 13
        Accessible.name: qsTr("Signed in to an X11 session and still not allowed?")
        Accessible.description: help.open ? qsTr("Expanded") : qsTr("Collapsed")
        onClicked: help.open = !help.open
    }
    ColumnLayout {
        visible: help.open
        spacing: 10
        SettingsNote {
            Layout.fillWidth: true
            text: qsTr("First quit Lirra and open it again. If access is still not recognized, check that the X server offers the XTEST and XInputExtension extensions (the command xdpyinfo lists them), and that Lirra runs on the same display as your other windows.")
        }
        SettingsNote {
            Layout.fillWidth: true
            text: qsTr("On Wayland desktops such as GNOME and KDE Plasma, choose the X11 session (\u201CGNOME on Xorg\u201D or \u201CPlasma (X11)\u201D) on the sign-in screen.")
        }
        LirraButton { text: qsTr("Show this app in Files"); onClicked: Desktop.showApplicationFolder() }
        TextEdit {
            Layout.fillWidth: true
            text: Desktop.applicationPath
            readOnly: true
            selectByMouse: true
            color: LirraPalette.muted
            font.pixelSize: 11
            wrapMode: TextEdit.WrapAnywhere
        }
    }
}
