import QtQuick
import QtQuick.Controls.Basic
import BrindleCue

// The presenter's home page: the header with the pairing, the readiness checklist, the
// presentation and phones cards, the live features and the first scripts.
Flickable {
    id: pane
    objectName: "presenterHomePane"
    required property HostModel model
    required property HomePaneModel home

    contentWidth: width
    contentHeight: column.implicitHeight + 40 + 28
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

    Component.onCompleted: home.appear()

    Column {
        id: column
        x: 28
        y: 40
        width: pane.width - 56
        spacing: 18

        // ---- header ----
        Rectangle {
            id: hero
            objectName: "hero"
            width: column.width
            height: Math.max(titleColumn.implicitHeight, pairingArea.implicitHeight) + 48
            radius: 24
            clip: true
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.accentViolet }
                GradientStop { position: 1; color: Theme.accentPink }
            }
            Rectangle {
                width: Math.min(260, hero.height); height: width; radius: width / 2
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: 260
                anchors.verticalCenterOffset: -90
                color: Qt.rgba(1, 1, 1, 0.12)
            }
            Rectangle {
                width: Math.min(180, hero.height); height: width; radius: width / 2
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: -260
                anchors.verticalCenterOffset: 80
                color: Qt.rgba(Theme.accentGold.r, Theme.accentGold.g, Theme.accentGold.b, 0.25)
            }

            Column {
                id: titleColumn
                x: 24
                anchors.verticalCenter: parent.verticalCenter
                width: hero.width - 48 - pairingArea.width - 22
                spacing: 8
                Text {
                    text: "BRINDLECUE"
                    font.pixelSize: 13
                    font.weight: Font.Black
                    font.letterSpacing: 2
                    color: Qt.rgba(1, 1, 1, 0.75)
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "hostName"
                    width: parent.width
                    text: pane.home.hostName
                    font.pixelSize: 32
                    font.bold: true
                    color: "white"
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    textFormat: Text.PlainText
                }
                Row {
                    spacing: 8
                    Rectangle {
                        objectName: "statusDot"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 9; height: 9; radius: 4.5
                        color: pane.model.hasPhone ? Theme.green : Qt.rgba(1, 1, 1, 0.5)
                    }
                    Text {
                        objectName: "statusLine"
                        text: pane.home.statusText
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: Qt.rgba(1, 1, 1, 0.9)
                        textFormat: Text.PlainText
                    }
                }
            }

            Item {
                id: pairingArea
                anchors.right: parent.right
                anchors.rightMargin: 24
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: pane.model.isPairing ? codeBlock.implicitWidth : startButton.implicitWidth
                implicitHeight: pane.model.isPairing ? codeBlock.implicitHeight : startButton.implicitHeight
                width: implicitWidth
                height: implicitHeight

                Rectangle {
                    id: startButton
                    objectName: "startPairing"
                    visible: !pane.model.isPairing
                    anchors.right: parent.right
                    implicitWidth: startLabel.implicitWidth + 36
                    implicitHeight: startLabel.implicitHeight + 22
                    width: implicitWidth
                    height: implicitHeight
                    radius: height / 2
                    color: "white"
                    signal activated()
                    onActivated: pane.model.startPairing()
                    Text {
                        id: startLabel
                        anchors.centerIn: parent
                        text: Theme.glyph("plus.circle.fill") + " Parear novo iPhone"
                        font.pixelSize: 14
                        font.bold: true
                        color: Theme.accentViolet
                        textFormat: Text.PlainText
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: startButton.activated()
                    }
                }

                Column {
                    id: codeBlock
                    objectName: "codeBlock"
                    visible: pane.model.isPairing
                    anchors.right: parent.right
                    spacing: 8
                    Text {
                        anchors.right: parent.right
                        text: "Digite no iPhone"
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: Qt.rgba(1, 1, 1, 0.8)
                        textFormat: Text.PlainText
                    }
                    Row {
                        anchors.right: parent.right
                        spacing: 6
                        Repeater {
                            model: pane.model.pairingCode.split("")
                            delegate: Rectangle {
                                required property string modelData
                                width: 42; height: 54; radius: 10
                                color: Qt.rgba(1, 1, 1, 0.18)
                                Text {
                                    objectName: "codeBox"
                                    anchors.centerIn: parent
                                    text: parent.modelData
                                    font.pixelSize: 30
                                    font.bold: true
                                    color: "white"
                                    textFormat: Text.PlainText
                                }
                            }
                        }
                    }
                    PairingQRView {
                        objectName: "homePairingQR"
                        anchors.right: parent.right
                        url: pane.model.pairingURL
                        size: 96
                        captionColor: Qt.rgba(1, 1, 1, 0.8)
                    }
                    Button {
                        objectName: "cancelPairing"
                        anchors.right: parent.right
                        flat: true
                        text: "Cancelar"
                        font.pixelSize: 12
                        palette.buttonText: Qt.rgba(1, 1, 1, 0.8)
                        palette.windowText: Qt.rgba(1, 1, 1, 0.8)
                        onClicked: pane.model.cancelPairing()
                    }
                }
            }
        }

        // ---- cards row ----
        Row {
            id: cardsRow
            width: column.width
            spacing: 16
            readonly property real half: (width - spacing) / 2

            Rectangle {
                id: readiness
                objectName: "readinessCard"
                width: cardsRow.half
                height: readinessColumn.implicitHeight + 36
                radius: 18
                color: Theme.tileFill
                border.color: Theme.tileStroke

                Column {
                    id: readinessColumn
                    x: 18; y: 18
                    width: parent.width - 36
                    spacing: 14
                    Item {
                        width: parent.width
                        height: 24
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Pronto para apresentar?"
                            font.pixelSize: 15
                            font.bold: true
                            color: Theme.onDark
                            textFormat: Text.PlainText
                        }
                        Rectangle {
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: badge.implicitWidth + 18
                            height: badge.implicitHeight + 8
                            radius: height / 2
                            color: pane.home.readyCount === 4 ? Qt.rgba(0.2, 0.78, 0.35, 0.25) : Qt.rgba(1, 0.58, 0, 0.22)
                            Text {
                                id: badge
                                objectName: "readinessBadge"
                                anchors.centerIn: parent
                                text: pane.home.readinessBadge
                                font.pixelSize: 11
                                font.weight: Font.Black
                                color: pane.home.readyCount === 4 ? Theme.green : Theme.orange
                                textFormat: Text.PlainText
                            }
                        }
                    }
                    Repeater {
                        model: pane.home.readinessRows
                        delegate: Item {
                            id: checkRow
                            required property int index
                            required property var modelData
                            objectName: "readinessRow"
                            property bool ready: modelData.ready
                            width: readinessColumn.width
                            height: Math.max(32, texts.implicitHeight)

                            Rectangle {
                                id: iconSquare
                                anchors.verticalCenter: parent.verticalCenter
                                width: 32; height: 32; radius: 9
                                color: checkRow.ready ? Theme.accentViolet : Qt.rgba(1, 1, 1, 0.12)
                                gradient: checkRow.ready ? readyGradient : null
                                Gradient {
                                    id: readyGradient
                                    orientation: Gradient.Horizontal
                                    GradientStop { position: 0; color: Theme.accentViolet }
                                    GradientStop { position: 1; color: Theme.accentPink }
                                }
                                Text {
                                    anchors.centerIn: parent
                                    text: Theme.glyph(checkRow.modelData.symbol)
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                    color: "white"
                                    textFormat: Text.PlainText
                                }
                            }
                            Column {
                                id: texts
                                anchors.left: iconSquare.right
                                anchors.leftMargin: 12
                                anchors.right: status.left
                                anchors.rightMargin: 6
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 2
                                Text {
                                    objectName: "rowTitle"
                                    text: checkRow.modelData.title
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                    color: Theme.onDark
                                    textFormat: Text.PlainText
                                }
                                Text {
                                    objectName: "rowSubtitle"
                                    width: parent.width
                                    text: checkRow.modelData.subtitle
                                    font.pixelSize: 11
                                    color: Theme.onDarkSecondary
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    textFormat: Text.PlainText
                                }
                            }
                            Item {
                                id: status
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                width: checkRow.ready || action.visible === false ? 22 : action.implicitWidth
                                height: 28
                                Text {
                                    objectName: "readyMark"
                                    visible: checkRow.ready
                                    anchors.centerIn: parent
                                    text: Theme.glyph("checkmark.circle.fill")
                                    font.pixelSize: 18
                                    color: Theme.green
                                    textFormat: Text.PlainText
                                }
                                Button {
                                    id: action
                                    objectName: "rowAction"
                                    visible: !checkRow.ready && checkRow.modelData.actionTitle.length > 0
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: checkRow.modelData.actionTitle
                                    font.pixelSize: 11
                                    padding: 4
                                    leftPadding: 10
                                    rightPadding: 10
                                    palette.button: Theme.accentViolet
                                    palette.buttonText: "white"
                                    onClicked: pane.home.runReadinessAction(checkRow.index)
                                }
                                Text {
                                    objectName: "warningMark"
                                    visible: !checkRow.ready && !action.visible
                                    anchors.centerIn: parent
                                    text: Theme.glyph("exclamationmark.circle.fill")
                                    font.pixelSize: 18
                                    font.bold: true
                                    color: Theme.orange
                                    textFormat: Text.PlainText
                                }
                            }
                        }
                    }
                }
            }

            Column {
                width: cardsRow.half
                spacing: 16

                // The presentation card.
                Rectangle {
                    objectName: "deckCard"
                    width: parent.width
                    height: deckColumn.implicitHeight + 36
                    radius: 18
                    color: Theme.tileFill
                    border.color: Theme.tileStroke
                    Column {
                        id: deckColumn
                        x: 18; y: 18
                        width: parent.width - 36
                        spacing: 12
                        Text {
                            text: Theme.glyph("play.rectangle.on.rectangle.fill") + " Apresentação"
                            font.pixelSize: 13
                            font.bold: true
                            color: Theme.accentGold
                            textFormat: Text.PlainText
                        }
                        Row {
                            width: parent.width
                            spacing: 12
                            Rectangle {
                                width: 46; height: 46; radius: 12
                                color: Qt.rgba(1, 1, 1, 0.1)
                                Text {
                                    objectName: "deckIcon"
                                    property string symbol: pane.home.deckSymbol
                                    anchors.centerIn: parent
                                    text: Theme.glyph(symbol)
                                    font.pixelSize: 22
                                    color: "white"
                                    textFormat: Text.PlainText
                                }
                            }
                            Column {
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - 58
                                spacing: 2
                                Text {
                                    objectName: "deckName"
                                    width: parent.width
                                    text: pane.home.deckName
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                    color: Theme.onDark
                                    elide: Text.ElideMiddle
                                    maximumLineCount: 1
                                    textFormat: Text.PlainText
                                }
                                Text {
                                    objectName: "deckKind"
                                    text: pane.home.deckKind
                                    font.pixelSize: 11
                                    color: Theme.onDarkSecondary
                                    textFormat: Text.PlainText
                                }
                            }
                        }
                        Row {
                            spacing: 8
                            Button {
                                objectName: "chooseDeck"
                                text: Theme.glyph("folder") + " Escolher…"
                                font.pixelSize: 11
                                onClicked: pane.model.chooseDeck()
                            }
                            Button {
                                objectName: "clearDeck"
                                visible: pane.home.hasDeck
                                text: Theme.glyph("xmark") + " Remover"
                                font.pixelSize: 11
                                onClicked: pane.model.clearDeck()
                            }
                        }
                    }
                }

                // The phones card.
                Rectangle {
                    objectName: "devicesCard"
                    width: parent.width
                    height: devicesColumn.implicitHeight + 36
                    radius: 18
                    color: Theme.tileFill
                    border.color: Theme.tileStroke
                    Column {
                        id: devicesColumn
                        x: 18; y: 18
                        width: parent.width - 36
                        spacing: 10
                        Text {
                            text: Theme.glyph("iphone.gen3") + " iPhones"
                            font.pixelSize: 13
                            font.bold: true
                            color: Theme.green
                            textFormat: Text.PlainText
                        }
                        Repeater {
                            model: pane.home.peers
                            delegate: Item {
                                required property string name
                                required property bool connected
                                objectName: "peerRow"
                                width: devicesColumn.width
                                height: 20
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 8; height: 8; radius: 4
                                    color: parent.connected ? Theme.green : Qt.rgba(1, 1, 1, 0.25)
                                }
                                Text {
                                    objectName: "peerName"
                                    x: 16
                                    width: parent.width - 130
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: parent.name
                                    font.pixelSize: 13
                                    font.weight: Font.Medium
                                    color: Theme.onDark
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    textFormat: Text.PlainText
                                }
                                Text {
                                    objectName: "peerState"
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: parent.connected ? "Conectado agora" : "Pareado"
                                    font.pixelSize: 11
                                    color: Theme.onDarkSecondary
                                    textFormat: Text.PlainText
                                }
                            }
                        }
                        Button {
                            objectName: "manageDevices"
                            visible: pane.home.peers.count > 0
                            flat: true
                            text: "Gerenciar"
                            font.pixelSize: 12
                            palette.buttonText: Theme.accentViolet
                            palette.windowText: Theme.accentViolet
                            onClicked: pane.home.manageDevices()
                        }
                        Text {
                            objectName: "noPeersHint"
                            visible: pane.home.peers.count === 0
                            width: parent.width
                            text: "Nenhum iPhone pareado. Toque em Parear novo iPhone e digite o código no app."
                            font.pixelSize: 12
                            color: Theme.onDarkSecondary
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                        }
                        Rectangle {
                            width: parent.width
                            height: 1
                            color: Qt.rgba(1, 1, 1, 0.4 * 0.3)
                        }
                        Row {
                            spacing: 8
                            Switch {
                                id: loginSwitch
                                objectName: "loginItemSwitch"
                                checked: pane.home.loginItemEnabled
                                onToggled: {
                                    pane.home.setLoginItem(checked)
                                    // The system's state, not the click, decides what shows.
                                    checked = Qt.binding(() => pane.home.loginItemEnabled)
                                }
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Abrir ao iniciar o Mac"
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                color: Theme.onDark
                                textFormat: Text.PlainText
                            }
                        }
                    }
                }
            }
        }

        // ---- live features ----
        SectionTitle { title: "Recursos ao vivo" }
        Grid {
            id: liveGrid
            objectName: "liveFeatures"
            width: column.width
            columns: Math.max(1, Math.floor((width + 12) / (170 + 12)))
            spacing: 12
            readonly property real tileWidth: (width - (columns - 1) * spacing) / columns

            Repeater {
                model: [
                    { symbol: "magnifyingglass", colour: Theme.mint, title: "Lupa",
                      text: "Pince a imagem no iPhone e o Mac amplia o mesmo ponto." },
                    { symbol: "video.fill", colour: Theme.pink, title: "Câmera do iPhone",
                      text: "Mostre um objeto ou papel num canto do slide." },
                    { symbol: "captions.bubble.fill", colour: Theme.teal, title: "Legendas ao vivo",
                      text: "Sua fala vira legenda na parte de baixo da tela." },
                    { symbol: "person.3.fill", colour: Theme.yellow, title: "Plateia",
                      text: "Perguntas e votações pelo celular, com um QR code na tela." }
                ]
                delegate: Rectangle {
                    id: liveTile
                    required property int index
                    required property var modelData
                    objectName: "liveTile"
                    width: liveGrid.tileWidth
                    height: Math.max(132, liveColumn.implicitHeight + 28 + 8 + foot.height)
                    radius: 18
                    color: Theme.tileFill
                    border.color: Theme.tileStroke
                    Column {
                        id: liveColumn
                        x: 14; y: 14
                        width: parent.width - 28
                        spacing: 8
                        Row {
                            spacing: 8
                            Rectangle {
                                width: 28; height: 28; radius: 8
                                color: liveTile.modelData.colour
                                Text {
                                    anchors.centerIn: parent
                                    text: Theme.glyph(liveTile.modelData.symbol)
                                    font.pixelSize: 13
                                    font.bold: true
                                    color: "white"
                                    textFormat: Text.PlainText
                                }
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: liveTile.modelData.title
                                font.pixelSize: 13
                                font.bold: true
                                color: Theme.onDark
                                textFormat: Text.PlainText
                            }
                        }
                        Text {
                            width: parent.width
                            text: liveTile.modelData.text
                            font.pixelSize: 11
                            color: Theme.onDarkSecondary
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                        }
                    }
                    Item {
                        id: foot
                        x: 14
                        width: parent.width - 28
                        height: liveTile.index === 3 ? qrButton.implicitHeight : footLine.implicitHeight
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 14
                        Text {
                            id: footLine
                            visible: liveTile.index !== 3
                            text: "No iPhone, durante a apresentação"
                            font.pixelSize: 10
                            font.weight: Font.DemiBold
                            color: Theme.onDarkTertiary
                            textFormat: Text.PlainText
                        }
                        Button {
                            id: qrButton
                            objectName: "testQR"
                            visible: liveTile.index === 3
                            text: Theme.glyph(pane.home.testQRSymbol) + " " + pane.home.testQRTitle
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            onClicked: pane.home.toggleTestQR()
                        }
                    }
                }
            }
        }

        // ---- scripts ----
        SectionTitle { title: "Roteiros" }
        Grid {
            id: scriptGrid
            objectName: "homeScripts"
            width: column.width
            columns: Math.max(1, Math.floor((width + 10) / (190 + 10)))
            spacing: 10
            readonly property real tileWidth: (width - (columns - 1) * spacing) / columns

            Repeater {
                model: pane.home.scriptTiles
                delegate: HomeTile {
                    required property string scriptId
                    objectName: "homeScriptTile"
                    width: scriptGrid.tileWidth
                    symbol: "doc.text.fill"
                    tint: Theme.accentGold
                    onActivated: pane.home.scriptActions.open(scriptId)
                }
            }
            HomeTile {
                objectName: "homeImportTile"
                width: scriptGrid.tileWidth
                symbol: "square.and.arrow.down"
                title: "Importar do Keynote"
                subtitle: "Cria um roteiro"
                tint: Theme.orange
                onActivated: pane.home.scriptActions.importFromKeynote()
            }
            HomeTile {
                objectName: "homeNewScriptTile"
                width: scriptGrid.tileWidth
                symbol: "plus"
                title: "Novo roteiro"
                subtitle: ""
                tint: Theme.onDarkSecondary
                onActivated: pane.home.scriptActions.newScript()
            }
        }
    }
}
