import QtQuick

// One question and its reveal: the counter, the countdown (at the reveal the number of
// answers), the question, up to four answer cards in two columns, the footer with the answers
// so far and a small QR code; at the reveal the bars, the correct card marked and the top 5.
// Question and options come from the phone: plain text.
Item {
    id: view
    required property QtObject model
    required property real u
    readonly property bool revealing: model.phase === "reveal"

    // A new question moves in from below.
    opacity: 0
    transform: Translate {
        id: shift
        y: 40 * view.u
        Behavior on y { NumberAnimation { duration: 450; easing.type: Easing.OutCubic } }
    }
    Component.onCompleted: { opacity = 1; shift.y = 0 }
    Behavior on opacity { NumberAnimation { duration: 350 } }

    Row {
        id: layout
        anchors.top: parent.top
        anchors.topMargin: 70 * view.u
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 40 * view.u

        Column {
            id: column
            objectName: "questionColumn"
            width: Math.max(0, Math.min(view.revealing ? 1080 * view.u : 1500 * view.u,
                                        view.width - 180 * view.u - (view.revealing ? 560 * view.u : 0)))
            spacing: 30 * view.u
            Behavior on width { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }

            Item {
                width: parent.width
                height: 120 * view.u
                Text {
                    objectName: "questionCounter"
                    anchors.verticalCenter: parent.verticalCenter
                    text: view.model.counterText
                    textFormat: Text.PlainText
                    color: QuizPalette.gold
                    font.family: QuizPalette.rounded
                    font.pixelSize: 26 * view.u
                    font.weight: Font.Black
                    font.letterSpacing: 2 * view.u
                }
                Text {
                    objectName: "answersCount"
                    visible: view.revealing
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\uD83D\uDC65 " + view.model.answeredText
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.8)
                    font.family: QuizPalette.rounded
                    font.pixelSize: 26 * view.u
                    font.weight: Font.Bold
                }
                Loader {
                    objectName: "countdownLoader"
                    active: !view.revealing
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    sourceComponent: QuizCountdown {
                        objectName: "countdown"
                        model: view.model
                        u: view.u
                    }
                }
            }

            Text {
                objectName: "questionText"
                width: parent.width
                height: 60 * view.u * 3.6
                text: view.model.questionText
                textFormat: Text.PlainText
                color: "white"
                font.family: QuizPalette.rounded
                font.pixelSize: 60 * view.u
                font.weight: Font.Black
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                fontSizeMode: Text.Fit
                minimumPixelSize: Math.max(1, 0.55 * 60 * view.u)
                verticalAlignment: Text.AlignVCenter
            }

            Grid {
                id: grid
                objectName: "answerGrid"
                columns: 2
                columnSpacing: 22 * view.u
                rowSpacing: 22 * view.u
                // Counted rather than listed: the cards stay through the reveal, so their bars
                // grow and their look changes in place.
                Repeater {
                    model: view.model.cards.length
                    Item {
                        id: card
                        required property int index
                        readonly property var modelData: view.model.cards[index]
                        readonly property color tint: QuizPalette.optionColors[index % 4]
                        readonly property bool correct: modelData.correct
                        objectName: "answerCard"
                        width: (column.width - grid.columnSpacing) / 2
                        height: Math.max(120 * view.u, content.implicitHeight + 40 * view.u)
                        opacity: view.revealing ? (correct ? 1 : 0.45) : 1
                        scale: view.revealing && correct ? 1.03 : 1
                        Behavior on opacity { NumberAnimation { duration: 300 } }
                        Behavior on scale { NumberAnimation { duration: 300; easing.type: Easing.OutBack } }

                        Rectangle {
                            anchors.fill: parent
                            radius: 26 * view.u
                            color: Qt.rgba(card.tint.r, card.tint.g, card.tint.b, view.revealing ? 0.35 : 1)
                        }
                        Rectangle {
                            objectName: "answerBar"
                            visible: view.revealing
                            width: view.revealing ? card.width * card.modelData.fraction : 0
                            height: card.height
                            radius: 26 * view.u
                            color: card.tint
                            Behavior on width { NumberAnimation { duration: 500; easing.type: Easing.OutCubic } }
                        }
                        Rectangle {
                            objectName: "answerOutline"
                            anchors.fill: parent
                            radius: 26 * view.u
                            color: "transparent"
                            border.color: "white"
                            border.width: view.revealing && card.correct ? 5 * view.u : 0
                        }
                        Row {
                            id: content
                            anchors.left: parent.left
                            anchors.leftMargin: 28 * view.u
                            anchors.right: parent.right
                            anchors.rightMargin: 28 * view.u
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 20 * view.u

                            Text {
                                width: 52 * view.u
                                anchors.verticalCenter: parent.verticalCenter
                                horizontalAlignment: Text.AlignHCenter
                                text: QuizPalette.optionShapes[card.index % 4]
                                textFormat: Text.PlainText
                                color: Qt.rgba(1, 1, 1, 0.95)
                                font.pixelSize: 34 * view.u
                                font.weight: Font.Bold
                            }
                            Text {
                                objectName: "answerText"
                                anchors.verticalCenter: parent.verticalCenter
                                width: content.width - 72 * view.u - (view.revealing ? tally.width + 20 * view.u : 0)
                                text: card.modelData.text
                                textFormat: Text.PlainText
                                color: "white"
                                font.family: QuizPalette.rounded
                                font.pixelSize: 36 * view.u
                                font.weight: Font.Bold
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }
                            Row {
                                id: tally
                                visible: view.revealing
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 12 * view.u
                                Text {
                                    objectName: "answerCount"
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: card.modelData.count
                                    textFormat: Text.PlainText
                                    color: "white"
                                    font.family: QuizPalette.rounded
                                    font.pixelSize: 40 * view.u
                                    font.weight: Font.Black
                                }
                                Text {
                                    objectName: "answerCheck"
                                    visible: card.correct
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "\u2714"
                                    textFormat: Text.PlainText
                                    color: "white"
                                    font.pixelSize: 44 * view.u
                                    font.weight: Font.Bold
                                }
                            }
                        }
                    }
                }
            }

            Item {
                objectName: "questionFooter"
                visible: !view.revealing
                width: parent.width
                height: Math.max(footerText.implicitHeight, qr.visible ? qr.height : 0)
                Text {
                    id: footerText
                    objectName: "footerText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\uD83D\uDC46 " + view.model.footerText
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.8)
                    font.family: QuizPalette.rounded
                    font.pixelSize: 26 * view.u
                    font.weight: Font.DemiBold
                }
                Rectangle {
                    id: qr
                    objectName: "footerQR"
                    visible: view.model.qrSource !== ""
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: (90 + 16) * view.u
                    height: width
                    radius: 12 * view.u
                    color: "white"
                    Image {
                        anchors.fill: parent
                        anchors.margins: 8 * view.u
                        source: qr.visible ? view.model.qrSource : ""
                        smooth: false
                        fillMode: Image.PreserveAspectFit
                    }
                }
            }
        }

        // Slides in from the right at the reveal.
        QuizLeaderboard {
            objectName: "leaderboard"
            visible: view.revealing
            width: 520 * view.u
            rows: view.model.leaders
            u: view.u
            opacity: view.revealing ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 350 } }
            transform: Translate {
                x: view.revealing ? 0 : 60 * view.u
                Behavior on x { NumberAnimation { duration: 450; easing.type: Easing.OutCubic } }
            }
        }
    }
}
