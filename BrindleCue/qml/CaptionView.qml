import QtQuick

// The live caption: a dark rounded panel with up to two centred lines. The text comes from the
// phone and is shown as plain text; the model has already cut its beginning to fit two lines.
Rectangle {
    id: root
    required property string text
    required property int fontPixelSize

    radius: 18
    color: Qt.rgba(0.09, 0.09, 0.11, 0.82)

    Text {
        objectName: "captionText"
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 15
        anchors.bottomMargin: 15
        text: root.text
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: root.fontPixelSize
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
    }
}
