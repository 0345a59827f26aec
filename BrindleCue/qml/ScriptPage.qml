import QtQuick
import QtQuick.Controls.Basic
import BrindleCue

// One script in the editor, with the way back and the delete button.
Item {
    id: page
    objectName: "scriptPage"
    required property ScriptDetailModel editor
    required property SettingsNav nav
    required property ScriptActions actions
    /// Why the scripts are not on disk; empty while they are.
    required property string saveError

    Column {
        x: 26
        y: 34
        width: page.width - 52
        height: page.height - 54
        spacing: 8

        Item {
            width: parent.width
            height: 30
            Button {
                objectName: "backToScripts"
                anchors.left: parent.left
                flat: true
                text: "‹ Roteiros"
                palette.buttonText: Theme.onDark
                palette.windowText: Theme.onDark
                onClicked: page.nav.show("scripts")
            }
            Button {
                objectName: "deleteScript"
                anchors.right: parent.right
                flat: true
                text: "⌫ Apagar roteiro"
                palette.buttonText: Theme.red
                palette.windowText: Theme.red
                onClicked: page.actions.deleteScript(page.nav.scriptId)
            }
        }
        SaveErrorBanner {
            id: saveErrorBanner
            width: parent.width
            text: page.saveError
        }
        // The editor keeps the system's light controls: it sits on the system's window colour.
        Rectangle {
            width: parent.width
            height: parent.height - 38 - (saveErrorBanner.visible ? saveErrorBanner.height + 8 : 0)
            radius: 14
            color: Theme.background
            ScriptDetail {
                anchors.fill: parent
                model: page.editor
            }
        }
    }
}
