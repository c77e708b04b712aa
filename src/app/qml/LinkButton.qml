import QtQuick
import QtQuick.Controls.Basic
import Lirra

// A text that acts: reachable with Tab, pressed with Space or Enter, like any button.
AbstractButton {
    id: link

    property color color: LirraPalette.accent
    property int pixelSize: 12

    focusPolicy: Qt.StrongFocus
    padding: 2
    Accessible.role: Accessible.Link
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    HoverHandler { cursorShape: link.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }

    contentItem: Text {
        text: link.text
        color: link.enabled ? link.color : LirraPalette.muted
        font.pixelSize: link.pixelSize
        font.underline: link.visualFocus
        wrapMode: Text.WordWrap
    }
}
