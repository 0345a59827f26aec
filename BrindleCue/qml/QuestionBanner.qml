import QtQuick
import BrindleCue
import BrindleCue.Overlays

// The audience question the presenter chose: an accent bar, the author (or "Pergunta da
// plateia") and the question in up to four lines, shrinking before it is cut. Both texts come
// from the audience and are shown as plain text.
Item {
    id: banner
    required property real u
    required property QtObject question
    required property QtObject model

    implicitHeight: row.height + 2 * 32 * u

    GlassCard {
        anchors.fill: parent
        u: banner.u
        corner: 32
    }

    Item {
        id: row
        x: 40 * banner.u
        y: 32 * banner.u
        width: banner.width - 2 * 40 * banner.u
        height: column.implicitHeight

        GradientFill {
            objectName: "accentBar"
            width: 8 * banner.u
            height: row.height
            radius: 4 * banner.u
            from: BrandPalette.violet
            to: BrandPalette.pink
        }

        Column {
            id: column
            x: (8 + 28) * banner.u
            width: row.width - x
            spacing: 12 * banner.u

            Row {
                spacing: 10 * banner.u

                OverlaySymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    width: implicitWidth
                    height: implicitHeight
                    name: "bubble.left.and.bubble.right.fill"
                    pixelSize: 26 * banner.u
                    color: BrandPalette.gold
                }

                Text {
                    objectName: "questionHeader"
                    text: banner.question.header
                    textFormat: Text.PlainText
                    color: BrandPalette.gold
                    font.family: BrandPalette.rounded
                    font.pixelSize: 26 * banner.u
                    font.weight: Font.Bold
                    width: Math.min(implicitWidth, column.width - 36 * banner.u)
                    elide: Text.ElideRight
                }
            }

            Text {
                objectName: "questionText"
                width: column.width
                text: banner.question.text
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: banner.model.fitPixelSize(text, width, Math.round(44 * banner.u), 0.6, 4,
                                                          Qt.application.font.family, Font.DemiBold)
                font.weight: Font.DemiBold
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                maximumLineCount: 4
                elide: Text.ElideRight
            }
        }
    }
}
