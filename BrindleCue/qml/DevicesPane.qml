import QtQuick
import QtQuick.Controls.Basic
import BrindleCue

// The paired phones, each with a button that removes it.
PaneScroll {
    id: page
    objectName: "devicesPane"
    required property PeerListModel peers
    title: "iPhones pareados"

    PaneCard {
        objectName: "noPeersCard"
        visible: page.peers.count === 0
        width: parent.width
        Text {
            text: "Nenhum iPhone pareado ainda."
            font.pixelSize: 13
            color: Theme.onDarkSecondary
            textFormat: Text.PlainText
        }
    }
    Repeater {
        model: page.peers
        delegate: PaneCard {
            id: card
            required property int index
            required property string name
            required property bool connected
            objectName: "peerCard"
            width: parent ? parent.width : 0
            Item {
                width: parent.width
                height: 40
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Theme.glyph("iphone.gen3")
                        font.pixelSize: 22
                        color: Theme.onDarkSecondary
                        textFormat: Text.PlainText
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Text {
                            objectName: "peerName"
                            text: card.name
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: Theme.onDark
                            textFormat: Text.PlainText
                        }
                        Text {
                            objectName: "connectedNow"
                            visible: card.connected
                            text: "● Conectado agora"
                            font.pixelSize: 11
                            color: Theme.green
                            textFormat: Text.PlainText
                        }
                    }
                }
                Button {
                    objectName: "removePeer"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "⌫ Remover"
                    palette.buttonText: Theme.red
                    onClicked: page.peers.remove(card.index)
                }
            }
        }
    }
}
