import QtQuick
import BrindleCue
import BrindleCue.Overlays

// The live poll results: the question, one row per option with its share, count and bar (gold
// for the leading options), and the total. The question and the options come from the phone and
// are shown as plain text.
Item {
    id: card
    required property real u
    required property QtObject model

    implicitHeight: column.implicitHeight + 2 * 40 * u

    GlassCard {
        anchors.fill: parent
        u: card.u
        corner: 36
    }

    Column {
        id: column
        x: 40 * card.u
        y: 40 * card.u
        width: card.width - 2 * 40 * card.u
        spacing: 22 * card.u

        Row {
            spacing: 10 * card.u

            OverlaySymbol {
                anchors.verticalCenter: parent.verticalCenter
                width: implicitWidth
                height: implicitHeight
                name: "chart.bar.fill"
                pixelSize: 22 * card.u
                color: BrandPalette.gold
            }

            Text {
                text: "Votação ao vivo".toUpperCase()
                textFormat: Text.PlainText
                color: BrandPalette.gold
                font.family: BrandPalette.rounded
                font.pixelSize: 22 * card.u
                font.weight: Font.Bold
            }
        }

        Text {
            objectName: "pollQuestion"
            width: column.width
            text: card.model.pollQuestion
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            color: "white"
            font.pixelSize: 36 * card.u
            font.weight: Font.Bold
        }

        Repeater {
            model: card.model.pollRows

            Column {
                id: option
                objectName: "pollOption"
                required property string optionText
                required property var count
                required property real fraction
                required property string percentText
                required property bool leads

                width: column.width
                spacing: 8 * card.u

                Item {
                    width: option.width
                    height: Math.max(optionLabel.height, percentLabel.y + percentLabel.height,
                                     countLabel.y + countLabel.height)

                    Text {
                        id: optionLabel
                        objectName: "optionText"
                        width: option.width - 12 * card.u - (option.width - percentLabel.x)
                        text: option.optionText
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: "white"
                        font.pixelSize: 26 * card.u
                        font.weight: Font.DemiBold
                    }

                    EvenDigitsText {
                        id: countLabel
                        objectName: "optionCount"
                        anchors.right: parent.right
                        anchors.baseline: optionLabel.baseline
                        width: implicitWidth
                        height: implicitHeight
                        text: "(" + option.count + ")"
                        color: Qt.rgba(1, 1, 1, 0.6)
                        family: BrandPalette.rounded
                        pixelSize: 20 * card.u
                        weight: Font.Medium
                    }

                    EvenDigitsText {
                        id: percentLabel
                        objectName: "optionPercent"
                        anchors.right: countLabel.left
                        anchors.rightMargin: 8 * card.u
                        anchors.baseline: optionLabel.baseline
                        width: implicitWidth
                        height: implicitHeight
                        text: option.percentText
                        color: option.leads ? BrandPalette.gold : "white"
                        family: BrandPalette.rounded
                        pixelSize: 26 * card.u
                        weight: Font.Bold
                    }
                }

                Rectangle {
                    id: track
                    objectName: "barTrack"
                    width: option.width
                    height: 18 * card.u
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, 0.1)

                    GradientFill {
                        objectName: "barFill"
                        height: track.height
                        radius: height / 2
                        width: Math.max(option.fraction > 0 ? 18 * card.u : 0, option.fraction * track.width)
                        visible: width > 0
                        horizontal: option.leads
                        from: option.leads ? BrandPalette.gold : BrandPalette.violet
                        to: BrandPalette.pink
                        Behavior on width {
                            enabled: card.model.barDuration > 0
                            NumberAnimation { duration: card.model.barDuration; easing: card.model.barEasing }
                        }
                    }
                }
            }
        }

        Text {
            objectName: "pollTotal"
            text: card.model.totalText
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.65)
            font.pixelSize: 22 * card.u
            font.weight: Font.Medium
        }
    }
}
