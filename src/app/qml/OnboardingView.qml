import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Lirra

// First-run setup: seven steps from welcome to the first dictation. The rules of each step
// live in the coordinator; this page shows them.
Item {
    id: onboarding

    readonly property int step: App.onboardingStep
    readonly property var titles: [
        qsTr("Speak. Lirra types."), qsTr("Let Lirra hear you"), qsTr("Your words, in your apps"), qsTr("Choose your voice model"),
        qsTr("Your dictation shortcut"), qsTr("Say your first sentence"), qsTr("You\u2019re ready to go")
    ]
    readonly property var subtitles: [
        qsTr("Turn your thoughts into text, wherever you write.\nRight here on your computer."),
        qsTr("Microphone access lets Lirra capture your voice.\nIt only records when you start dictation."),
        qsTr("Allow Lirra to use your shortcut and insert text\ninto the app you\u2019re working in."),
        qsTr("The engine that turns your speech into text.\nRuns on your computer, even offline."),
        qsTr("Let\u2019s check that Lirra can detect your shortcut.\nNo microphone or recording in this step."),
        App.shortcutInstruction,
        qsTr("Put your cursor where you want to write.\nLirra will take it from there.")
    ]
    readonly property var contents: [
        welcomeContent, permissionContent, permissionContent, modelContent, shortcutContent, practiceContent, readyContent
    ]

    // Header.
    RowLayout {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        anchors { leftMargin: 36; rightMargin: 36; topMargin: 22 }
        spacing: 8
        BrandMark { Layout.preferredWidth: 23; Layout.preferredHeight: 23 }
        Text { text: qsTr("Lirra"); color: LirraPalette.ink; font.pixelSize: 13; font.weight: Font.DemiBold }
        Item { Layout.fillWidth: true }
    }

    ScrollView {
        id: scroll
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: footer.top; topMargin: 18 }
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: Math.min(scroll.availableWidth - 48, 540)
            x: (scroll.availableWidth - width) / 2
            spacing: 24

            OnboardingIllustration {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                step: onboarding.step
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: onboarding.titles[onboarding.step]
                    color: LirraPalette.ink
                    font.family: "DejaVu Serif"
                    font.pixelSize: 32
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.Heading
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: onboarding.subtitles[onboarding.step]
                    color: LirraPalette.muted
                    font.pixelSize: 14
                    lineHeight: 1.2
                    wrapMode: Text.WordWrap
                }
            }
            Loader {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Math.min(parent.width, 460)
                Layout.bottomMargin: 12
                sourceComponent: onboarding.contents[onboarding.step]
            }
        }
    }

    // Footer: progress and the two buttons.
    ColumnLayout {
        id: footer
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        anchors { leftMargin: 36; rightMargin: 36; bottomMargin: 22 }
        spacing: 20

        Row {
            Layout.fillWidth: true
            Layout.topMargin: 22
            spacing: 6
            Accessible.role: Accessible.ProgressBar
            Accessible.name: qsTr("Step ") + (onboarding.step + 1) + qsTr(" of 7, ") + App.onboardingStepTitle
            Repeater {
                model: 7
                Rectangle {
                    required property int index
                    width: (footer.width - 6 * 6) / 7
                    height: 3
                    radius: 1.5
                    color: index <= onboarding.step ? LirraPalette.ink : LirraPalette.line
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            LirraButton {
                visible: onboarding.step !== 0
                text: qsTr("Back")
                enabled: !App.onboardingBusy
                implicitHeight: 34
                onClicked: App.onboardingBack()
            }
            Item { Layout.fillWidth: true }
            LirraButton {
                id: primary
                prominent: true
                implicitHeight: 34
                leftPadding: 20
                rightPadding: 20
                text: App.onboardingPrimaryTitle
                enabled: App.onboardingPrimaryEnabled
                onClicked: App.onboardingPrimary()
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: primary.enabled
        onActivated: App.onboardingPrimary()
    }

    Component {
        id: welcomeContent
        SettingsNote { text: qsTr("A little setup, then your first dictation."); horizontalAlignment: Text.AlignHCenter }
    }
    Component { id: permissionContent; OnboardingPermissionStep {} }
    Component { id: modelContent; OnboardingModelStep {} }
    Component { id: shortcutContent; OnboardingShortcutStep {} }
    Component {
        id: practiceContent
        Loader {
            sourceComponent: App.readinessBlocked ? blockedPractice : practiceView
            Component { id: practiceView; PracticeDictationView {} }
            Component {
                id: blockedPractice
                Note {
                    text: App.recoveryDescription
                    tint: LirraPalette.error
                    actionTitle: qsTr("Review access")
                    onAction: App.openRecoverySettings()
                }
            }
        }
    }
    Component {
        id: readyContent
        ColumnLayout {
            spacing: 10
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: App.shortcutDisplayName
                color: LirraPalette.ink
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 20
                font.weight: Font.Medium
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: App.toggleMode ? qsTr("Press to speak. Press again to type.") : qsTr("Hold to speak. Release to type.")
                color: LirraPalette.muted
                font.pixelSize: 13
            }
            SettingsNote {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("You can change your shortcut, model, and permissions in Settings.")
            }
            LirraButton {
                Layout.alignment: Qt.AlignHCenter
                visible: App.readinessBlocked
                text: qsTr("Review access")
                onClicked: App.openRecoverySettings()
            }
        }
    }
}
