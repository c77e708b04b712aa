import QtQuick
import QtQuick.Layouts
import Lirra

// A rounded chip that opens a settings page.
Rectangle {
    id: pill

    property string title
    property string symbol: "keyboard"
    property string help: ""
    signal clicked()

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 30
    radius: 15
    color: tap.pressed ? Qt.rgba(0, 0, 0, 0.07) : LirraPalette.card
    border.color: LirraPalette.line
    Accessible.role: Accessible.Button
    Accessible.name: help.length > 0 ? help : title

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 7
        SymbolIcon { name: pill.symbol; color: LirraPalette.accent; width: 15; height: 15 }
        Text {
            text: pill.title
            color: LirraPalette.ink
            font.pixelSize: 12
            font.weight: Font.Medium
        }
    }
    TapHandler { id: tap; onTapped: pill.clicked() }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    ToolTipLite { visible: hover.hovered && pill.help.length > 0; text: pill.help }
}
