import QtQuick
import Lirra

// Lirra's logo: a speech bubble of sound bars.
Canvas {
    id: mark

    property color color: LirraPalette.accent

    implicitWidth: 22
    implicitHeight: 22
    onColorChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        const s = Math.min(width, height)
        ctx.reset()
        ctx.fillStyle = mark.color
        ctx.beginPath()
        ctx.roundedRect(0, 0, s, s * 0.84, s * 0.24, s * 0.24)
        ctx.moveTo(s * 0.22, s * 0.8)
        ctx.lineTo(s * 0.2, s)
        ctx.lineTo(s * 0.44, s * 0.8)
        ctx.fill()
        ctx.fillStyle = "white"
        const bars = [0.28, 0.5, 0.36, 0.44]
        for (let i = 0; i < bars.length; ++i) {
            const h = s * bars[i]
            const x = s * (0.22 + i * 0.17)
            ctx.fillRect(x, s * 0.42 - h / 2, s * 0.09, h)
        }
    }
}
