import QtQuick
import BrindleCue

// Why the scripts are not on disk, shown where they are edited until a save works again.
Rectangle {
    id: banner
    objectName: "saveErrorBanner"
    required property string text

    visible: text.length > 0
    height: visible ? Math.max(mark.implicitHeight, message.implicitHeight) + 16 : 0
    radius: 10
    color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.22)
    border.color: Qt.rgba(Theme.red.r, Theme.red.g, Theme.red.b, 0.6)
    border.width: 1

    Text {
        id: mark
        x: 12
        y: 8
        text: Theme.glyph("exclamationmark.circle.fill")
        font.pixelSize: 13
        font.bold: true
        color: Theme.red
        textFormat: Text.PlainText
    }
    Text {
        id: message
        objectName: "saveErrorText"
        x: 30
        y: 8
        width: banner.width - 42
        text: banner.text
        font.pixelSize: 12
        color: Theme.onDark
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
}
