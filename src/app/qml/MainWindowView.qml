import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// The main window: first-run setup, or the home screen with the settings over it.
ApplicationWindow {
    id: window

    readonly property bool onboarding: App.route === AppModel.Onboarding

    title: qsTr("Lirra")
    color: LirraPalette.paper
    minimumWidth: 560
    minimumHeight: 480

    header: ToolBar {
        visible: !window.onboarding
        background: Rectangle {
            color: LirraPalette.paper
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: LirraPalette.line }
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 12
            spacing: 8
            BrandMark { Layout.preferredWidth: 22; Layout.preferredHeight: 22 }
            Text {
                text: qsTr("Lirra")
                color: LirraPalette.ink
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            UpdateAvailableBadge {}
            ToolButton {
                id: gear
                Accessible.name: qsTr("Settings")
                onClicked: App.settingsPresented = true
                contentItem: SymbolIcon { name: "gear"; width: 18; height: 18 }
                background: Rectangle { radius: 6; color: gear.hovered ? Qt.rgba(0, 0, 0, 0.06) : "transparent" }
                ToolTipLite { visible: gear.hovered; text: qsTr("Settings") }
            }
        }
    }

    Loader {
        anchors.fill: parent
        source: window.onboarding ? "OnboardingView.qml" : "HomeView.qml"
    }

    Loader {
        active: App.settingsPresented
        source: "SettingsView.qml"
    }
}
