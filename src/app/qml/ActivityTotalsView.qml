import QtQuick
import QtQuick.Layouts
import Lirra

// The all-time figures: words, dictations and the estimated typing time saved.
ColumnLayout {
    id: totals

    required property var activity

    spacing: 10

    Text {
        text: qsTr("ALL TIME")
        color: LirraPalette.muted
        font.pixelSize: 11
        font.weight: Font.Medium
        font.letterSpacing: 0.6
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        // The three cards stay; only their figures change. A model rebuilt with every dictation
        // would replace the cards inside the layout while the window may be hidden, and Qt 6.4's
        // layouts then arrange deleted items when the window opens.
        Repeater {
            model: ["comet", "rocket", "orbit"]
            delegate: Rectangle {
                required property int index
                readonly property var metric: [
                    { kind: "comet", title: qsTr("Words dictated"), value: totals.activity.totalWords.toLocaleString(Qt.locale(), "f", 0), help: "" },
                    { kind: "rocket", title: qsTr("Dictations"), value: totals.activity.totalDictations.toLocaleString(Qt.locale(), "f", 0), help: "" },
                    { kind: "orbit", title: qsTr("Est. time saved"), value: totals.activity.timeSaved,
                      help: qsTr("Estimated at 40 typed words per minute, minus recording time. Does not include processing or editing time.") }
                ][index]
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: 76
                radius: 12
                color: LirraPalette.card
                border.color: LirraPalette.line
                Accessible.name: metric.title + ": " + metric.value
                Accessible.description: metric.help.length > 0 ? qsTr("Estimated at 40 typed words per minute, minus recording time") : ""

                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 12
                    SpaceMetricIcon { kind: metric.kind; Layout.preferredWidth: 28; Layout.preferredHeight: 28 }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Text {
                            text: metric.value
                            color: LirraPalette.ink
                            font.pixelSize: 22
                            font.weight: Font.DemiBold
                        }
                        Text {
                            text: metric.title
                            color: LirraPalette.muted
                            font.pixelSize: 12
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                }
                HoverHandler { id: hover }
                ToolTipLite { visible: hover.hovered && metric.help.length > 0; text: metric.help }
            }
        }
    }
}
