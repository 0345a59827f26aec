import QtQuick

// The pairing link as a QR code; nothing at all when no picture can be made.
Column {
    id: view
    required property string url
    required property real size
    required property color captionColor

    spacing: 6
    visible: url.length > 0 && image.status === Image.Ready

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: view.size * 1.16
        height: width
        radius: 10
        color: "white"
        Image {
            id: image
            objectName: "qrImage"
            x: view.size * 0.08
            y: view.size * 0.08
            width: view.size
            height: view.size
            fillMode: Image.PreserveAspectFit
            smooth: false
            mipmap: false
            cache: false
            source: view.url.length > 0 ? "image://qr/" + encodeURIComponent(view.url) : ""
            Accessible.name: "QR code de pareamento"
        }
    }
    Text {
        objectName: "qrCaption"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Ou escaneie com o iPhone"
        font.pointSize: Theme.caption2
        color: view.captionColor
        textFormat: Text.PlainText
    }
}
