pragma Singleton
import QtQuick

// The quiz views' colours (the audience cards' palette plus the quiz's own), the option shapes
// and the rounded font.
QtObject {
    readonly property color ink: BrandPalette.ink
    readonly property color violet: BrandPalette.violet
    readonly property color pink: BrandPalette.pink
    readonly property color gold: BrandPalette.gold
    readonly property color silver: Qt.rgba(0.78, 0.80, 0.86, 1)
    readonly property color bronze: Qt.rgba(0.86, 0.55, 0.33, 1)
    readonly property color teal: Qt.rgba(0.13, 0.78, 0.69, 1)
    // A single colour where the brand gradient fills text: gradient text needs shaders.
    readonly property color brand: Qt.rgba(173 / 255, 72 / 255, 183 / 255, 1)

    readonly property var optionColors: [violet, pink, gold, teal]
    readonly property var optionShapes: ["\u25B2", "\u25C6", "\u25CF", "\u25A0"]
    readonly property var placeColors: [gold, silver, bronze]
    readonly property var confettiColors: [violet, pink, gold, teal, "white"]

    readonly property string rounded: BrandPalette.rounded
}
