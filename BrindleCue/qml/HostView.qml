import QtQuick

// The tray panel. It fills in as the host's features land.
Rectangle {
    id: root
    objectName: "hostView"
    implicitWidth: 300
    implicitHeight: 420
    color: palette.window

    SystemPalette { id: palette }

    Text {
        objectName: "title"
        anchors { left: parent.left; top: parent.top; margins: 16 }
        text: "BrindleCue"
        font.bold: true
        color: palette.windowText
        textFormat: Text.PlainText
    }
}
