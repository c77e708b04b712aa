import QtQuick
import Lirra

// The heading of a group of settings.
Text {
    color: LirraPalette.ink
    font.pixelSize: 13
    font.weight: Font.DemiBold
    Accessible.role: Accessible.Heading
}
