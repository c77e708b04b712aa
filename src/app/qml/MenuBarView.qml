import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Lirra

// The small panel that the tray icon opens: the state at a glance, the last transcription and
// the few actions that make sense from anywhere.
Window {
    id: panel

    signal quitRequested()

    width: 320
    height: content.implicitHeight + 28
    color: LirraPalette.paper
    title: qsTr("Lirra")
    flags: Qt.Popup | Qt.FramelessWindowHint

    readonly property string actionTitle: App.canStartManually ? qsTr("Start recording")
                                         : App.canStopManually ? qsTr("Stop and transcribe")
                                         : App.phase === AppModel.Failed ? qsTr("Try again") : ""

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.color: LirraPalette.line
    }

    ColumnLayout {
        id: content
        x: 14
        y: 14
        width: panel.width - 28
        spacing: 12

        // Header.
        RowLayout {
            spacing: 10
            BrandMark { Layout.preferredWidth: 26; Layout.preferredHeight: 26 }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                RowLayout {
                    spacing: 6
                    Rectangle {
                        width: 8; height: 8; radius: 4
                        color: App.phase === AppModel.Recording ? LirraPalette.error : LirraPalette.accent
                    }
                    Text {
                        text: App.statusTitle
                        color: LirraPalette.ink
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: !App.setupCompleted ? qsTr("Open Lirra to finish setup")
                          : App.route === AppModel.WorkspaceNeedsAttention ? App.recoveryDescription
                          : App.shortcutInstruction
                    color: LirraPalette.muted
                    font.pixelSize: 12
                    wrapMode: Text.WordWrap
                }
            }
        }

        LirraButton {
            visible: App.route !== AppModel.Workspace
            Layout.fillWidth: true
            text: App.setupCompleted ? qsTr("Open Settings") : qsTr("Finish setup")
            onClicked: {
                panel.close()
                if (App.setupCompleted)
                    App.openRecoverySettings()
                else {
                    App.settingsPresented = false
                    App.openMainWindow()
                }
            }
        }

        ModelPreparationView {
            visible: App.phase === AppModel.Preparing
            Layout.fillWidth: true
        }

        ColumnLayout {
            visible: App.lastTranscript.length > 0
            Layout.fillWidth: true
            spacing: 4
            Text {
                text: qsTr("LAST TRANSCRIPTION")
                color: LirraPalette.muted
                font.pixelSize: 11
                font.weight: Font.Medium
                font.letterSpacing: 0.6
            }
            Text {
                Layout.fillWidth: true
                text: App.lastTranscript
                color: LirraPalette.ink
                font.pixelSize: 13
                wrapMode: Text.Wrap
                maximumLineCount: 6
                elide: Text.ElideRight
            }
            LirraButton {
                text: qsTr("Copy")
                onClicked: Desktop.copyText(App.lastTranscript)
            }
        }

        LirraButton {
            visible: panel.actionTitle.length > 0
            Layout.fillWidth: true
            prominent: true
            text: panel.actionTitle
            onClicked: {
                if (App.canStartManually)
                    App.startRecording()
                else if (App.canStopManually)
                    App.stopRecording()
                else
                    App.recover()
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: LirraPalette.line }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            LirraButton { text: qsTr("Open Lirra"); onClicked: { panel.close(); App.openMainWindow() } }
            LirraButton { text: qsTr("Settings"); onClicked: { panel.close(); App.openSettings(App.settingsPage) } }
            Item { Layout.fillWidth: true }
            LirraButton { text: qsTr("Quit"); onClicked: panel.quitRequested() }
        }
    }
}
