import QtQuick
import BrindleCue

// A clickable tile: a symbol, a title and an optional subtitle. `on` picks the light look.
Rectangle {
    id: tile
    required property string symbol
    required property string title
    required property string subtitle
    required property color tint
    property bool on: false
    signal activated()

    implicitHeight: 62
    implicitWidth: 220
    radius: 14
    color: on ? "white" : Qt.rgba(1, 1, 1, 0.13)

    Row {
        anchors.verticalCenter: parent.verticalCenter
        x: 14
        width: parent.width - 28
        spacing: 10
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: Theme.glyph(tile.symbol)
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: tile.tint
            textFormat: Text.PlainText
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 40
            spacing: 1
            Text {
                objectName: "tileTitle"
                width: parent.width
                text: tile.title
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: tile.on ? "black" : "white"
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
            }
            Text {
                objectName: "tileSubtitle"
                visible: tile.subtitle.length > 0
                width: parent.width
                text: tile.subtitle
                font.pixelSize: 11
                color: tile.on ? Qt.rgba(0, 0, 0, 0.55) : Theme.onDarkSecondary
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: tile.activated()
    }
}
