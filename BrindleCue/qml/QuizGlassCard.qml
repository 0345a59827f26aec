import QtQuick

// The quiz cards' frame: the audience cards' glass frame, with the card's content inside it.
Item {
    id: card
    required property real u
    property real corner: 40
    default property alias content: inner.data

    GlassCard {
        anchors.fill: parent
        u: card.u
        corner: card.corner
    }
    Item {
        id: inner
        anchors.fill: parent
    }
}
