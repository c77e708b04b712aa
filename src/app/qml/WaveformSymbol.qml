import QtQuick
import Lirra

// A small static waveform: the icon of a dictation whose application is unknown.
Row {
    spacing: 2
    height: 18
    Repeater {
        model: [0.4, 0.8, 1.0, 0.6, 0.3]
        Rectangle {
            required property real modelData
            width: 2.5
            radius: 1.25
            height: 18 * modelData
            anchors.verticalCenter: parent.verticalCenter
            color: LirraPalette.muted
        }
    }
}
