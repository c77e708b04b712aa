import QtQuick
import Lirra

// The home screen's decoration: a red planet rising over the header, with a few stars.
Canvas {
    implicitWidth: 220
    implicitHeight: 120
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const r = height * 0.85
        const cx = width * 0.62
        const cy = height + r * 0.35
        const gradient = ctx.createRadialGradient(cx - r * 0.3, cy - r * 0.45, r * 0.1, cx, cy, r)
        gradient.addColorStop(0, Qt.rgba(0.93, 0.55, 0.38, 1))
        gradient.addColorStop(0.7, LirraPalette.accent)
        gradient.addColorStop(1, Qt.rgba(0.55, 0.22, 0.14, 1))
        ctx.fillStyle = gradient
        ctx.beginPath()
        ctx.arc(cx, cy, r, 0, 2 * Math.PI)
        ctx.fill()
        ctx.fillStyle = LirraPalette.muted
        const stars = [[0.08, 0.2], [0.2, 0.55], [0.33, 0.12], [0.92, 0.18], [0.86, 0.5], [0.45, 0.35]]
        for (const [x, y] of stars) {
            ctx.globalAlpha = 0.5
            ctx.beginPath()
            ctx.arc(width * x, height * y, 1.6, 0, 2 * Math.PI)
            ctx.fill()
        }
    }
}
