import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// A rounded chip that opens a settings page.
AbstractButton {
    id: pill

    property string symbol: "keyboard"
    property string help: ""

    focusPolicy: Qt.StrongFocus
    implicitWidth: row.implicitWidth + 24
    implicitHeight: 30
    Accessible.role: Accessible.Button
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: 15
        color: pill.down ? Qt.rgba(0, 0, 0, 0.07) : LirraPalette.card
        border.color: pill.visualFocus ? LirraPalette.ink : LirraPalette.line
    }
    contentItem: Item {
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 7
            SymbolIcon { name: pill.symbol; color: LirraPalette.accent; width: 15; height: 15 }
            Text {
                text: pill.text
                color: LirraPalette.ink
                font.pixelSize: 12
                font.weight: Font.Medium
            }
        }
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    ToolTipLite { visible: hover.hovered && pill.help.length > 0; text: pill.help }
}
