import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// Recording mode and the dictation shortcut.
ColumnLayout {
    spacing: 18

    SettingsNote { Layout.fillWidth: true; text: qsTr("Choose how you start dictation in any app. Changes are saved automatically.") }

    Note {
        Layout.fillWidth: true
        visible: App.permissions.accessibility && !App.hotkeyAvailable
        text: App.shortcutProblem.length > 0 ? qsTr("The shortcut listener could not start: ") + App.shortcutProblem + "."
                                             : qsTr("The shortcut listener could not start.")
        tint: LirraPalette.error
        actionTitle: qsTr("Reconnect shortcut")
        onAction: App.reconnectShortcut()
    }
    Note {
        Layout.fillWidth: true
        visible: !App.permissions.accessibility
        text: qsTr("Keyboard access is needed before your shortcut can work.")
        tint: LirraPalette.error
        actionTitle: qsTr("Review permissions")
        onAction: App.settingsPage = AppModel.Privacy
    }

    ColumnLayout {
        spacing: 6
        RowLayout {
            spacing: 10
            Text { text: qsTr("Recording mode"); color: LirraPalette.ink; font.pixelSize: 13 }
            ComboBox {
                implicitWidth: 200
                enabled: App.canChangeSettings
                model: [qsTr("Hold to talk"), qsTr("Press to start / stop")]
                currentIndex: App.toggleMode ? 1 : 0
                onActivated: index => App.setToggleMode(index === 1)
                Accessible.name: qsTr("Recording mode")
            }
        }
        SettingsNote {
            Layout.fillWidth: true
            text: App.toggleMode ? qsTr("Press once to start listening, then press again to transcribe and insert. Useful for longer messages.")
                                 : qsTr("Hold the shortcut while speaking. Release it to transcribe and insert your words.")
        }
    }
    SettingsNote {
        Layout.fillWidth: true
        visible: !App.canChangeSettings
        text: qsTr("Finish dictation or wait for model preparation before changing these settings.")
    }

    ColumnLayout {
        spacing: 8
        SectionTitle { text: qsTr("Dictation shortcut") }
        RowLayout {
            spacing: 8
            ComboBox {
                implicitWidth: 160
                enabled: App.canChangeSettings
                model: App.shortcutPresetNames
                currentIndex: App.shortcutPresetNames.indexOf(App.shortcutDisplayName)
                displayText: App.shortcutDisplayName
                onActivated: index => App.chooseShortcutPreset(index)
                Accessible.name: qsTr("Dictation shortcut")
            }
            LirraButton { text: qsTr("Record shortcut"); enabled: App.canChangeSettings; onClicked: Capture.begin() }
        }
        LinkButton {
            visible: App.shortcutDisplayName !== App.shortcutPresetNames[2]
            text: qsTr("Reset to Right Ctrl")
            enabled: App.canChangeSettings
            onClicked: App.chooseShortcutPreset(2)
        }
        SettingsNote {
            Layout.fillWidth: true
            text: qsTr("The right-hand modifier keys work alone: hold one while you speak. The Fn key never reaches Linux applications.")
        }
    }
    SettingsNote {
        Layout.fillWidth: true
        text: qsTr("Choose a shortcut that other apps do not use. Lirra captures a custom key combination while it is running; shortcuts your desktop reserves may take priority.")
    }

    ShortcutCaptureView {}
}
