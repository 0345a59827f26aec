import QtQuick
import BrindleCue

// The product, its version and its notices.
PaneScroll {
    id: page
    objectName: "aboutPane"
    required property string version
    title: "Sobre"

    PaneCard {
        width: parent.width
        Row {
            spacing: 14
            Rectangle {
                width: 64; height: 64; radius: 16
                gradient: Gradient {
                    orientation: Gradient.Vertical
                    GradientStop { position: 0; color: Theme.blue }
                    GradientStop { position: 1; color: Theme.purple }
                }
                Text {
                    anchors.centerIn: parent
                    text: Theme.glyph("iphone.gen3.radiowaves.left.and.right")
                    font.pixelSize: 28
                    color: "white"
                    textFormat: Text.PlainText
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                Text {
                    text: "Pocket Steer"
                    font.pixelSize: 20
                    font.bold: true
                    color: Theme.onDark
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "version"
                    text: page.version
                    font.pixelSize: 13
                    color: Theme.onDarkSecondary
                    textFormat: Text.PlainText
                }
            }
        }
        Text {
            width: parent.width
            text: "Passe os slides pelo iPhone, com miniaturas, notas, caneta, laser e cronômetro. Tudo acontece na sua rede local; nenhum dado sai do seu computador."
            font.pixelSize: 13
            color: Theme.onDark
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Text {
            width: parent.width
            text: "Apple, Mac, macOS, Keynote e iPhone são marcas da Apple Inc. PowerPoint é marca da Microsoft Corporation. Este app é independente e não é afiliado à Apple nem à Microsoft."
            font.pixelSize: 11
            color: Theme.onDarkSecondary
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }
}
