import QtQuick
import QtQuick.Layouts
import Lirra

Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: LirraPalette.line
}
