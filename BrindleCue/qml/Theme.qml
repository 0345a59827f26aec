pragma Singleton
import QtQuick

// Colours and sizes of the host's views.
QtObject {
    readonly property SystemPalette palette: SystemPalette {}
    readonly property color primary: palette.windowText
    readonly property color secondary: Qt.rgba(primary.r, primary.g, primary.b, 0.62)
    readonly property color tertiary: Qt.rgba(primary.r, primary.g, primary.b, 0.35)
    readonly property color background: palette.window
    readonly property color green: "#34c759"
    readonly property color orange: "#ff9500"
    readonly property color red: "#ff3b30"
    readonly property color blue: "#0a84ff"
    readonly property color purple: "#af52de"
    readonly property color gray: "#8e8e93"
    readonly property color cardFill: Qt.rgba(primary.r, primary.g, primary.b, 0.06)
    readonly property color cardStroke: Qt.rgba(primary.r, primary.g, primary.b, 0.1)
    readonly property color settingsStroke: Qt.rgba(primary.r, primary.g, primary.b, 0.08)
    readonly property color digitFill: Qt.rgba(primary.r, primary.g, primary.b, 0.09)

    readonly property int panelWidth: 300
    readonly property int padding: 16
    readonly property int spacing: 12
    readonly property int cardPadding: 10
    readonly property int cardRadius: 12

    readonly property real headline: 13
    readonly property real subheadline: 11
    readonly property real caption: 10
    readonly property real caption2: 9.5
}
