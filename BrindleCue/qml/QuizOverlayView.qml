import QtQuick

// The quiz over the presentation, laid out for 1920 × 1080 and scaled by the unit u: a dark
// backdrop while a game is open, and the lobby, the question (with its reveal) or the podium.
Item {
    id: root
    required property QtObject model
    anchors.fill: parent

    readonly property real u: Math.max(0.5, Math.min(width / 1920, height / 1080))
    readonly property bool open: model.phase !== "idle"

    Rectangle {
        objectName: "quizBackdrop"
        anchors.fill: parent
        opacity: root.open ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250 } }
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.72) }
            GradientStop { position: 1; color: Qt.rgba(QuizPalette.ink.r, QuizPalette.ink.g, QuizPalette.ink.b, 0.88) }
        }
    }

    Loader {
        objectName: "lobbyLoader"
        anchors.centerIn: parent
        active: root.model.phase === "lobby"
        sourceComponent: QuizLobbyCard {
            objectName: "lobbyCard"
            model: root.model
            u: root.u
            NumberAnimation on scale { from: 0.94; to: 1; duration: 400; easing.type: Easing.OutBack }
            NumberAnimation on opacity { from: 0; to: 1; duration: 300 }
        }
    }

    // One view per question: a new id makes a new view, the reveal keeps it.
    Repeater {
        model: root.model.questionKeys
        QuizQuestionView {
            required property string modelData
            objectName: "questionView"
            width: root.width
            height: root.height
            model: root.model
            u: root.u
        }
    }

    Loader {
        objectName: "podiumLoader"
        anchors.fill: parent
        active: root.model.phase === "podium"
        sourceComponent: Item {
            NumberAnimation on opacity { from: 0; to: 1; duration: 300 }

            // Every burst is a new confetti view behind the podium.
            Repeater {
                model: root.model.confettiKeys
                QuizConfetti {
                    required property var modelData
                    objectName: "confetti"
                    width: root.width
                    height: root.height
                    emitMilliseconds: root.model.confettiMilliseconds
                }
            }
            QuizPodium {
                objectName: "podium"
                anchors.centerIn: parent
                model: root.model
                u: root.u
            }
        }
    }
}
