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

    // The settings window: accent colours, its dark fill and its texts.
    readonly property color accentViolet: Qt.rgba(0.55, 0.36, 0.96, 1)
    readonly property color accentPink: Qt.rgba(0.93, 0.29, 0.60, 1)
    readonly property color accentGold: Qt.rgba(0.96, 0.77, 0.32, 1)
    readonly property color yellow: "#ffcc00"
    readonly property color mint: "#00c7be"
    readonly property color pink: "#ff2d55"
    readonly property color teal: "#30b0c7"
    readonly property color windowFill: "#1c1826"
    readonly property color sidebarFill: Qt.rgba(1, 1, 1, 0.04)
    readonly property color onDark: "white"
    readonly property color onDarkSecondary: Qt.rgba(1, 1, 1, 0.62)
    readonly property color onDarkTertiary: Qt.rgba(1, 1, 1, 0.38)
    readonly property color tileFill: Qt.rgba(1, 1, 1, 0.07)
    readonly property color tileStroke: Qt.rgba(1, 1, 1, 0.09)

    // A colour named by the models ("orange", "yellow", ...).
    function tint(name) {
        switch (name) {
        case "orange": return orange
        case "yellow": return yellow
        case "green": return green
        case "purple": return purple
        case "blue": return blue
        case "gold": return accentGold
        case "secondary": return onDarkSecondary
        }
        return onDark
    }

    // Glyphs for the symbols the models name. Each must be in a font that the package list
    // installs (most are DejaVu's): a character that no installed font has is drawn as a box.
    readonly property var glyphs: ({
        "house.fill": "⌂",
        "text.alignleft": "≡",
        "iphone.gen3": "□",
        "info.circle.fill": "i",
        "doc.text.fill": "▤",
        "plus": "+",
        "plus.circle.fill": "⊕",
        "square.and.arrow.down": "⤓",
        "hand.point.up.left.fill": "☝",
        "rectangle.dashed.badge.record": "◉",
        "moon.fill": "☾",
        "qrcode": "▦",
        "qrcode.viewfinder": "⊡",
        "eye.slash": "⊘",
        "checkmark.circle.fill": "✔",
        "exclamationmark.circle.fill": "!",
        "play.rectangle.on.rectangle.fill": "▶",
        "play.rectangle.on.rectangle": "▶",
        "rectangle.on.rectangle.angled": "◫",
        "doc.richtext": "▤",
        "sparkles.rectangle.stack": "✦",
        "folder": "▭",
        "xmark": "✕",
        "magnifyingglass": "⌕",
        "video.fill": "▶",
        "captions.bubble.fill": "❝",
        "person.3.fill": "☺",
        "chevron.left": "‹",
        "trash": "⌫",
        "circle.fill": "●",
        "iphone.gen3.radiowaves.left.and.right": "□"
    })
    function glyph(name) { return glyphs[name] !== undefined ? glyphs[name] : "•" }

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
