import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// The voice-model step: which model, what it costs, and how its preparation goes.
ColumnLayout {
    id: modelStep

    readonly property var selected: App.speechModels.find(model => model.id === App.speechModel)

    spacing: 14

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        Text { text: qsTr("Voice model"); color: LirraPalette.ink; font.pixelSize: 13 }
        ComboBox {
            id: picker
            Layout.fillWidth: true
            enabled: App.canChangeSettings
            model: App.speechModels
            textRole: "label"
            valueRole: "id"
            currentIndex: App.speechModels.findIndex(model => model.id === App.speechModel)
            displayText: modelStep.selected.name + (modelStep.selected.id === "unified" ? qsTr(" (Recommended)") : "")
            delegate: ItemDelegate {
                required property var modelData
                required property int index
                width: picker.width
                text: modelData.name + (modelData.id === "unified" ? qsTr(" (Recommended)") : "")
                highlighted: picker.highlightedIndex === index
            }
            onActivated: index => App.selectModel(App.speechModels[index].id, false)
            Accessible.name: qsTr("Voice model")
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4
        Text {
            text: modelStep.selected.languages + " \u00B7 " + modelStep.selected.size
            color: LirraPalette.ink
            font.pixelSize: 13
            font.weight: Font.Medium
        }
        SettingsNote { Layout.fillWidth: true; text: modelStep.selected.detail }
    }

    SettingsNote {
        Layout.fillWidth: true
        visible: App.phase === AppModel.Unprepared
        text: App.modelFilesCached ? qsTr("Already on this computer. No download needed.")
                                   : qsTr("A one-time download from Hugging Face. You can change models later in Settings.")
    }
    ModelPreparationView { Layout.fillWidth: true; visible: App.phase === AppModel.Preparing }
    CheckLabel { visible: App.phase === AppModel.Ready; text: qsTr("Ready to use") }
    ColumnLayout {
        visible: App.phase === AppModel.Failed
        Layout.fillWidth: true
        spacing: 6
        Text { text: qsTr("Couldn\u2019t set up the model"); color: LirraPalette.ink; font.pixelSize: 13; font.weight: Font.DemiBold }
        Text {
            Layout.fillWidth: true
            visible: App.errorMessage.length > 0
            text: App.errorMessage
            color: LirraPalette.error
            font.pixelSize: 12
            wrapMode: Text.WordWrap
        }
        SettingsNote { Layout.fillWidth: true; text: qsTr("Check your connection and disk space, then retry below.") }
    }
    SettingsNote {
        Layout.fillWidth: true
        visible: App.permissions.microphone !== "authorized" || !App.permissions.accessibility
        text: qsTr("Access has changed. Go Back to review permissions.")
    }
}
