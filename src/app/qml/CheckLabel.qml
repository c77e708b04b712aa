import QtQuick
import QtQuick.Layouts
import Lirra

// A done state: a check mark in a circle and a short label.
RowLayout {
    property alias text: label.text
    property color tint: LirraPalette.success

    spacing: 8
    Rectangle {
        width: 18; height: 18; radius: 9
        color: "transparent"
        border.color: parent.tint
        border.width: 1.5
        Text { anchors.centerIn: parent; text: "\u2713"; color: parent.border.color; font.pixelSize: 11; font.bold: true }
    }
    Text { id: label; color: LirraPalette.ink; font.pixelSize: 13; font.weight: Font.Medium }
}
