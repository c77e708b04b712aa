import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// The home screen: what Lirra does, the shortcut and model, anything that needs the user, the
// recent dictations and the all-time figures.
ScrollView {
    id: home

    readonly property var activity: App.activity
    readonly property bool busyPhase: [AppModel.Starting, AppModel.Transcribing, AppModel.Cleaning, AppModel.Inserting].indexOf(App.phase) >= 0
    readonly property var dictations: App.historyEnabled ? activity.recentDictations : App.lastDictation
    readonly property bool needsAttention: App.route === AppModel.WorkspaceNeedsAttention && App.phase !== AppModel.Preparing

    contentWidth: availableWidth
    clip: true

    ColumnLayout {
        width: home.availableWidth
        spacing: 22

        // Header: title, subtitle, artwork.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.topMargin: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: qsTr("Speak. Lirra types.")
                    color: LirraPalette.ink
                    font.family: "DejaVu Serif"
                    font.pixelSize: 32
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Use your shortcut, say what you mean, and continue working.")
                    color: LirraPalette.muted
                    font.pixelSize: 13
                    wrapMode: Text.WordWrap
                }
                RowLayout {
                    Layout.topMargin: 8
                    spacing: 8
                    Pill {
                        text: App.shortcutDisplayName
                        symbol: "keyboard"
                        Accessible.name: App.shortcutInstruction + qsTr(". Open shortcut settings")
                        onClicked: App.openSettings(AppModel.Shortcuts)
                    }
                    Pill {
                        text: App.speechModelName
                        Accessible.name: App.speechModelName + ". " + App.speechModelHelp
                        symbol: "chip"
                        help: App.speechModelHelp
                        onClicked: App.openSettings(AppModel.Models)
                    }
                }
            }
            MarsHeaderArtwork { Layout.alignment: Qt.AlignBottom }
        }

        // Notices.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            spacing: 10
            visible: home.needsAttention || App.phase === AppModel.Preparing || home.busyPhase || App.errorMessage.length > 0
                     || home.activity.errorMessage.length > 0

            Note {
                Layout.fillWidth: true
                visible: home.needsAttention
                text: App.recoveryDescription
                tint: LirraPalette.error
                actionTitle: qsTr("Open Settings")
                onAction: App.openRecoverySettings()
            }
            ModelPreparationView {
                Layout.fillWidth: true
                visible: App.phase === AppModel.Preparing
            }
            Text {
                visible: home.busyPhase
                text: App.statusTitle
                color: LirraPalette.muted
                font.pixelSize: 12
            }
            Note {
                Layout.fillWidth: true
                visible: App.errorMessage.length > 0
                text: App.errorMessage
                tint: LirraPalette.error
                actionTitle: qsTr("Try again")
                onAction: App.recover()
            }
            Note {
                Layout.fillWidth: true
                visible: home.activity.errorMessage.length > 0
                text: home.activity.errorMessage
                tint: LirraPalette.error
                actionTitle: qsTr("Retry saving")
                onAction: home.activity.save()
            }
        }

        // Dictations.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            spacing: 10

            RowLayout {
                spacing: 10
                Text {
                    text: App.historyEnabled ? qsTr("Recent dictations") : qsTr("Latest dictation")
                    color: LirraPalette.ink
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                }
                Text {
                    visible: App.historyEnabled && home.dictations.length > 0
                    text: qsTr("LAST FIVE")
                    color: LirraPalette.muted
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    font.letterSpacing: 0.6
                }
            }

            // Rows come and go with every dictation: they live in a column of their own, so the
            // layout around them never holds a row that was deleted while the window was hidden
            // (Qt 6.4's layouts arrange such items when the window opens).
            Column {
                Layout.fillWidth: true
                visible: home.dictations.length > 0
                spacing: 10
                Repeater {
                    model: home.dictations
                    delegate: RecentDictationRow {
                        required property var modelData
                        width: parent.width
                        dictation: modelData
                        showsMetadata: App.historyEnabled
                    }
                }
            }
            Text {
                visible: !App.historyEnabled && home.dictations.length > 0
                text: qsTr("History is off. This text is kept only until you quit.")
                color: LirraPalette.muted
                font.pixelSize: 12
            }

            // Empty state.
            Rectangle {
                Layout.fillWidth: true
                visible: home.dictations.length === 0
                implicitHeight: empty.implicitHeight + 40
                radius: 12
                color: "transparent"
                border.color: LirraPalette.line
                ColumnLayout {
                    id: empty
                    anchors.centerIn: parent
                    spacing: 6
                    WaveformSymbol { Layout.alignment: Qt.AlignHCenter }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: App.historyEnabled ? qsTr("Your last five dictations will appear here") : qsTr("History is off")
                        color: LirraPalette.ink
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: App.shortcutInstruction
                        color: LirraPalette.muted
                        font.pixelSize: 12
                    }
                    LirraButton {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 4
                        visible: !App.historyEnabled
                        text: qsTr("History settings")
                        onClicked: App.openSettings(AppModel.Privacy)
                    }
                }
            }
        }

        ActivityTotalsView {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.bottomMargin: 28
            activity: home.activity
        }
    }
}
