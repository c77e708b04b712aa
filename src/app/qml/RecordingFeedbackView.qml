import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// The recording indicator's states inside the window, for the practice step.
ColumnLayout {
    spacing: 12

    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        visible: App.phase === "starting" || App.phase === "transcribing" || App.phase === "inserting"
        spacing: 8
        Spinner { }
        Text {
            text: App.phase === "starting" ? "Starting microphone" : App.phase === "transcribing" ? "Transcribing" : "Inserting text"
            color: LirraPalette.ink
            font.pixelSize: 13
        }
    }
    RowLayout {
        Layout.fillWidth: true
        visible: App.phase === "recording"
        spacing: 12
        SymbolIcon { name: "mic"; color: LirraPalette.accent; width: 18; height: 18 }
        Text { text: "Listening"; color: LirraPalette.ink; font.pixelSize: 13 }
        Item { Layout.fillWidth: true }
        ListeningWaveform { visible: App.phase === "recording" }
    }
    LirraButton {
        Layout.alignment: Qt.AlignHCenter
        visible: App.phase === "recording" && App.toggleMode
        text: "Stop recording"
        onClicked: App.stopRecording()
    }
}
