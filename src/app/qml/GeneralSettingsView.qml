import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Dialogs
import Lirra

// Updates, sounds, live transcription and text cleanup.
ColumnLayout {
    spacing: 16

    readonly property var cleanup: App.cleanup

    UpdateSettingsView { Layout.fillWidth: true }
    Divider {}

    // Sounds.
    LirraSwitch {
        Layout.fillWidth: true
        text: qsTr("Play recording sounds")
        checked: App.recordingSoundsEnabled
        onToggled: App.setRecordingSounds(checked)
    }
    Repeater {
        model: App.recordingSoundsEnabled ? [{ title: qsTr("Start sound"), start: true }, { title: qsTr("Stop sound"), start: false }] : []
        RowLayout {
            required property var modelData
            Layout.fillWidth: true
            Text { text: modelData.title; color: LirraPalette.ink; font.pixelSize: 13 }
            Item { Layout.fillWidth: true }
            RecordingSoundPicker {
                title: modelData.title
                sound: modelData.start ? App.startSound : App.stopSound
                onChosen: sound => App.setRecordingSound(sound, modelData.start)
            }
        }
    }
    Divider {}

    // Live transcription.
    LirraSwitch {
        Layout.fillWidth: true
        text: qsTr("Show live transcription")
        enabled: App.canChangeSettings
        checked: App.liveTranscriptionEnabled
        onToggled: App.setLiveTranscription(checked)
    }
    SettingsNote { Layout.fillWidth: true; text: qsTr("Show words in the recording panel. When off, only the bars appear.") }
    Divider {}

    // Cleanup.
    LirraSwitch {
        Layout.fillWidth: true
        text: qsTr("Clean up dictation")
        enabled: cleanup.installed && !cleanup.busy && App.canChangeSettings
        checked: cleanup.enabled
        onToggled: cleanup.setEnabled(checked, false)
    }
    SettingsNote {
        Layout.fillWidth: true
        text: cleanup.modelFileName.length > 0 ? qsTr("Your model file: ") + cleanup.modelFileName
                                              : cleanup.modelSummary
    }
    ColumnLayout {
        visible: cleanup.busy
        Layout.fillWidth: true
        spacing: 6
        ProgressBar {
            Layout.fillWidth: true
            visible: cleanup.progress !== undefined && cleanup.progress !== null
            value: visible ? cleanup.progress : 0
        }
        RowLayout {
            spacing: 8
            Spinner { visible: cleanup.progress === undefined || cleanup.progress === null }
            Text {
                text: cleanup.progressText
                color: LirraPalette.ink
                font.pixelSize: 12
            }
            LirraButton { text: qsTr("Cancel"); onClicked: cleanup.cancel() }
        }
    }
    RowLayout {
        visible: !cleanup.busy
        spacing: 8
        LirraButton {
            visible: !cleanup.installed || cleanup.error.length > 0
            text: cleanup.installed ? qsTr("Download again") : qsTr("Download and enable")
            enabled: App.canChangeSettings
            onClicked: cleanup.setEnabled(true, true)
        }
        LirraButton {
            text: qsTr("Use a model file on this computer\u2026")
            enabled: App.canChangeSettings
            onClicked: modelFileDialog.open()
        }
    }
    FileDialog {
        id: modelFileDialog
        title: qsTr("Choose a Qwen3 model file")
        nameFilters: [qsTr("GGUF models (*.gguf)"), qsTr("All files (*)")]
        onAccepted: cleanup.useModelFile(selectedFile)
    }
    Text {
        Layout.fillWidth: true
        visible: cleanup.error.length > 0
        text: cleanup.error
        color: LirraPalette.error
        font.pixelSize: 12
        wrapMode: Text.WordWrap
    }
    SettingsNote { Layout.fillWidth: true; text: qsTr("Remove hesitation sounds without rewriting your words. English \u00B7 Experimental") }
    SettingsNote {
        Layout.fillWidth: true
        visible: cleanup.enabled
        text: qsTr("Original text remains available in Recent dictations. If cleanup cannot finish safely, your original text is used.")
    }
}
