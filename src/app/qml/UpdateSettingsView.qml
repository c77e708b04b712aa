import QtQuick
import QtQuick.Layouts
import Lirra

// The updates section of the General page: check, the update on offer, automatic checks and
// what the update service has to say.
ColumnLayout {
    readonly property var updates: App.updates

    spacing: 10

    RowLayout {
        Layout.fillWidth: true
        SectionTitle { text: qsTr("App updates") }
        Item { Layout.fillWidth: true }
        CheckForUpdatesButton {}
    }
    RowLayout {
        Layout.fillWidth: true
        visible: updates.availableVersion !== ""
        spacing: 12
        UpdateAvailableBadge {}
        SettingsNote {
            Layout.fillWidth: true
            text: qsTr("Version ") + updates.availableVersion + qsTr(" is ready. Lirra restarts to install it.")
        }
        LirraButton {
            text: qsTr("Install and Relaunch")
            prominent: true
            enabled: updates.canInstall
            onClicked: updates.installUpdate()
        }
    }
    LirraSwitch {
        Layout.fillWidth: true
        text: qsTr("Automatically check for updates")
        checked: updates.automaticallyChecks
        enabled: updates.isConfigured
        onToggled: updates.setAutomaticallyChecks(checked)
    }
    SettingsNote { Layout.fillWidth: true; text: qsTr("You choose when to install. Updates wait for your dictation to finish.") }
    SettingsNote { Layout.fillWidth: true; visible: text !== ""; text: updates.message }
    SettingsNote { Layout.fillWidth: true; visible: text !== ""; text: updates.statusDetail; color: LirraPalette.ink }
}
