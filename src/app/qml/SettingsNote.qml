import QtQuick
import Lirra

// The small explanatory text of the setup and settings screens.
Text {
    color: LirraPalette.muted
    font.pixelSize: 12
    lineHeight: 1.25
    wrapMode: Text.WordWrap
}
