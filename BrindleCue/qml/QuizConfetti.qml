import QtQuick
import QtQuick.Particles

// A burst of confetti falling from just above the top edge: ten kinds of piece (five colours,
// a strip and a square each), emitted for `emitMilliseconds`; pieces in flight live out their
// seven seconds. Particles need the OpenGL scene graph: under the software one the system runs
// but draws nothing, which leaves the podium (the information) untouched.
Item {
    id: confetti
    required property int emitMilliseconds
    property bool emitting: true

    ParticleSystem {
        id: particles
        objectName: "confettiSystem"
    }
    Timer {
        interval: confetti.emitMilliseconds
        running: true
        onTriggered: confetti.emitting = false
    }

    Repeater {
        model: 10
        Item {
            id: kind
            required property int index
            readonly property bool strip: index % 2 === 0
            readonly property real side: strip ? 14 : 9
            anchors.fill: parent

            ImageParticle {
                system: particles
                groups: ["piece" + kind.index]
                source: kind.strip ? "qrc:/quiz/confetti-strip.png" : "qrc:/quiz/confetti-square.png"
                color: QuizPalette.confettiColors[Math.floor(kind.index / 2)]
                rotationVelocity: 172
                rotationVelocityVariation: 344
                // The pieces have no steady loss of opacity here; fading at the end of their
                // life comes closest.
                entryEffect: ImageParticle.Fade
            }
            Emitter {
                objectName: "confettiEmitter"
                system: particles
                group: "piece" + kind.index
                x: 0
                y: -20
                width: confetti.width
                height: 1
                enabled: confetti.emitting
                emitRate: 9
                lifeSpan: 7000
                size: kind.side * 1.4
                sizeVariation: kind.side * 0.6
                // Straight down, spread over a cone of 36 degrees in all (18 either way).
                velocity: AngleDirection {
                    angle: 90
                    angleVariation: 18
                    magnitude: 260
                    magnitudeVariation: 120
                }
                acceleration: PointDirection { y: 180 }
            }
        }
    }
}
