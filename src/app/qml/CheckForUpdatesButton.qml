import QtQuick
import Lirra

// Asks the update framework for a newer version.
LirraButton {
    id: button

    readonly property var updates: App.updates

    text: qsTr("Check for Updates\u2026")
    enabled: updates.canCheck
    onClicked: updates.checkForUpdates()
    ToolTipLite {
        visible: button.hovered
        text: button.updates.message !== "" ? button.updates.message : qsTr("Check for a newer version of Lirra")
    }
}
