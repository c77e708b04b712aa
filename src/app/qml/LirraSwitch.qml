import QtQuick
import QtQuick.Controls.Basic
import Lirra

// An on/off setting with its title on the left.
Switch {
    id: control

    font.pixelSize: 13
    opacity: enabled ? 1 : 0.45
    leftPadding: 0

    indicator: Rectangle {
        x: control.width - width
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 34
        implicitHeight: 20
        radius: 10
        color: control.checked ? LirraPalette.accent : Qt.rgba(0, 0, 0, 0.15)
        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            anchors.verticalCenter: parent.verticalCenter
            width: 16; height: 16; radius: 8
            color: "white"
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Text {
        text: control.text
        font: control.font
        color: LirraPalette.ink
        verticalAlignment: Text.AlignVCenter
        rightPadding: control.indicator.width + 12
        wrapMode: Text.WordWrap
    }
}
