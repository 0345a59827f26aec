import QtQuick

// The top 5 at a reveal. Names come from the audience: plain text.
QuizGlassCard {
    id: board
    required property var rows
    corner: 34
    height: list.implicitHeight + 72 * u

    Column {
        id: list
        x: 36 * board.u
        y: 36 * board.u
        width: board.width - 72 * board.u
        spacing: 18 * board.u

        Text {
            objectName: "leaderboardHeading"
            text: "\uD83D\uDC51 " + "Top 5".toUpperCase()
            textFormat: Text.PlainText
            color: QuizPalette.gold
            font.family: QuizPalette.rounded
            font.pixelSize: 26 * board.u
            font.weight: Font.Black
            font.letterSpacing: 2 * board.u
        }
        Text {
            objectName: "leaderboardEmpty"
            visible: board.rows.length === 0
            text: "Ninguém pontuou ainda"
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 26 * board.u
            font.weight: Font.Medium
        }
        Repeater {
            model: board.rows
            Item {
                id: row
                required property var modelData
                required property int index
                objectName: "leaderRow"
                width: list.width
                height: 50 * board.u

                Rectangle {
                    id: place
                    width: 50 * board.u
                    height: width
                    radius: width / 2
                    anchors.verticalCenter: parent.verticalCenter
                    color: row.index === 0 ? QuizPalette.gold
                         : row.index === 1 ? Qt.rgba(QuizPalette.silver.r, QuizPalette.silver.g, QuizPalette.silver.b, 0.35)
                         : row.index === 2 ? Qt.rgba(QuizPalette.bronze.r, QuizPalette.bronze.g, QuizPalette.bronze.b, 0.45)
                         : Qt.rgba(1, 1, 1, 0.1)
                    Text {
                        anchors.centerIn: parent
                        text: row.modelData.place
                        textFormat: Text.PlainText
                        color: row.index === 0 ? QuizPalette.ink : "white"
                        font.family: QuizPalette.rounded
                        font.pixelSize: 28 * board.u
                        font.weight: Font.Black
                    }
                }
                Text {
                    objectName: "leaderName"
                    anchors.left: place.right
                    anchors.leftMargin: 16 * board.u
                    anchors.right: score.left
                    anchors.rightMargin: 16 * board.u
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.modelData.name
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: QuizPalette.rounded
                    font.pixelSize: 30 * board.u
                    font.weight: Font.Bold
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Text {
                    id: score
                    objectName: "leaderScore"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.modelData.score
                    textFormat: Text.PlainText
                    color: row.index === 0 ? QuizPalette.gold : Qt.rgba(1, 1, 1, 0.9)
                    font.family: QuizPalette.rounded
                    font.pixelSize: 30 * board.u
                    font.weight: Font.Black
                }
            }
        }
    }
}
