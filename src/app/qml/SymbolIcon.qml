import QtQuick
import Lirra

// Line icons drawn for Lirra: mic, window, download, keyboard, waveform, check, gear, lock,
// chip, sliders, close, arrow, arrowDownCircle (filled).
Canvas {
    id: icon

    property string name: "mic"
    property color color: LirraPalette.ink
    property real weight: 1.6

    implicitWidth: 20
    implicitHeight: 20
    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    Accessible.ignored: true

    onPaint: {
        const c = getContext("2d")
        const s = Math.min(width, height)
        const p = (x, y) => [x * s, y * s]
        c.reset()
        c.strokeStyle = icon.color
        c.fillStyle = icon.color
        c.lineWidth = icon.weight * s / 20
        c.lineCap = "round"
        c.lineJoin = "round"
        const line = (points) => {
            c.beginPath()
            c.moveTo(...p(...points[0]))
            for (let i = 1; i < points.length; ++i)
                c.lineTo(...p(...points[i]))
            c.stroke()
        }
        switch (name) {
        case "mic":
            c.beginPath(); c.roundedRect(s * 0.36, s * 0.08, s * 0.28, s * 0.5, s * 0.14, s * 0.14); c.stroke()
            c.beginPath(); c.arc(s * 0.5, s * 0.45, s * 0.26, 0, Math.PI); c.stroke()
            line([[0.5, 0.71], [0.5, 0.9]]); line([[0.36, 0.9], [0.64, 0.9]])
            break
        case "window":
            c.beginPath(); c.roundedRect(s * 0.1, s * 0.18, s * 0.8, s * 0.64, s * 0.08, s * 0.08); c.stroke()
            line([[0.1, 0.34], [0.9, 0.34]])
            break
        case "download":
            line([[0.5, 0.1], [0.5, 0.66]]); line([[0.28, 0.45], [0.5, 0.67], [0.72, 0.45]]); line([[0.18, 0.88], [0.82, 0.88]])
            break
        case "keyboard":
            c.beginPath(); c.roundedRect(s * 0.06, s * 0.24, s * 0.88, s * 0.52, s * 0.08, s * 0.08); c.stroke()
            for (let row = 0; row < 2; ++row)
                for (let col = 0; col < 5; ++col)
                    c.fillRect(s * (0.17 + col * 0.14), s * (0.34 + row * 0.12), s * 0.06, s * 0.06)
            line([[0.3, 0.64], [0.7, 0.64]])
            break
        case "waveform":
            [[0.2, 0.3], [0.35, 0.6], [0.5, 0.8], [0.65, 0.5], [0.8, 0.25]].forEach(([x, h]) => line([[x, 0.5 - h / 2], [x, 0.5 + h / 2]]))
            break
        case "check":
            line([[0.2, 0.52], [0.42, 0.74], [0.82, 0.28]])
            break
        case "gear":
            c.beginPath(); c.arc(s * 0.5, s * 0.5, s * 0.14, 0, 2 * Math.PI); c.stroke()
            for (let i = 0; i < 8; ++i) {
                const a = i * Math.PI / 4
                line([[0.5 + 0.26 * Math.cos(a), 0.5 + 0.26 * Math.sin(a)], [0.5 + 0.38 * Math.cos(a), 0.5 + 0.38 * Math.sin(a)]])
            }
            c.beginPath(); c.arc(s * 0.5, s * 0.5, s * 0.27, 0, 2 * Math.PI); c.stroke()
            break
        case "lock":
            c.beginPath(); c.roundedRect(s * 0.22, s * 0.44, s * 0.56, s * 0.44, s * 0.06, s * 0.06); c.stroke()
            c.beginPath(); c.arc(s * 0.5, s * 0.44, s * 0.18, Math.PI, 2 * Math.PI); c.stroke()
            break
        case "chip":
            c.beginPath(); c.roundedRect(s * 0.24, s * 0.24, s * 0.52, s * 0.52, s * 0.06, s * 0.06); c.stroke()
            for (let i = 0; i < 3; ++i) {
                const o = 0.36 + i * 0.14
                line([[o, 0.08], [o, 0.24]]); line([[o, 0.76], [o, 0.92]]); line([[0.08, o], [0.24, o]]); line([[0.76, o], [0.92, o]])
            }
            break
        case "sliders":
            [[0.3, 0.22], [0.5, 0.5], [0.7, 0.78]].forEach(([y, knob]) => {
                line([[0.1, y], [0.9, y]])
                c.beginPath(); c.arc(s * knob, s * y, s * 0.07, 0, 2 * Math.PI); c.fill()
            })
            break
        case "close":
            line([[0.26, 0.26], [0.74, 0.74]]); line([[0.74, 0.26], [0.26, 0.74]])
            break
        case "arrow":
            line([[0.12, 0.5], [0.86, 0.5]]); line([[0.62, 0.26], [0.86, 0.5], [0.62, 0.74]])
            break
        case "arrowDownCircle":
            c.beginPath(); c.arc(s * 0.5, s * 0.5, s * 0.46, 0, 2 * Math.PI); c.fill()
            c.strokeStyle = "white"
            c.lineWidth = s * 0.11
            line([[0.5, 0.26], [0.5, 0.72]]); line([[0.3, 0.52], [0.5, 0.72], [0.7, 0.52]])
            break
        }
    }
}
