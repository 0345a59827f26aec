import QtQuick

// The frame of the quiz cards: a dark ink card inside a border of the brand colours.
Item {
    id: card
    required property real u
    property real corner: 40
    default property alias content: inner.data

    Rectangle {
        anchors.fill: parent
        radius: card.corner * card.u
        opacity: 0.9
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: QuizPalette.violet }
            GradientStop { position: 1; color: QuizPalette.pink }
        }
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: 2.5 * card.u
        radius: Math.max(0, card.corner * card.u - 2.5 * card.u)
        color: Qt.rgba(QuizPalette.ink.r, QuizPalette.ink.g, QuizPalette.ink.b, 0.92)
    }
    Item {
        id: inner
        anchors.fill: parent
    }
}
