pragma Singleton
import QtQuick

// The application's colours.
QtObject {
    readonly property color paper: Qt.rgba(247 / 255, 247 / 255, 243 / 255, 1)
    readonly property color sidebar: Qt.rgba(239 / 255, 239 / 255, 232 / 255, 1)
    readonly property color ink: Qt.rgba(41 / 255, 41 / 255, 41 / 255, 1)
    readonly property color muted: Qt.rgba(114 / 255, 114 / 255, 111 / 255, 1)
    readonly property color line: Qt.rgba(0, 0, 0, 0.09)
    readonly property color accent: Qt.rgba(210 / 255, 92 / 255, 59 / 255, 1)
    readonly property color success: Qt.rgba(0.16, 0.43, 0.24, 1)
    readonly property color error: Qt.rgba(0.72, 0.23, 0.21, 1)
    readonly property color card: Qt.rgba(1, 1, 1, 0.7)
}
