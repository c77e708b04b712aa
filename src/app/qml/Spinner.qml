import QtQuick
import Lirra

// A small turning arc: work whose end is not known yet.
Canvas {
    id: spinner

    property color color: LirraPalette.muted
    property bool running: visible

    implicitWidth: 14
    implicitHeight: 14
    Accessible.role: Accessible.Animation
    Accessible.name: qsTr("In progress")
    onColorChanged: requestPaint()
    onPaint: {
        const c = getContext("2d")
        const r = Math.min(width, height) / 2 - 1.5
        c.reset()
        c.lineWidth = 2
        c.lineCap = "round"
        c.strokeStyle = spinner.color
        c.globalAlpha = 0.25
        c.beginPath(); c.arc(width / 2, height / 2, r, 0, 2 * Math.PI); c.stroke()
        c.globalAlpha = 1
        c.beginPath(); c.arc(width / 2, height / 2, r, -Math.PI / 2, Math.PI / 3); c.stroke()
    }
    // Twelve steps a turn, each its own frame: an animator would ask for a frame at every
    // refresh, which without a GPU costs as much processor time as the recognition it waits for.
    Timer {
        interval: 75
        repeat: true
        running: spinner.running
        onTriggered: spinner.rotation = (spinner.rotation + 30) % 360
    }
}
