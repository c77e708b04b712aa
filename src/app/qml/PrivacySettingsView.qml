import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// Permissions, dictation history and the usage totals.
ColumnLayout {
    id: page

    readonly property var permissions: App.permissions
    readonly property var activity: App.activity
    property string confirmation: ""

    spacing: 14

    // Microphone.
    RowLayout {
        Layout.fillWidth: true
        Text { text: qsTr("Microphone"); color: LirraPalette.ink; font.pixelSize: 14; font.weight: Font.DemiBold }
        Item { Layout.fillWidth: true }
        Text {
            text: ({ notDetermined: qsTr("Not requested"), authorized: qsTr("Allowed"), denied: qsTr("Not allowed"), restricted: qsTr("No sound server") })[page.permissions.microphone]
            color: page.permissions.microphone === "authorized" ? LirraPalette.success : LirraPalette.error
            font.pixelSize: 12
        }
    }
    SettingsNote { Layout.fillWidth: true; text: qsTr("Records your voice when you start dictation.") }
    SettingsNote {
        Layout.fillWidth: true
        visible: page.permissions.microphone === "restricted"
        text: qsTr("No sound server is running in this session. Start PulseAudio or PipeWire.")
    }
    LirraButton {
        visible: page.permissions.microphone !== "restricted"
        text: page.permissions.requestingMicrophone ? qsTr("Waiting for the sound server")
              : page.permissions.microphone === "notDetermined" ? qsTr("Request microphone access") : qsTr("Open Sound Settings")
        enabled: !page.permissions.requestingMicrophone
        onClicked: App.requestMicrophone()
    }

    // Keyboard access.
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 6
        Text { text: qsTr("Keyboard access"); color: LirraPalette.ink; font.pixelSize: 14; font.weight: Font.DemiBold }
        Item { Layout.fillWidth: true }
        Text {
            text: page.permissions.accessibility ? qsTr("Allowed") : qsTr("Not allowed")
            color: page.permissions.accessibility ? LirraPalette.success : LirraPalette.error
            font.pixelSize: 12
        }
    }
    SettingsNote { Layout.fillWidth: true; text: qsTr("Enables your global shortcut and typing into other apps (X11: the XTest and XInput2 extensions; Wayland: the desktop\u2019s shortcut service and a virtual keyboard).") }
    SettingsNote {
        Layout.fillWidth: true
        visible: !page.permissions.accessibility && page.permissions.accessibilityHelp.length > 0
        text: page.permissions.accessibilityHelp
    }
    LirraButton {
        text: qsTr("Open keyboard access help")
        onClicked: {
            if (page.permissions.accessibility)
                page.permissions.open("Privacy_Accessibility")
            else
                page.permissions.requestAccessibility()
        }
    }
    Note {
        Layout.fillWidth: true
        visible: page.permissions.accessibility && !App.hotkeyAvailable
        text: App.shortcutProblem.length > 0 ? qsTr("The shortcut listener could not start: ") + App.shortcutProblem + "."
                                             : qsTr("Access is allowed, but the shortcut listener could not start.")
        tint: LirraPalette.error
        actionTitle: qsTr("Retry shortcut")
        onAction: App.reconnectShortcut()
    }
    Text {
        Layout.fillWidth: true
        visible: page.permissions.message.length > 0
        text: page.permissions.message
        color: LirraPalette.error
        font.pixelSize: 12
        wrapMode: Text.WordWrap
    }
    LirraButton { visible: !App.setupCompleted; text: qsTr("Back to setup"); onClicked: App.settingsPresented = false }

    SectionTitle { Layout.topMargin: 6; text: qsTr("Audio input") }
    SettingsNote {
        Layout.fillWidth: true
        text: qsTr("Uses your computer\u2019s built-in microphone when it has one. Otherwise, uses the input selected in your sound settings.")
    }
    Divider {}

    // History.
    SectionTitle { text: qsTr("Dictation history") }
    LirraSwitch {
        Layout.fillWidth: true
        text: qsTr("Keep my last five dictations")
        enabled: App.canChangeSettings
        checked: App.historyEnabled
        onToggled: {
            if (checked)
                App.setHistoryEnabled(true)
            else {
                checked = true
                page.confirmation = "disable"
            }
        }
    }
    SettingsNote {
        Layout.fillWidth: true
        text: App.historyEnabled ? qsTr("Saved locally with originals, app name and time.") : qsTr("Only the latest dictation stays in memory until you quit.")
    }
    LirraButton { text: qsTr("Clear history"); enabled: App.canClearHistory; onClicked: page.confirmation = "clear" }
    Note {
        Layout.fillWidth: true
        visible: page.activity.errorMessage.length > 0
        text: page.activity.errorMessage
        tint: LirraPalette.error
        actionTitle: qsTr("Retry saving")
        onAction: page.activity.save()
    }
    Divider {}
    SectionTitle { text: qsTr("Usage totals") }
    SettingsNote { Layout.fillWidth: true; text: qsTr("Counts are kept without text, even with history off.") }
    LirraButton { text: qsTr("Reset totals"); enabled: App.canResetTotals; onClicked: page.confirmation = "totals" }

    ConfirmationDialog {
        open: page.confirmation === "disable"
        title: qsTr("Turn off history?")
        message: qsTr("Your saved dictations will be permanently deleted. Future dictations stay only in memory until you quit. Usage totals and text already pasted or copied will stay.")
        confirmTitle: qsTr("Turn off and clear")
        onConfirmed: App.setHistoryEnabled(false)
        onClosed: page.confirmation = ""
    }
    ConfirmationDialog {
        open: page.confirmation === "clear"
        title: qsTr("Clear dictation history?")
        message: qsTr("Your saved dictations and current transcript will be permanently deleted. Usage totals and text already pasted or copied will stay.")
        confirmTitle: qsTr("Clear history")
        onConfirmed: App.clearHistory()
        onClosed: page.confirmation = ""
    }
    ConfirmationDialog {
        open: page.confirmation === "totals"
        title: qsTr("Reset all-time totals?")
        message: qsTr("Your counts and time estimate will start from zero. Your recent dictations will stay.")
        confirmTitle: qsTr("Reset totals")
        onConfirmed: App.resetTotals()
        onClosed: page.confirmation = ""
    }
}
