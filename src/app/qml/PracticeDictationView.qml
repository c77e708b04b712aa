import QtQuick
import QtQuick.Layouts
import Lirra

// The practice dictation: the live state, then what Lirra heard.
ColumnLayout {
    spacing: 14

    RecordingFeedbackView { Layout.fillWidth: true }

    Rectangle {
        Layout.fillWidth: true
        visible: App.phase === AppModel.Ready && App.practiceTranscript.length > 0
        implicitHeight: transcript.implicitHeight + 36
        radius: 12
        color: "white"
        TextEdit {
            id: transcript
            anchors.fill: parent
            anchors.margins: 18
            text: App.practiceTranscript
            readOnly: true
            selectByMouse: true
            color: LirraPalette.ink
            font.family: "DejaVu Serif"
            font.pixelSize: 20
            wrapMode: TextEdit.Wrap
        }
    }

    Note {
        Layout.fillWidth: true
        visible: App.errorMessage.length > 0
        text: App.errorMessage
        tint: LirraPalette.error
        actionTitle: qsTr("Try again")
        onAction: App.recover()
    }
}
