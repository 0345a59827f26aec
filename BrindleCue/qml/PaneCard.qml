import QtQuick
import BrindleCue

// A faint rounded card of the settings pages, with an optional title.
Rectangle {
    id: card
    property string title: ""
    default property alias content: inner.data

    implicitHeight: inner.implicitHeight + 28
    radius: 14
    color: Qt.rgba(1, 1, 1, 0.06)
    border.color: Qt.rgba(1, 1, 1, 0.08)
    border.width: 1

    Column {
        id: inner
        x: 14
        y: 14
        width: card.width - 28
        spacing: 10
        Text {
            visible: card.title.length > 0
            text: card.title
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: Theme.onDarkSecondary
            textFormat: Text.PlainText
        }
    }
}
