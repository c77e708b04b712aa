import QtQuick
import Lirra

// The small drawing beside each all-time figure: a comet, a rocket or an orbit.
Canvas {
    id: icon

    property string kind: "comet"

    implicitWidth: 28
    implicitHeight: 28
    onKindChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        const s = Math.min(width, height)
        ctx.reset()
        ctx.strokeStyle = LirraPalette.accent
        ctx.fillStyle = LirraPalette.accent
        ctx.lineWidth = s * 0.07
        ctx.lineCap = "round"
        if (kind === "comet") {
            for (let i = 0; i < 3; ++i) {
                ctx.globalAlpha = 0.35 + i * 0.2
                ctx.beginPath()
                ctx.moveTo(s * (0.1 + i * 0.08), s * (0.3 + i * 0.12))
                ctx.lineTo(s * 0.58, s * 0.58)
                ctx.stroke()
            }
            ctx.globalAlpha = 1
            ctx.beginPath()
            ctx.arc(s * 0.68, s * 0.66, s * 0.18, 0, 2 * Math.PI)
            ctx.fill()
        } else if (kind === "rocket") {
            ctx.beginPath()
            ctx.moveTo(s * 0.5, s * 0.06)
            ctx.quadraticCurveTo(s * 0.76, s * 0.3, s * 0.66, s * 0.7)
            ctx.lineTo(s * 0.34, s * 0.7)
            ctx.quadraticCurveTo(s * 0.24, s * 0.3, s * 0.5, s * 0.06)
            ctx.fill()
            ctx.globalAlpha = 0.55
            ctx.beginPath()
            ctx.moveTo(s * 0.4, s * 0.78)
            ctx.lineTo(s * 0.5, s * 0.96)
            ctx.lineTo(s * 0.6, s * 0.78)
            ctx.fill()
            ctx.globalAlpha = 1
            ctx.fillStyle = "white"
            ctx.beginPath()
            ctx.arc(s * 0.5, s * 0.36, s * 0.08, 0, 2 * Math.PI)
            ctx.fill()
        } else {
            ctx.beginPath()
            ctx.arc(s * 0.5, s * 0.5, s * 0.2, 0, 2 * Math.PI)
            ctx.fill()
            ctx.save()
            ctx.translate(s * 0.5, s * 0.5)
            ctx.rotate(-0.45)
            ctx.beginPath()
            ctx.ellipse(-s * 0.46, -s * 0.14, s * 0.92, s * 0.28)
            ctx.stroke()
            ctx.restore()
            ctx.beginPath()
            ctx.arc(s * 0.14, s * 0.22, s * 0.06, 0, 2 * Math.PI)
            ctx.fill()
        }
    }
}
