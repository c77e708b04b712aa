import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// The microphone and the keyboard-access steps of setup.
ColumnLayout {
    id: permissionStep

    readonly property var permissions: App.permissions
    readonly property bool microphoneStep: App.onboardingStep === 1
    readonly property string microphone: permissions.microphone

    spacing: 16

    // Microphone.
    CheckLabel {
        visible: permissionStep.microphoneStep && permissionStep.microphone === "authorized"
        text: qsTr("Microphone allowed")
    }
    SettingsNote {
        Layout.fillWidth: true
        visible: permissionStep.microphoneStep && permissionStep.microphone === "restricted"
        text: qsTr("No sound server is running in this session, so Lirra cannot record. Start PulseAudio or PipeWire, then come back here.")
    }
    LirraButton {
        Layout.fillWidth: true
        implicitHeight: 34
        visible: permissionStep.microphoneStep
                 && (permissionStep.microphone === "notDetermined" || permissionStep.microphone === "denied")
        prominent: true
        text: permissionStep.microphone === "denied" ? qsTr("Open Sound Settings") : qsTr("Allow microphone")
        enabled: !permissionStep.permissions.requestingMicrophone
        onClicked: App.requestMicrophone()
    }
    SettingsNote {
        Layout.fillWidth: true
        visible: permissionStep.microphoneStep && permissionStep.microphone === "denied"
        text: qsTr("The sound server refused Lirra. Allow it in your sound settings or the server\u2019s access rules, then come back here.")
    }
    PermissionRequestFeedback {
        Layout.fillWidth: true
        kind: permissionStep.microphoneStep ? "microphone" : "accessibility"
    }

    // Keyboard access.
    CheckLabel {
        visible: !permissionStep.microphoneStep && permissionStep.permissions.accessibility
        text: qsTr("App access allowed")
    }
    ColumnLayout {
        visible: !permissionStep.microphoneStep && !permissionStep.permissions.accessibility
        Layout.fillWidth: true
        spacing: 12
        // What this desktop does not allow, what still works and what helps, in its own words.
        SettingsNote {
            Layout.fillWidth: true
            visible: permissionStep.permissions.accessibilityHelp.length > 0
            text: permissionStep.permissions.accessibilityHelp
        }
        Repeater {
            model: [
                qsTr("Open the help page below."),
                qsTr("Sign in to an X11 session, where Lirra can watch your shortcut and type."),
                qsTr("Return here. We\u2019ll check access automatically.")
            ]
            RowLayout {
                required property int index
                required property string modelData
                Layout.fillWidth: true
                spacing: 0
                Text {
                    Layout.preferredWidth: 18
                    Layout.alignment: Qt.AlignTop
                    text: index + 1
                    color: LirraPalette.muted
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }
                Text {
                    Layout.fillWidth: true
                    text: modelData
                    color: LirraPalette.ink
                    font.pixelSize: 13
                    wrapMode: Text.WordWrap
                }
            }
        }
        LirraButton {
            Layout.fillWidth: true
            implicitHeight: 34
            prominent: true
            text: qsTr("Open help page")
            onClicked: permissionStep.permissions.requestAccessibility()
        }
        PermissionRecoveryHelp { Layout.fillWidth: true }
    }
    SettingsNote {
        Layout.fillWidth: true
        visible: !permissionStep.microphoneStep && permissionStep.microphone !== "authorized"
        text: qsTr("Microphone access is no longer allowed. Go Back to restore it.")
    }

    Text {
        Layout.fillWidth: true
        visible: permissionStep.permissions.message.length > 0
        text: permissionStep.permissions.message
        color: LirraPalette.error
        font.pixelSize: 12
        wrapMode: Text.WordWrap
    }
}
