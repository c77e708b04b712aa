import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// The speech models: which one is in use and how it is prepared.
ColumnLayout {
    id: page

    property var pendingModel: null

    spacing: 18

    SettingsNote { Layout.fillWidth: true; text: qsTr("Choose the engine that recognizes your voice. All options run on this computer.") }

    Repeater {
        model: App.speechModels
        Rectangle {
            id: card
            required property var modelData
            readonly property bool selected: modelData.id === App.speechModel
            Layout.fillWidth: true
            implicitHeight: content.implicitHeight + 30
            radius: 9
            color: Qt.rgba(1, 1, 1, 0.65)
            border.color: card.selected ? LirraPalette.ink : LirraPalette.line

            RowLayout {
                id: content
                x: 15; y: 15
                width: parent.width - 30
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text { text: card.modelData.name; color: LirraPalette.ink; font.pixelSize: 14; font.weight: Font.DemiBold }
                    Text { text: card.modelData.languages + " \u00B7 " + card.modelData.size; color: LirraPalette.muted; font.pixelSize: 11 }
                    SettingsNote { Layout.fillWidth: true; text: card.modelData.detail }
                    LirraButton {
                        visible: card.selected && App.phase === AppModel.Unprepared
                        text: qsTr("Download and prepare")
                        onClicked: App.prepareModel(false)
                    }
                    ModelPreparationView { Layout.fillWidth: true; visible: card.selected && App.phase === AppModel.Preparing }
                    RowLayout {
                        visible: card.selected && App.phase === AppModel.Failed
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: App.errorMessage
                            color: LirraPalette.error
                            font.pixelSize: 12
                            wrapMode: Text.WordWrap
                        }
                        LirraButton { text: qsTr("Try again"); onClicked: App.recover() }
                    }
                }
                LirraButton {
                    Layout.alignment: Qt.AlignTop
                    visible: !card.selected
                    text: qsTr("Use model")
                    enabled: App.canChangeSettings
                    onClicked: page.pendingModel = card.modelData
                }
                Text {
                    Layout.alignment: Qt.AlignTop
                    visible: card.selected
                    text: App.phase === AppModel.Unprepared ? qsTr("Not prepared") : App.phase === AppModel.Preparing ? qsTr("Preparing")
                          : App.phase === AppModel.Failed ? qsTr("Selected") : qsTr("In use")
                    color: LirraPalette.ink
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                }
            }
        }
    }

    SettingsNote {
        Layout.fillWidth: true
        text: qsTr("Models download on first use and remain cached for offline use. Switching does not delete other downloaded models. Only the selected engine is kept loaded.")
    }

    ConfirmationDialog {
        open: page.pendingModel !== null
        title: qsTr("Use ") + (page.pendingModel ? page.pendingModel.name : qsTr("this model")) + "?"
        message: qsTr("Missing model files will download first, using internet access and disk space. Dictation pauses while the model is prepared.")
        confirmTitle: qsTr("Prepare and use model")
        onConfirmed: App.selectModel(page.pendingModel.id, true)
        onClosed: page.pendingModel = null
    }
}
