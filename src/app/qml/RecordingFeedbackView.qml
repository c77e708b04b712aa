import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// The recording indicator's states inside the window, for the practice step.
ColumnLayout {
    spacing: 12

    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        visible: [AppModel.Starting, AppModel.Transcribing, AppModel.Cleaning, AppModel.Inserting].indexOf(App.phase) >= 0
        spacing: 8
        Spinner { }
        Text {
            text: App.statusTitle
            color: LirraPalette.ink
            font.pixelSize: 13
        }
    }
    RowLayout {
        Layout.fillWidth: true
        visible: App.phase === AppModel.Recording
        spacing: 12
        SymbolIcon { name: "mic"; color: LirraPalette.accent; width: 18; height: 18 }
        Text { text: App.statusTitle; color: LirraPalette.ink; font.pixelSize: 13 }
        Item { Layout.fillWidth: true }
        ListeningWaveform { visible: App.phase === AppModel.Recording }
    }
    LirraButton {
        Layout.alignment: Qt.AlignHCenter
        visible: App.phase === AppModel.Recording && App.toggleMode
        text: qsTr("Stop recording")
        onClicked: App.stopRecording()
    }
}
