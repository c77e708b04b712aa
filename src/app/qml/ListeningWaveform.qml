import QtQuick
import Lirra

// Seven bars that rise and fall on a fixed rhythm while Lirra listens. A pure function of the
// time since the waveform appeared; it does not follow the microphone.
Row {
    id: waveform

    property bool reduceMotion: false
    property real t: 0
    readonly property var speeds: [7.0, 9.2, 7.8, 10.5, 8.4, 9.6, 6.5]
    readonly property var offsets: [0.0, 0.8, 0.4, 1.2, 0.6, 1.0, 0.2]

    // Starts the rhythm afresh, for a new recording.
    function restart() {
        t = 0
        frames.restart()
    }

    spacing: 4
    height: 16
    Accessible.role: Accessible.Animation
    Accessible.name: qsTr("Lirra is listening")

    FrameAnimation {
        id: frames
        running: !waveform.reduceMotion && waveform.visible
        onTriggered: waveform.t = elapsedTime
    }

    Repeater {
        model: 7
        Rectangle {
            required property int index
            width: 3.5
            radius: 2
            anchors.verticalCenter: parent.verticalCenter
            color: LirraPalette.accent
            height: 16 * (0.35 + 0.65 * (Math.sin(waveform.speeds[index] * waveform.t + waveform.offsets[index]) + 1) / 2)
        }
    }
}
