import QtQuick
import QtQuick.Controls.Basic
import Lirra

// The application's push button: ink on paper, or filled with ink when `prominent`.
Button {
    id: button

    property bool prominent: false

    font.pixelSize: 13
    padding: 6
    leftPadding: 12
    rightPadding: 12
    opacity: enabled ? 1 : 0.45
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Text {
        text: button.text
        font: button.font
        color: button.prominent ? LirraPalette.paper : LirraPalette.ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: 28
        radius: 7
        color: button.prominent ? (button.down ? Qt.darker(LirraPalette.ink, 1.3) : LirraPalette.ink)
                                : (button.down ? Qt.rgba(0, 0, 0, 0.08) : Qt.rgba(1, 1, 1, 0.9))
        border.color: button.visualFocus ? LirraPalette.accent : button.prominent ? "transparent" : LirraPalette.line
        border.width: button.visualFocus ? 2 : 1
    }
}
