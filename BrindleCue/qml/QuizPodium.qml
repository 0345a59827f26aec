import QtQuick

// The three best players on blocks that rise from the floor, places 2, 1 and 3 from left to
// right; empty places are faded placeholders. Names come from the audience: plain text.
Column {
    id: podium
    required property QtObject model
    required property real u
    property bool risen: false
    spacing: 40 * u

    Timer {
        interval: 200
        running: true
        onTriggered: podium.risen = true
    }

    Text {
        objectName: "podiumTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "\uD83C\uDFC6 Pódio"
        textFormat: Text.PlainText
        color: QuizPalette.brand
        font.family: QuizPalette.rounded
        font.pixelSize: 70 * podium.u
        font.weight: Font.Black
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 30 * podium.u

        Repeater {
            model: podium.model.podiumColumns
            Column {
                id: column
                required property var modelData
                readonly property color tint: QuizPalette.placeColors[modelData.place - 1]
                objectName: "podiumColumn"
                anchors.bottom: parent.bottom
                width: 320 * podium.u
                spacing: 14 * podium.u
                opacity: modelData.present ? 1 : 0.45

                Text {
                    objectName: "podiumName"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: column.modelData.name
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: QuizPalette.rounded
                    font.pixelSize: (column.modelData.place === 1 ? 46 : 36) * podium.u
                    font.weight: Font.Black
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: Math.max(1, font.pixelSize / 2)
                }
                Text {
                    objectName: "podiumPoints"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: column.modelData.points
                    textFormat: Text.PlainText
                    color: column.tint
                    font.family: QuizPalette.rounded
                    font.pixelSize: 26 * podium.u
                    font.weight: Font.Bold
                }
                Rectangle {
                    objectName: "podiumBlock"
                    width: parent.width
                    height: (podium.risen ? column.modelData.height : 40) * podium.u
                    radius: 24 * podium.u
                    gradient: Gradient {
                        GradientStop { position: 0; color: column.tint }
                        GradientStop { position: 1; color: Qt.rgba(column.tint.r, column.tint.g, column.tint.b, 0.55) }
                    }
                    Behavior on height { SpringAnimation { spring: 3; damping: 0.35; epsilon: 0.25 } }
                    clip: true

                    Text {
                        anchors.top: parent.top
                        anchors.topMargin: 16 * podium.u
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: column.modelData.place
                        textFormat: Text.PlainText
                        color: Qt.rgba(QuizPalette.ink.r, QuizPalette.ink.g, QuizPalette.ink.b, 0.75)
                        font.family: QuizPalette.rounded
                        font.pixelSize: 110 * podium.u
                        font.weight: Font.Black
                    }
                }
            }
        }
    }
}
