import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// While Lirra waits for a grant: a spinner; when the wait ran out: what to do next.
ColumnLayout {
    id: feedback

    required property string kind
    readonly property var permissions: App.permissions
    readonly property bool mine: permissions.requestKind === kind

    spacing: 10
    visible: mine && (permissions.requestState === "waiting" || permissions.requestState === "needsRecovery")

    RowLayout {
        visible: feedback.mine && feedback.permissions.requestState === "waiting"
        spacing: 8
        Spinner { }
        SettingsNote { Layout.fillWidth: true; text: qsTr("Waiting for access. This will update automatically.") }
    }
    ColumnLayout {
        visible: feedback.mine && feedback.permissions.requestState === "needsRecovery"
        spacing: 10
        Text { text: qsTr("Access hasn\u2019t been detected"); color: LirraPalette.ink; font.pixelSize: 13; font.weight: Font.DemiBold }
        SettingsNote {
            Layout.fillWidth: true
            text: feedback.kind === "microphone"
                  ? qsTr("Lirra still cannot record. Check that a microphone is connected and that the sound server is running, then return here.")
                  : qsTr("This session still does not let Lirra watch your shortcut and type. If you are on Wayland, sign in to an X11 session, then return here.")
        }
        LirraButton { text: qsTr("Check again"); onClicked: feedback.permissions.checkAgain(feedback.kind) }
    }
}
