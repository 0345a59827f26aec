import QtQuick
import BrindleCue.Overlays

// The waiting screen's texts over its drifting background: the title, the countdown with the
// start time (or "Começando…" once it is time) and, on request, the audience QR card. Laid out
// for 1920 × 1080 and scaled by the unit u. The title comes from the phone: plain text.
Item {
    id: root
    required property QtObject model

    readonly property real u: Math.max(0.5, Math.min(width / 1920, height / 1080))
    readonly property color amber: Qt.rgba(1, 199 / 255, 0.2, 1)
    readonly property color pink: Qt.rgba(1, 84 / 255, 121 / 255, 1)
    // The rounded design: Comfortaa where it is installed (Qt falls back to the default family).
    readonly property string rounded: "Comfortaa"

    Column {
        id: leftColumn
        anchors.left: parent.left
        anchors.leftMargin: 140 * root.u
        anchors.right: card.visible ? card.left : parent.right
        anchors.rightMargin: card.visible ? 90 * root.u : 140 * root.u
        anchors.verticalCenter: parent.verticalCenter
        spacing: 28 * root.u

        Text {
            objectName: "waitingLabel"
            text: "Daqui a pouco".toUpperCase()
            textFormat: Text.PlainText
            color: root.amber
            font.pixelSize: 26 * root.u
            font.family: root.rounded
            font.weight: Font.Black
            font.letterSpacing: 6 * root.u
        }

        // The title: at most three lines, shrinking down to 0.4 of its size to fit them.
        Text {
            objectName: "waitingTitle"
            width: parent.width
            text: root.model.shownTitle
            textFormat: Text.PlainText
            color: "white"
            font.family: root.rounded
            font.pixelSize: root.model.titlePixelSize(text, width, Math.round(104 * root.u), root.rounded)
            font.weight: Font.Black
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight

            // Its shadow: black at 0.35, blurred by 20u, 8u lower.
            TextShadow {
                objectName: "waitingTitleShadow"
                z: -1
                x: -margin
                y: -margin
                width: parent.width + 2 * margin
                height: parent.height + 2 * margin
                margin: 48 * root.u
                text: parent.text
                font: parent.font
                textWidth: parent.width
                maximumLineCount: parent.maximumLineCount
                color: Qt.rgba(0, 0, 0, 0.35)
                radius: 20 * root.u
                offsetY: 8 * root.u
            }
        }

        Column {
            objectName: "countdownBlock"
            visible: root.model.remaining >= 1
            spacing: 10 * root.u

            Row {
                spacing: 22 * root.u

                Text {
                    objectName: "startsInLabel"
                    anchors.baseline: countdown.baseline
                    text: "Começamos em"
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.8)
                    font.family: root.rounded
                    font.pixelSize: 54 * root.u
                    font.weight: Font.DemiBold
                }

                // Filled with a gradient; its digits keep still as they change.
                Countdown {
                    id: countdown
                    objectName: "countdown"
                    text: root.model.countdown
                    pixelSize: Math.round(96 * root.u)
                    family: root.rounded
                    width: implicitWidth
                    height: implicitHeight
                }
            }

            Text {
                objectName: "startTime"
                text: root.model.startText
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.55)
                font.family: root.rounded
                font.pixelSize: 30 * root.u
                font.weight: Font.Medium
            }
        }

        Row {
            objectName: "startingBlock"
            visible: root.model.remaining < 1
            spacing: 22 * root.u

            Rectangle {
                id: dot
                objectName: "pulsingDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 26 * root.u
                height: width
                radius: width / 2
                color: root.pink
                scale: 0.8
                opacity: 0.5
                SequentialAnimation on scale {
                    running: dot.visible
                    loops: Animation.Infinite
                    NumberAnimation { to: 1.25; duration: 800; easing.type: Easing.InOutQuad }
                    NumberAnimation { to: 0.8; duration: 800; easing.type: Easing.InOutQuad }
                }
                SequentialAnimation on opacity {
                    running: dot.visible
                    loops: Animation.Infinite
                    NumberAnimation { to: 1; duration: 800; easing.type: Easing.InOutQuad }
                    NumberAnimation { to: 0.5; duration: 800; easing.type: Easing.InOutQuad }
                }
            }

            Text {
                objectName: "startingText"
                text: "Começando…"
                textFormat: Text.PlainText
                color: "white"
                font.family: root.rounded
                font.pixelSize: 72 * root.u
                font.weight: Font.Bold
            }
        }
    }

    Rectangle {
        id: card
        objectName: "qrCard"
        visible: root.model.hasQRCard
        anchors.right: parent.right
        anchors.rightMargin: 140 * root.u
        anchors.verticalCenter: parent.verticalCenter
        width: cardColumn.implicitWidth + 72 * root.u
        height: cardColumn.implicitHeight + 72 * root.u
        radius: 40 * root.u
        color: Qt.rgba(1, 1, 1, 0.08)
        border.color: Qt.rgba(1, 1, 1, 0.14)
        border.width: 2 * root.u

        Column {
            id: cardColumn
            anchors.centerIn: parent
            spacing: 22 * root.u

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: (340 + 48) * root.u
                height: width
                radius: 28 * root.u
                color: "white"

                Image {
                    objectName: "qrImage"
                    anchors.fill: parent
                    anchors.margins: 24 * root.u
                    source: card.visible ? "image://qr/" + encodeURIComponent(root.model.url) : ""
                    smooth: false
                    fillMode: Image.PreserveAspectFit
                }
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Participe pelo celular"
                textFormat: Text.PlainText
                color: "white"
                font.family: root.rounded
                font.pixelSize: 32 * root.u
                font.weight: Font.Bold
            }

            Text {
                objectName: "qrAddress"
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.model.shortAddress
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.7)
                font.pixelSize: 24 * root.u
                font.weight: Font.Medium
                font.family: "monospace"
            }
        }
    }
}
