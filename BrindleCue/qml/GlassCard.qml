import QtQuick
import BrindleCue.Overlays

// The frame of every audience and quiz card: the dark glass body with its gradient border and
// shadows, sized like the card. `corner` is the corner radius in design units. The card's content
// goes on top of it as siblings.
Item {
    id: card
    required property real u
    required property real corner

    GlassFrame {
        // The shadows fall around the card.
        anchors.fill: parent
        anchors.margins: -margin
        margin: Math.ceil(60 * card.u)
        u: card.u
        corner: card.corner
    }
}
