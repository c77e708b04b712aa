import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Lirra

// Asks before something that cannot be undone, or that costs time and data.
Popup {
    id: dialog

    property bool open: false
    property string title
    property string message
    property string confirmTitle
    property bool destructive: false
    signal confirmed()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 420
    modal: true
    visible: open
    padding: 22
    background: Rectangle { color: LirraPalette.paper; radius: 12; border.color: LirraPalette.line }

    ColumnLayout {
        width: parent.width
        spacing: 14
        Text { Layout.fillWidth: true; text: dialog.title; color: LirraPalette.ink; font.pixelSize: 15; font.weight: Font.DemiBold; wrapMode: Text.WordWrap }
        SettingsNote { Layout.fillWidth: true; text: dialog.message }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            LirraButton { text: qsTr("Cancel"); onClicked: dialog.close() }
            LirraButton {
                text: dialog.confirmTitle
                prominent: true
                onClicked: {
                    dialog.confirmed()
                    dialog.close()
                }
            }
        }
    }
}
