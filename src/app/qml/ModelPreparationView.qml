import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// How far the speech model's preparation has come: a spinner while the end is unknown, a
// percentage and a bar while a download counts.
ColumnLayout {
    id: view

    // From the coordinator: the step's label (with the percentage when known), and the fraction.
    property string text: App.modelPreparationText
    property var fraction: App.modelPreparationFraction
    readonly property bool determinate: fraction !== undefined && fraction !== null

    spacing: 6

    RowLayout {
        spacing: 8
        Spinner { visible: !view.determinate }
        Text {
            text: view.text
            color: LirraPalette.muted
            font.pixelSize: 12
        }
    }
    ProgressBar {
        visible: view.determinate
        Layout.fillWidth: true
        from: 0
        to: 1
        value: view.determinate ? view.fraction : 0
        background: Rectangle { implicitHeight: 4; radius: 2; color: LirraPalette.line }
        contentItem: Item {
            Rectangle {
                width: parent.width * (view.determinate ? view.fraction : 0)
                height: 4
                radius: 2
                color: LirraPalette.ink
            }
        }
    }
}
