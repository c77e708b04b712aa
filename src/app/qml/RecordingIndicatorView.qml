import QtQuick
import QtQuick.Controls
import QtQuick.Window

// The black capsule of a dictation in progress: bars while listening, a spinner and a word
// afterwards, and the newest live words when live transcription is on.
Window {
    id: window

    required property var panel
    readonly property bool hasText: panel.text.length > 0
    readonly property bool hasNotch: panel.notchHeight > 0

    width: capsule.width
    height: capsule.height
    color: "black"

    Rectangle {
        id: capsule

        width: Math.max(window.hasText ? 380 : 200, window.panel.notchWidth + 40)
        height: content.implicitHeight + content.topPadding + content.bottomPadding
        color: "black"
        radius: 18
        Accessible.role: Accessible.StatusBar
        Accessible.name: qsTr("Lirra: ") + window.panel.label

        Behavior on width {
            NumberAnimation { duration: 300; easing.type: Easing.OutBack; easing.overshoot: 0.6 }
        }

        Column {
            id: content

            readonly property real topPadding: window.panel.notchHeight + (window.hasNotch ? 2 : 12)
            readonly property real bottomPadding: 12

            y: topPadding
            width: parent.width
            spacing: 6

            ListeningWaveform {
                id: waveform
                anchors.horizontalCenter: parent.horizontalCenter
                visible: window.panel.recording
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !window.panel.recording
                spacing: 8

                Spinner {
                    anchors.verticalCenter: parent.verticalCenter
                    color: Qt.rgba(1, 1, 1, 0.8)
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: window.panel.label
                    color: Qt.rgba(1, 1, 1, 0.8)
                    font.pixelSize: 11
                    font.weight: Font.Medium
                }
            }

            // Three lines at most; when the text is longer the oldest lines scroll away above.
            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: window.hasText
                width: 340
                // Whole lines only: the cut falls between two lines.
                height: Math.min(liveText.lineCount, 3) * liveText.contentHeight / Math.max(1, liveText.lineCount)
                clip: true

                Text {
                    id: liveText
                    anchors.bottom: parent.bottom
                    width: parent.width
                    text: window.panel.text
                    color: Qt.rgba(1, 1, 1, 0.9)
                    font.pixelSize: 12
                    lineHeight: 1.3
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }
    }

    Connections {
        target: window.panel
        function onRecordingIDChanged() { waveform.restart() }
    }
}
