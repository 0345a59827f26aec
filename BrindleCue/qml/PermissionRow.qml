import QtQuick
import QtQuick.Controls.Basic

// One permission: a check when granted, otherwise why it is needed and how to grant it.
Row {
    id: row
    required property bool granted
    required property string title
    required property string explanation
    required property string buttonTitle
    signal requested()

    spacing: 8

    Text {
        objectName: "mark"
        text: row.granted ? "✔" : "◌"
        color: row.granted ? Theme.green : Theme.orange
        font.pixelSize: 16
        textFormat: Text.PlainText
    }
    Column {
        width: row.width - 24
        spacing: 3
        Text {
            objectName: "title"
            width: parent.width
            text: row.title
            font.pointSize: Theme.subheadline
            font.weight: Font.DemiBold
            color: Theme.primary
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Text {
            objectName: "explanation"
            visible: !row.granted
            width: parent.width
            text: row.explanation
            font.pointSize: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Button {
            objectName: "button"
            visible: !row.granted
            text: row.buttonTitle
            font.pointSize: Theme.caption
            onClicked: row.requested()
        }
    }
}
