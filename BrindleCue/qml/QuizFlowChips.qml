import QtQuick

// The names of the last players who joined, in rows of five. Names come from the audience:
// plain text.
Column {
    id: chips
    required property var rows
    required property real u
    spacing: 10 * u

    Repeater {
        model: chips.rows
        Row {
            id: row
            required property var modelData
            spacing: 10 * chips.u

            Repeater {
                model: row.modelData
                Rectangle {
                    id: chip
                    required property string modelData
                    objectName: "chip"
                    width: name.implicitWidth + 32 * chips.u
                    height: name.implicitHeight + 16 * chips.u
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, 0.12)
                    border.width: 1.5 * chips.u
                    border.color: Qt.rgba(QuizPalette.brand.r, QuizPalette.brand.g, QuizPalette.brand.b, 0.7)
                    opacity: 0
                    scale: 0.8
                    Component.onCompleted: { opacity = 1; scale = 1 }
                    Behavior on opacity { NumberAnimation { duration: 250 } }
                    Behavior on scale { NumberAnimation { duration: 250; easing.type: Easing.OutBack } }

                    Text {
                        id: name
                        objectName: "chipName"
                        anchors.centerIn: parent
                        text: chip.modelData
                        textFormat: Text.PlainText
                        color: "white"
                        font.family: QuizPalette.rounded
                        font.pixelSize: 22 * chips.u
                        font.weight: Font.Bold
                        maximumLineCount: 1
                    }
                }
            }
        }
    }
}
