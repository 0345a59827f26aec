import QtQuick
import BrindleCue

// A section heading of the home page.
Text {
    required property string title
    topPadding: 6
    text: title
    font.pixelSize: 12
    font.bold: true
    color: Theme.onDarkSecondary
    textFormat: Text.PlainText
}
