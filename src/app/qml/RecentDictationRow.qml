import QtQuick
import QtQuick.Layouts
import Lirra

// One dictation: its text (four lines until expanded), the original when cleanup changed it,
// where and when it went, and a copy button.
Rectangle {
    id: row

    required property var dictation
    property bool showsMetadata: true
    property bool expanded: false
    property bool copied: false
    property bool showingOriginal: false
    readonly property bool hasOriginal: dictation.originalText !== undefined
    readonly property string shownText: showingOriginal && hasOriginal ? dictation.originalText : dictation.text
    readonly property bool canExpand: fullText.implicitHeight > preview.implicitHeight + 1

    implicitHeight: layout.implicitHeight + 24
    radius: 12
    color: LirraPalette.card
    border.color: LirraPalette.line

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 12
        anchors.leftMargin: 14
        spacing: 12

        WaveformSymbol { Layout.alignment: Qt.AlignTop; Layout.topMargin: 2 }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            Text {
                id: preview
                Layout.fillWidth: true
                text: row.shownText
                color: LirraPalette.ink
                font.pixelSize: 13
                lineHeight: 1.15
                wrapMode: Text.Wrap
                maximumLineCount: row.expanded ? 1000 : 4
                elide: Text.ElideRight
                Accessible.role: row.canExpand ? Accessible.Button : Accessible.StaticText
                Accessible.name: row.canExpand ? (row.expanded ? qsTr("Collapse dictation") : qsTr("Expand dictation")) : text
                Accessible.description: row.canExpand ? (row.expanded ? qsTr("Click to collapse") : qsTr("Click to expand")) : ""

                TapHandler {
                    enabled: row.canExpand
                    onTapped: row.expanded = !row.expanded
                }
                activeFocusOnTab: row.canExpand
                Keys.onSpacePressed: if (row.canExpand) row.expanded = !row.expanded
                Keys.onReturnPressed: if (row.canExpand) row.expanded = !row.expanded
                HoverHandler { cursorShape: row.canExpand ? Qt.PointingHandCursor : Qt.ArrowCursor }
            }
            // Measures the whole text, to know whether the preview hides any of it.
            Text {
                id: fullText
                visible: false
                width: preview.width
                text: row.shownText
                font: preview.font
                lineHeight: preview.lineHeight
                wrapMode: Text.Wrap
            }

            RowLayout {
                spacing: 10
                visible: row.showsMetadata || row.hasOriginal
                Text {
                    visible: row.showsMetadata
                    text: row.showsMetadata ? Desktop.describeDictation(row.dictation.appName ?? "", row.dictation.date) : ""
                    color: LirraPalette.muted
                    font.pixelSize: 11
                }
                LinkButton {
                    visible: row.hasOriginal
                    text: row.showingOriginal ? qsTr("Show cleaned text") : qsTr("Show original")
                    pixelSize: 11
                    onClicked: row.showingOriginal = !row.showingOriginal
                }
            }
        }

        LirraButton {
            Layout.alignment: Qt.AlignTop
            text: row.copied ? qsTr("Copied") : qsTr("Copy")
            Accessible.name: row.copied ? qsTr("Copied dictation") : qsTr("Copy dictation")
            onClicked: {
                Desktop.copyText(row.shownText)
                row.copied = true
                copiedReset.restart()
            }
        }
    }

    Timer {
        id: copiedReset
        interval: 2000
        onTriggered: row.copied = false
    }
}
