import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// Shown while a newer version is on offer; it leads to the updates section, where the user
// chooses when to install.
AbstractButton {
    id: badge

    readonly property string version: App.updates.availableVersion

    visible: version !== ""
    focusPolicy: Qt.StrongFocus
    padding: 4
    Accessible.name: qsTr("Update available, version ") + version
    Accessible.role: Accessible.Button
    onClicked: App.openSettings(AppModel.General)
    HoverHandler { cursorShape: Qt.PointingHandCursor }
    ToolTipLite {
        visible: badge.hovered
        text: qsTr("Version ") + badge.version + qsTr(" is ready. View the update and choose when to install.")
    }

    contentItem: RowLayout {
        spacing: 5
        SymbolIcon { name: "arrowDownCircle"; color: LirraPalette.accent; Layout.preferredWidth: 14; Layout.preferredHeight: 14 }
        Text {
            text: qsTr("Update available")
            color: LirraPalette.accent
            font.pixelSize: 12
            font.weight: Font.DemiBold
            font.underline: badge.visualFocus
        }
    }
    background: Item {}
}
