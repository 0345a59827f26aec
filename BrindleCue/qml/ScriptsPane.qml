import QtQuick
import BrindleCue

// Every visible script as a tile, then the tiles that make a new script or import one.
PaneScroll {
    id: page
    objectName: "scriptsPane"
    required property ScriptTileModel tiles
    required property ScriptActions actions
    /// Why the scripts are not on disk; empty while they are.
    required property string saveError
    title: "Roteiros"

    SaveErrorBanner {
        width: parent.width
        text: page.saveError
    }

    Text {
        width: parent.width
        text: "Os roteiros aparecem automaticamente no iPhone, na tela de Apresentação → Roteiro."
        font.pixelSize: 13
        color: Theme.onDarkSecondary
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
    Grid {
        id: grid
        width: parent.width
        columns: Math.max(1, Math.floor((width + 10) / (220 + 10)))
        spacing: 10
        readonly property real tileWidth: (width - (columns - 1) * spacing) / columns

        Repeater {
            model: page.tiles
            delegate: HomeTile {
                required property string scriptId
                objectName: "scriptTile"
                width: grid.tileWidth
                symbol: "doc.text.fill"
                tint: Theme.orange
                onActivated: page.actions.open(scriptId)
            }
        }
        HomeTile {
            objectName: "newScriptTile"
            width: grid.tileWidth
            symbol: "plus"
            title: "Novo roteiro"
            subtitle: ""
            tint: Theme.onDarkSecondary
            onActivated: page.actions.newScript()
        }
        HomeTile {
            objectName: "importTile"
            width: grid.tileWidth
            symbol: "square.and.arrow.down"
            title: "Importar do Keynote"
            subtitle: "Título e notas de cada slide"
            tint: Theme.blue
            onActivated: page.actions.importFromKeynote()
        }
    }
}
