import QtQuick
import QtQuick.Layouts
import Lirra

// A notice on the home screen: a message and, when given, one action.
Rectangle {
    id: note

    property alias text: message.text
    property color tint: LirraPalette.ink
    property string actionTitle: ""
    signal action()

    implicitHeight: row.implicitHeight + 20
    radius: 10
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.07)
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.18)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        anchors.leftMargin: 14
        spacing: 12

        Text {
            id: message
            Layout.fillWidth: true
            color: note.tint
            font.pixelSize: 13
            wrapMode: Text.WordWrap
        }
        LirraButton {
            visible: note.actionTitle.length > 0
            text: note.actionTitle
            onClicked: note.action()
        }
    }
}
