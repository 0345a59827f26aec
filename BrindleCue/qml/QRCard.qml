import QtQuick
import BrindleCue
import BrindleCue.Overlays

// The audience address as a QR code, with the invitation to send a question; without an
// address, the no-network symbol and the request to join a network instead.
Item {
    id: card
    required property real u
    required property string url
    required property bool hasPicture

    implicitWidth: column.implicitWidth + 2 * 64 * u
    implicitHeight: column.implicitHeight + 2 * 52 * u
    width: implicitWidth
    height: implicitHeight

    GlassCard {
        anchors.fill: parent
        u: card.u
        corner: 44
    }

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 26 * card.u

        GradientLabel {
            objectName: "qrBrand"
            anchors.horizontalCenter: parent.horizontalCenter
            width: implicitWidth
            height: implicitHeight
            text: "BrindleCue".toUpperCase()
            pixelSize: 22 * card.u
            weight: Font.ExtraBold
            family: BrandPalette.rounded
            letterSpacing: 3 * card.u
            from: BrandPalette.violet
            to: BrandPalette.pink
        }

        Text {
            objectName: "qrHeadline"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Mande sua pergunta"
            textFormat: Text.PlainText
            color: "white"
            font.family: BrandPalette.rounded
            font.pixelSize: 54 * card.u
            font.weight: Font.Bold
        }

        Rectangle {
            objectName: "qrPicture"
            visible: card.hasPicture
            anchors.horizontalCenter: parent.horizontalCenter
            width: (440 + 2 * 24) * card.u
            height: width
            radius: 28 * card.u
            color: "white"

            Image {
                anchors.fill: parent
                anchors.margins: 24 * card.u
                source: card.hasPicture ? "image://qr/" + encodeURIComponent(card.url) : ""
                smooth: false
                fillMode: Image.PreserveAspectFit
            }
        }

        Text {
            objectName: "qrHint"
            visible: card.hasPicture
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Aponte a câmera do celular para o código"
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.75)
            font.pixelSize: 24 * card.u
            font.weight: Font.Medium
        }

        Text {
            objectName: "qrAddress"
            visible: card.hasPicture
            anchors.horizontalCenter: parent.horizontalCenter
            text: card.url
            textFormat: Text.PlainText
            color: BrandPalette.gold
            font.family: BrandPalette.monospaced
            font.pixelSize: 30 * card.u
            font.weight: Font.DemiBold
        }

        Item {
            objectName: "qrNoNetwork"
            visible: !card.hasPicture
            anchors.horizontalCenter: parent.horizontalCenter
            width: 440 * card.u
            height: 300 * card.u

            OverlaySymbol {
                anchors.centerIn: parent
                width: implicitWidth
                height: implicitHeight
                name: "wifi.exclamationmark"
                pixelSize: 120 * card.u
                gradient: true
                from: BrandPalette.violet
                to: BrandPalette.pink
            }
        }

        Text {
            objectName: "qrNoNetworkText"
            visible: !card.hasPicture
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, 520 * card.u)
            text: "Conecte o Mac a uma rede Wi-Fi para a plateia participar"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Qt.rgba(1, 1, 1, 0.8)
            font.pixelSize: 26 * card.u
            font.weight: Font.Medium
        }
    }
}
