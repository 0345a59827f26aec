import QtQuick

// A rounded, faintly filled box around a section of the panel.
Rectangle {
    id: card
    default property alias content: inner.data
    property int padding: Theme.cardPadding
    implicitHeight: inner.implicitHeight + 2 * padding
    radius: Theme.cardRadius
    color: Theme.cardFill
    border.color: Theme.cardStroke
    border.width: 1

    Column {
        id: inner
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        spacing: 10
    }
}
