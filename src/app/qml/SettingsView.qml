import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Lirra

// Settings, over the main window: four pages chosen from a sidebar.
Popup {
    id: sheet

    readonly property var pages: [
        { id: AppModel.General, title: qsTr("General"), symbol: "sliders", view: "GeneralSettingsView.qml" },
        { id: AppModel.Shortcuts, title: qsTr("Shortcuts"), symbol: "keyboard", view: "ShortcutSettingsView.qml" },
        { id: AppModel.Models, title: qsTr("Models"), symbol: "chip", view: "ModelSettingsView.qml" },
        { id: AppModel.Privacy, title: qsTr("Privacy"), symbol: "lock", view: "PrivacySettingsView.qml" }
    ]
    readonly property var current: pages.find(page => page.id === App.settingsPage)

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(860, parent.width - 40)
    height: Math.min(620, parent.height - 40)
    modal: true
    visible: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    onClosed: App.settingsPresented = false
    background: Rectangle { color: LirraPalette.paper; radius: 12; border.color: LirraPalette.line }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Sidebar.
        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: 172
            color: LirraPalette.sidebar
            radius: 12
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 12
                anchors.topMargin: 20
                spacing: 4
                Text {
                    Layout.leftMargin: 8
                    Layout.bottomMargin: 12
                    text: qsTr("Settings")
                    color: LirraPalette.ink
                    font.family: "DejaVu Serif"
                    font.pixelSize: 25
                }
                Repeater {
                    model: sheet.pages
                    ItemDelegate {
                        id: row
                        required property var modelData
                        readonly property bool selected: modelData.id === App.settingsPage
                        Layout.fillWidth: true
                        implicitHeight: 32
                        Accessible.name: modelData.title
                        onClicked: App.settingsPage = modelData.id
                        background: Rectangle { radius: 7; color: row.selected ? Qt.rgba(1, 1, 1, 0.8) : "transparent" }
                        contentItem: RowLayout {
                            spacing: 9
                            SymbolIcon { name: row.modelData.symbol; width: 16; height: 16 }
                            Text {
                                text: row.modelData.title
                                color: LirraPalette.ink
                                font.pixelSize: 13
                                font.weight: row.selected ? Font.DemiBold : Font.Normal
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true }
                Text { Layout.leftMargin: 8; text: qsTr("Saved on this computer"); color: LirraPalette.muted; font.pixelSize: 11 }
            }
        }

        // Detail.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 10
                Item { Layout.fillWidth: true }
                ToolButton {
                    id: close
                    implicitWidth: 32
                    implicitHeight: 32
                    Accessible.name: qsTr("Close Settings")
                    contentItem: SymbolIcon { name: "close"; width: 14; height: 14 }
                    background: Rectangle { radius: 6; color: close.hovered ? Qt.rgba(0, 0, 0, 0.06) : "transparent" }
                    onClicked: sheet.close()
                    ToolTipLite { visible: close.hovered; text: qsTr("Close Settings (Esc)") }
                }
            }
            ScrollView {
                id: scroll
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                clip: true
                ColumnLayout {
                    x: 28
                    width: scroll.availableWidth - 56
                    spacing: 22
                    Text { text: sheet.current.title; color: LirraPalette.ink; font.pixelSize: 20; font.weight: Font.DemiBold }
                    Loader {
                        Layout.fillWidth: true
                        Layout.bottomMargin: 24
                        source: sheet.current.view
                    }
                }
            }
        }
    }
}
