import QtQuick
import BrindleCue

// The audience's reactions floating up: each bubble is the emoji's picture, rising along its own
// curve for 2.5 s while it fades in, swells, tilts and fades out. Repeated taps raise the
// count badge on the newest bubble ("×n", with a short pop).
Item {
    id: root
    required property QtObject bubbles

    Repeater {
        model: root.bubbles

        Item {
            id: bubble
            objectName: "bubble"
            required property int reaction
            required property real side
            required property point start
            required property point control1
            required property point control2
            required property point end
            required property real tilt
            required property int count
            readonly property bool overlayShape: true

            width: side
            height: side
            x: start.x - side / 2
            y: start.y - side / 2
            opacity: 0
            scale: 0.35

            Image {
                objectName: "emoji"
                anchors.fill: parent
                source: "image://emoji/" + bubble.reaction
                fillMode: Image.PreserveAspectFit
                smooth: true
            }

            Rectangle {
                id: badge
                objectName: "badge"
                readonly property bool overlayShape: true
                // 0.55 of the side from the left, its bottom 0.62 of the side above the bubble's bottom.
                x: 0.55 * bubble.side
                y: bubble.side - 0.62 * bubble.side - height
                width: 54
                height: 28
                radius: 14
                color: BrandPalette.pink
                border.color: Qt.rgba(1, 1, 1, 0.9)
                border.width: 2
                visible: bubble.count > 1

                Text {
                    objectName: "badgeText"
                    anchors.centerIn: parent
                    text: "×" + bubble.count
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 20
                    font.weight: Font.ExtraBold
                }

                SequentialAnimation {
                    id: pop
                    NumberAnimation { target: badge; property: "scale"; to: 1.45; duration: 105 }
                    NumberAnimation { target: badge; property: "scale"; to: 0.95; duration: 140 }
                    NumberAnimation { target: badge; property: "scale"; to: 1; duration: 105 }
                }
            }
            onCountChanged: if (count > 1) pop.restart()

            ParallelAnimation {
                running: true

                PathAnimation {
                    target: bubble
                    duration: 2500
                    anchorPoint: Qt.point(bubble.side / 2, bubble.side / 2)
                    // Ease out.
                    easing.type: Easing.BezierSpline
                    easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
                    path: Path {
                        startX: bubble.start.x
                        startY: bubble.start.y
                        PathCubic {
                            x: bubble.end.x
                            y: bubble.end.y
                            control1X: bubble.control1.x
                            control1Y: bubble.control1.y
                            control2X: bubble.control2.x
                            control2Y: bubble.control2.y
                        }
                    }
                }
                SequentialAnimation {
                    NumberAnimation { target: bubble; property: "opacity"; from: 0; to: 1; duration: 200 }
                    PauseAnimation { duration: 1600 }
                    NumberAnimation { target: bubble; property: "opacity"; to: 0; duration: 700 }
                }
                SequentialAnimation {
                    NumberAnimation { target: bubble; property: "scale"; from: 0.35; to: 1.18; duration: 350 }
                    NumberAnimation { target: bubble; property: "scale"; to: 1; duration: 400 }
                    NumberAnimation { target: bubble; property: "scale"; to: 0.92; duration: 1750 }
                }
                SequentialAnimation {
                    NumberAnimation { target: bubble; property: "rotation"; from: 0; to: bubble.tilt; duration: 833 }
                    NumberAnimation { target: bubble; property: "rotation"; to: -0.6 * bubble.tilt; duration: 834 }
                    NumberAnimation { target: bubble; property: "rotation"; to: 0; duration: 833 }
                }
            }
        }
    }
}
