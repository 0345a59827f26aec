pragma Singleton
import QtQuick

// The colours and type of the audience and quiz cards over the presentation.
QtObject {
    readonly property color ink: Qt.rgba(13 / 255, 10 / 255, 28 / 255, 1)
    readonly property color violet: Qt.rgba(90 / 255, 61 / 255, 245 / 255, 1)
    readonly property color pink: Qt.rgba(1, 84 / 255, 121 / 255, 1)
    readonly property color gold: Qt.rgba(1, 199 / 255, 51 / 255, 1)
    // The rounded design: Comfortaa where it is installed (Qt falls back to the default family).
    readonly property string rounded: "Comfortaa"
    readonly property string monospaced: "DejaVu Sans Mono"
}
