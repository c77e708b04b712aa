import QtQuick
import QtQuick.Layouts
import Lirra

// The picture above each setup step: a scene on the welcome page, the step's symbol elsewhere.
Item {
    id: illustration

    required property int step
    readonly property var symbols: ["", "mic", "window", "download", "keyboard", "waveform", "check"]

    implicitHeight: step === 0 ? 160 : 76
    implicitWidth: step === 0 ? scene.implicitWidth : 76
    Accessible.ignored: true

    Rectangle {
        visible: illustration.step !== 0
        anchors.centerIn: parent
        width: 76; height: 76; radius: 22
        color: LirraPalette.sidebar
        SymbolIcon {
            anchors.centerIn: parent
            width: 34; height: 34
            name: illustration.symbols[illustration.step]
            color: LirraPalette.accent
            weight: 1.3
        }
    }

    RowLayout {
        id: scene
        visible: illustration.step === 0
        anchors.centerIn: parent
        spacing: 22

        Rectangle {
            width: 112; height: 112; radius: 25
            color: LirraPalette.sidebar
            Row {
                anchors.centerIn: parent
                spacing: 5
                Repeater {
                    model: [20, 42, 62, 34, 50, 26]
                    Rectangle {
                        required property int modelData
                        anchors.verticalCenter: parent.verticalCenter
                        width: 5; height: modelData; radius: 2.5
                        color: LirraPalette.accent
                    }
                }
            }
        }
        SymbolIcon { name: "arrow"; color: LirraPalette.muted; width: 22; height: 22 }
        Rectangle {
            implicitWidth: card.implicitWidth + 44
            implicitHeight: card.implicitHeight + 44
            radius: 14
            color: "white"
            Column {
                id: card
                anchors.centerIn: parent
                spacing: 9
                Text { text: "A thought, in words."; font.family: "DejaVu Serif"; font.pixelSize: 17; color: LirraPalette.ink }
                Rectangle { width: 120; height: 4; radius: 2; color: LirraPalette.line }
                Rectangle { width: 86; height: 4; radius: 2; color: LirraPalette.line }
            }
        }
    }
}
