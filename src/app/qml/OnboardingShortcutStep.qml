import QtQuick
import QtQuick.Layouts
import Lirra

// The shortcut test: press and release the shortcut once; nothing is recorded.
ColumnLayout {
    spacing: 14

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 44
        radius: 12
        color: App.shortcutHeld ? LirraPalette.sidebar : "white"
        border.color: App.shortcutHeld ? LirraPalette.ink : "transparent"
        border.width: App.shortcutHeld ? 1.5 : 0
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }

        ColumnLayout {
            id: card
            anchors.centerIn: parent
            width: parent.width - 32
            spacing: 12
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: App.shortcutDisplayName
                color: LirraPalette.ink
                font.pixelSize: 18
                font.weight: Font.Medium
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: App.shortcutHeld ? qsTr("Key detected \u2014 release to continue")
                      : App.shortcutSucceeded ? qsTr("Your shortcut works") : qsTr("Press and release this shortcut to check it.")
                color: LirraPalette.muted
                font.pixelSize: 13
            }
        }
    }

    ColumnLayout {
        visible: App.shortcutSucceeded && !App.shortcutHeld
        spacing: 4
        CheckLabel { text: qsTr("Shortcut detected") }
        SettingsNote { text: qsTr("You can change it later in Settings \u2192 Shortcuts.") }
    }

    Note {
        Layout.fillWidth: true
        visible: App.errorMessage.length > 0
        text: App.errorMessage
        tint: LirraPalette.error
        actionTitle: qsTr("Try again")
        onAction: App.recover()
    }

    ColumnLayout {
        visible: App.permissions.microphone === "authorized" && App.permissions.accessibility && !App.hotkeyAvailable
        Layout.fillWidth: true
        spacing: 6
        LirraButton { text: qsTr("Reconnect shortcut"); onClicked: App.reconnectShortcut() }
        SettingsNote { Layout.fillWidth: true; text: qsTr("Your shortcut couldn\u2019t connect. Try reconnecting before continuing.") }
    }
    LirraButton {
        visible: App.permissions.microphone !== "authorized" || !App.permissions.accessibility
        text: qsTr("Review access")
        onClicked: App.openRecoverySettings()
    }
}
