import QtQuick

// The seconds left of the question: a ring that empties from the top and the whole seconds
// left, pink for the last five. Redrawn every 50 ms from the model's clock.
Item {
    id: countdown
    required property QtObject model
    required property real u
    width: 120 * u
    height: 120 * u

    Timer {
        interval: 50
        repeat: true
        running: true
        onTriggered: countdown.model.refreshCountdown()
    }
    Connections {
        target: countdown.model
        function onTick() { ring.requestPaint() }
    }

    Canvas {
        id: ring
        objectName: "countdownRing"
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const line = 12 * countdown.u;
            const r = (width - line) / 2;
            ctx.lineWidth = line;
            ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.12);
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI);
            ctx.stroke();
            const fraction = countdown.model.countdownFraction;
            if (fraction <= 0)
                return;
            if (countdown.model.countdownUrgent) {
                ctx.strokeStyle = QuizPalette.pink;
            } else {
                const brand = ctx.createLinearGradient(0, 0, width, height);
                brand.addColorStop(0, QuizPalette.violet);
                brand.addColorStop(1, QuizPalette.pink);
                ctx.strokeStyle = brand;
            }
            ctx.lineCap = "round";
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * fraction);
            ctx.stroke();
        }
    }

    Text {
        objectName: "countdownText"
        anchors.centerIn: parent
        text: countdown.model.countdownText
        textFormat: Text.PlainText
        color: countdown.model.countdownUrgent ? QuizPalette.pink : "white"
        font.family: QuizPalette.rounded
        font.pixelSize: 50 * countdown.u
        font.weight: Font.Black
    }
}
