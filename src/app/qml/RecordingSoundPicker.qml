import QtQuick
import QtQuick.Controls.Basic
import Lirra

// Chooses a recording sound; moving through the list plays each one.
ComboBox {
    id: picker

    required property string title
    required property string sound
    signal chosen(string sound)

    implicitWidth: 160
    model: App.recordingSoundNames
    currentIndex: App.recordingSoundNames.indexOf(sound)
    font.pixelSize: 13
    Accessible.name: title
    onActivated: index => picker.chosen(App.recordingSoundNames[index])
    onHighlightedIndexChanged: if (popup.visible && highlightedIndex >= 0) App.previewSound(App.recordingSoundNames[highlightedIndex])
    popup.onClosed: App.previewSound("None")
}
