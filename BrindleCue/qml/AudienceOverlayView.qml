import QtQuick
import BrindleCue

// What the room sees of the audience features: a dimmed backdrop behind the QR card, the poll
// card at the right, the chosen question at the bottom. Laid out for 1920 × 1080 and scaled by
// the unit u. Cards come and go with the hub's spring: a card that leaves keeps its content.
Item {
    id: root
    required property QtObject model

    readonly property real u: Math.max(0.5, Math.min(width / 1920, height / 1080))

    component Spring: NumberAnimation {
        duration: root.model.cardDuration
        easing: root.model.cardEasing
    }

    Rectangle {
        id: backdrop
        objectName: "backdrop"
        readonly property bool overlayShape: true
        property real progress: root.model.showQR ? 1 : 0
        Behavior on progress {
            enabled: root.model.animated && root.model.cardDuration > 0
            Spring {}
        }
        anchors.fill: parent
        color: "black"
        opacity: 0.45 * Math.max(0, Math.min(1, progress))
        visible: progress > 0
    }

    PollCard {
        id: pollCard
        objectName: "pollCard"
        readonly property bool overlayShape: true
        property real progress: root.model.showPoll ? 1 : 0
        Behavior on progress {
            enabled: root.model.animated && root.model.cardDuration > 0
            Spring {}
        }
        // Lifted to clear the question banner at the bottom.
        property real lift: root.model.hasQuestion ? 260 * root.u : 0
        Behavior on lift {
            enabled: root.model.animated && root.model.cardDuration > 0
            Spring {}
        }
        u: root.u
        model: root.model
        width: Math.min(0.45 * root.width, 640 * root.u)
        height: implicitHeight
        x: root.width - 56 * root.u - width + (1 - progress) * 40 * root.u
        y: (root.height - lift - height) / 2
        scale: 0.92 + 0.08 * progress
        opacity: Math.max(0, Math.min(1, progress))
        visible: progress > 0
    }

    Repeater {
        // Two places, so a new question comes in while the one it replaces leaves.
        model: [root.model.slot0, root.model.slot1]

        QuestionBanner {
            id: banner
            objectName: "questionBanner"
            required property QtObject modelData
            readonly property bool overlayShape: true
            property real progress: modelData.shown ? 1 : 0
            Behavior on progress {
                enabled: root.model.animated && root.model.cardDuration > 0
                Spring {}
            }
            question: modelData
            model: root.model
            u: root.u
            width: Math.min(root.width - 80 * root.u, 1500 * root.u)
            height: implicitHeight
            x: (root.width - width) / 2
            y: root.height - 64 * root.u - height + (1 - progress) * 60 * root.u
            opacity: Math.max(0, Math.min(1, progress))
            visible: progress > 0
        }
    }

    QRCard {
        id: qrCard
        objectName: "qrCard"
        readonly property bool overlayShape: true
        property real progress: root.model.showQR ? 1 : 0
        Behavior on progress {
            enabled: root.model.animated && root.model.cardDuration > 0
            Spring {}
        }
        u: root.u
        url: root.model.url
        hasPicture: root.model.hasQRPicture
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        scale: 0.88 + 0.12 * progress
        opacity: Math.max(0, Math.min(1, progress))
        visible: progress > 0
    }
}
