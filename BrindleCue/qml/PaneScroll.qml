import QtQuick
import QtQuick.Controls.Basic
import BrindleCue

// A settings page: a large title over a column at most 720 wide, centred, that scrolls.
Flickable {
    id: pane
    required property string title
    default property alias content: column.data

    contentWidth: width
    contentHeight: column.implicitHeight + 34 + 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    Column {
        id: column
        width: Math.min(720, pane.width - 56)
        x: Math.max(28, (pane.width - width) / 2)
        y: 34
        spacing: 14
        Text {
            objectName: "paneTitle"
            text: pane.title
            font.pixelSize: 26
            font.bold: true
            color: Theme.onDark
            textFormat: Text.PlainText
        }
    }
}
