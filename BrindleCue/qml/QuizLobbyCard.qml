import QtQuick

// The lobby: the game's title, the number of players with the last names that joined, and the
// QR code of the audience page with its address.
QuizGlassCard {
    id: lobby
    required property QtObject model
    corner: 44
    width: Math.min(columns.implicitWidth + 128 * u, 1600 * u)
    height: columns.implicitHeight + 128 * u

    Row {
        id: columns
        anchors.centerIn: parent
        spacing: 64 * lobby.u

        Column {
            id: left
            anchors.verticalCenter: parent.verticalCenter
            width: 820 * lobby.u
            spacing: 22 * lobby.u

            Text {
                objectName: "lobbyKicker"
                text: "\uD83C\uDFC6 " + "Quiz".toUpperCase()
                textFormat: Text.PlainText
                color: QuizPalette.gold
                font.family: QuizPalette.rounded
                font.pixelSize: 24 * lobby.u
                font.weight: Font.Black
                font.letterSpacing: 2 * lobby.u
            }
            Text {
                objectName: "lobbyTitle"
                width: parent.width
                height: 64 * lobby.u * 2.5
                text: lobby.model.shownTitle
                textFormat: Text.PlainText
                color: "white"
                font.family: QuizPalette.rounded
                font.pixelSize: 64 * lobby.u
                font.weight: Font.Black
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                fontSizeMode: Text.Fit
                minimumPixelSize: Math.max(1, 0.6 * 64 * lobby.u)
                verticalAlignment: Text.AlignVCenter
            }
            Text {
                objectName: "lobbySubtitle"
                width: parent.width
                text: "Escaneie o código, escolha um apelido e prepare-se!"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Qt.rgba(1, 1, 1, 0.75)
                font.pixelSize: 28 * lobby.u
                font.weight: Font.Medium
            }
            Row {
                spacing: 14 * lobby.u
                Text {
                    id: count
                    objectName: "lobbyPlayers"
                    text: lobby.model.players
                    textFormat: Text.PlainText
                    color: QuizPalette.brand
                    font.family: QuizPalette.rounded
                    font.pixelSize: 96 * lobby.u
                    font.weight: Font.Black
                }
                Text {
                    objectName: "lobbyPlayersWord"
                    anchors.baseline: count.baseline
                    text: lobby.model.playersWord
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.85)
                    font.family: QuizPalette.rounded
                    font.pixelSize: 32 * lobby.u
                    font.weight: Font.Bold
                }
            }
            QuizFlowChips {
                objectName: "lobbyChips"
                rows: lobby.model.chipRows
                u: lobby.u
            }
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 18 * lobby.u

            Rectangle {
                objectName: "lobbyQR"
                visible: lobby.model.qrSource !== ""
                anchors.horizontalCenter: parent.horizontalCenter
                width: (380 + 44) * lobby.u
                height: width
                radius: 28 * lobby.u
                color: "white"
                Image {
                    anchors.fill: parent
                    anchors.margins: 22 * lobby.u
                    source: lobby.model.qrSource
                    smooth: false
                    fillMode: Image.PreserveAspectFit
                }
            }
            Text {
                objectName: "lobbyAddress"
                anchors.horizontalCenter: parent.horizontalCenter
                text: lobby.model.url
                textFormat: Text.PlainText
                color: QuizPalette.gold
                font.family: "monospace"
                font.pixelSize: 26 * lobby.u
                font.weight: Font.DemiBold
            }
        }
    }
}
