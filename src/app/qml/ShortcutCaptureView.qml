import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Lirra

// "Record a shortcut": the next key combination pressed in Lirra becomes the candidate.
Popup {
    id: dialog

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 450
    modal: true
    visible: Capture.active
    closePolicy: Popup.NoAutoClose
    padding: 24
    background: Rectangle { color: LirraPalette.paper; radius: 12; border.color: LirraPalette.line }

    ColumnLayout {
        width: parent.width
        spacing: 18
        Text { text: "Record a shortcut"; color: LirraPalette.ink; font.family: "DejaVu Serif"; font.pixelSize: 22 }
        SettingsNote {
            Layout.fillWidth: true
            text: qsTr("Press and release a right-hand Shift, Ctrl or Alt key on its own, or press a key with Ctrl, Alt or Super.")
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 76
            radius: 10
            color: "white"
            border.color: LirraPalette.line
            Text {
                anchors.centerIn: parent
                text: Capture.hasCandidate ? Capture.candidateName : qsTr("Press your shortcut")
                color: Capture.hasCandidate ? LirraPalette.ink : LirraPalette.muted
                font.pixelSize: 18
                font.weight: Font.Medium
                Accessible.name: Capture.candidateSpokenName
            }
        }
        Text {
            Layout.fillWidth: true
            visible: Capture.error.length > 0
            text: Capture.error
            color: LirraPalette.error
            font.pixelSize: 12
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            LirraButton { text: qsTr("Cancel"); onClicked: Capture.cancel() }
            LirraButton { text: qsTr("Use shortcut"); prominent: true; enabled: Capture.hasCandidate; onClicked: Capture.save() }
        }
    }
}
