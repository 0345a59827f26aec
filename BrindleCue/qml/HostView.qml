import QtQuick
import QtQuick.Controls.Basic
import BrindleCue

// The tray panel: connection status, last command, missing permissions, update link, pairing,
// last error, the presentation chosen, settings, About and Quit. All state comes from the model.
Rectangle {
    id: root
    objectName: "hostView"
    required property HostModel model
    required property int maxHeight

    implicitWidth: Theme.panelWidth
    implicitHeight: Math.min(maxHeight, column.implicitHeight + 2 * Theme.padding)
    color: Theme.background

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Theme.padding
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: column
            x: Theme.padding
            y: Theme.padding
            width: Theme.panelWidth - 2 * Theme.padding
            spacing: Theme.spacing

            // 1. Header
            Row {
                spacing: 10
                Rectangle {
                    width: 38; height: 38; radius: 10
                    anchors.verticalCenter: parent.verticalCenter
                    gradient: Gradient {
                        orientation: Gradient.Vertical
                        GradientStop { position: 0; color: Theme.blue }
                        GradientStop { position: 1; color: Theme.purple }
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 11; height: 20; radius: 3
                        color: "transparent"; border.color: "white"; border.width: 2
                    }
                }
                Column {
                    spacing: 2
                    width: column.width - 48
                    Text {
                        objectName: "appName"
                        text: "Pocket Steer"
                        font.pointSize: Theme.headline
                        font.weight: Font.DemiBold
                        color: Theme.primary
                        textFormat: Text.PlainText
                    }
                    Text {
                        objectName: "subtitle"
                        text: "Passador de slides"
                        font.pointSize: Theme.caption2
                        color: Theme.secondary
                        textFormat: Text.PlainText
                    }
                    Row {
                        spacing: 5
                        Rectangle {
                            objectName: "statusDot"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 7; height: 7; radius: 3.5
                            color: root.model.hasPhone ? Theme.green : Theme.secondary
                        }
                        Text {
                            objectName: "status"
                            width: column.width - 60
                            text: root.model.status
                            font.pointSize: Theme.caption
                            color: Theme.secondary
                            maximumLineCount: 2
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                        }
                    }
                }
            }

            // 2. Last command
            Text {
                objectName: "lastCommand"
                visible: root.model.hasLastCommand
                width: column.width
                text: "Último comando recebido: " + root.model.lastCommand
                font.pointSize: Theme.caption
                color: root.model.trusted ? Theme.secondary : Theme.red
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }

            // 3. Setup card
            Card {
                objectName: "setupCard"
                visible: !(root.model.trusted && root.model.canCaptureScreen)
                width: column.width
                Text {
                    text: "Configuração"
                    font.pointSize: Theme.caption
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                    textFormat: Text.PlainText
                }
                PermissionRow {
                    objectName: "accessibilityRow"
                    width: parent.width
                    granted: root.model.trusted
                    title: "Controle do Mac (Acessibilidade)"
                    explanation: "Toque em “Conceder acesso” e ative este app em Ajustes → Privacidade e Segurança → Acessibilidade. O botão limpa a permissão antiga: cada versão nova do app pede a permissão outra vez."
                    buttonTitle: "Conceder acesso"
                    onRequested: root.model.requestAccessibility()
                }
                PermissionRow {
                    objectName: "screenRecordingRow"
                    width: parent.width
                    granted: root.model.canCaptureScreen
                    title: "Ver a tela no iPhone (Gravação de Tela)"
                    explanation: "Opcional: só serve para ver a tela do Mac no iPhone."
                    buttonTitle: "Permitir gravação de tela"
                    onRequested: root.model.requestScreenRecording()
                }
            }

            // 4. Update link
            AbstractButton {
                id: updateButton
                objectName: "updateButton"
                visible: root.model.hasUpdate
                width: column.width
                implicitHeight: updateText.implicitHeight
                text: "⬇ Nova versão " + root.model.updateVersion + " disponível — baixar"
                onClicked: root.model.openUpdate()
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                contentItem: Text {
                    id: updateText
                    objectName: "updateLink"
                    text: updateButton.text
                    font.pointSize: Theme.subheadline
                    color: Theme.blue
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
            }

            // 5. Pairing
            Card {
                objectName: "pairingCard"
                visible: root.model.isPairing
                width: column.width
                Text {
                    objectName: "pairingPrompt"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Digite este código no iPhone"
                    font.pointSize: Theme.caption
                    color: Theme.secondary
                    textFormat: Text.PlainText
                }
                Row {
                    objectName: "codeDigits"
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 6
                    Repeater {
                        model: root.model.pairingCode.split("")
                        delegate: Rectangle {
                            required property string modelData
                            width: 34; height: 44; radius: 9
                            color: Theme.digitFill
                            Text {
                                objectName: "codeDigit"
                                anchors.centerIn: parent
                                text: parent.modelData
                                font.pixelSize: 26
                                font.bold: true
                                color: Theme.primary
                                textFormat: Text.PlainText
                            }
                        }
                    }
                }
                PairingQRView {
                    objectName: "pairingQR"
                    anchors.horizontalCenter: parent.horizontalCenter
                    url: root.model.pairingURL
                    size: 120
                    captionColor: Theme.secondary
                }
                Button {
                    objectName: "cancelPairing"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Cancelar"
                    font.pointSize: Theme.caption
                    onClicked: root.model.cancelPairing()
                }
            }
            Button {
                objectName: "startPairing"
                visible: !root.model.isPairing
                width: column.width
                height: 36
                text: "⊕ Parear novo iPhone"
                highlighted: true
                onClicked: root.model.startPairing()
            }

            // 6. Last error
            Text {
                objectName: "lastError"
                visible: root.model.hasLastError
                width: column.width
                text: root.model.lastError
                font.pointSize: Theme.caption
                color: Theme.red
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }

            // 7. Presentation
            Card {
                objectName: "deckCard"
                width: column.width
                Text {
                    text: "Apresentação"
                    font.pointSize: Theme.caption
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                    textFormat: Text.PlainText
                }
                Row {
                    width: parent.width
                    spacing: 6
                    Text {
                        text: root.model.hasDeck ? "▤" : "✦"
                        color: Theme.secondary
                        textFormat: Text.PlainText
                    }
                    Text {
                        objectName: "deckName"
                        width: parent.width - (clearDeck.visible ? 48 : 24)
                        text: root.model.hasDeck ? root.model.deckFileName : "A que estiver aberta no Keynote ou PowerPoint"
                        font.pointSize: Theme.caption
                        color: root.model.hasDeck ? Theme.primary : Theme.secondary
                        elide: root.model.hasDeck ? Text.ElideMiddle : Text.ElideNone
                        wrapMode: root.model.hasDeck ? Text.NoWrap : Text.Wrap
                        maximumLineCount: root.model.hasDeck ? 1 : 3
                        textFormat: Text.PlainText
                    }
                    ToolButton {
                        id: clearDeck
                        objectName: "clearDeck"
                        visible: root.model.hasDeck
                        text: "✕"
                        width: 18; height: 18
                        ToolTip.visible: hovered
                        ToolTip.text: "Usar a apresentação aberta no Keynote ou PowerPoint"
                        onClicked: root.model.clearDeck()
                    }
                }
                Button {
                    objectName: "chooseDeck"
                    text: "Escolher apresentação…"
                    font.pointSize: Theme.caption
                    onClicked: root.model.chooseDeck()
                }
            }

            // 8. Settings row
            Rectangle {
                objectName: "settingsRow"
                width: column.width
                height: settingsContent.implicitHeight + 20
                radius: Theme.cardRadius
                color: Theme.cardFill
                border.color: Theme.settingsStroke
                border.width: 1
                Row {
                    id: settingsContent
                    x: 10; y: 10
                    width: parent.width - 20
                    spacing: 10
                    Rectangle {
                        width: 30; height: 30; radius: 8
                        anchors.verticalCenter: parent.verticalCenter
                        gradient: Gradient {
                            GradientStop { position: 0; color: Qt.lighter(Theme.gray, 1.2) }
                            GradientStop { position: 1; color: Theme.gray }
                        }
                        Text { anchors.centerIn: parent; text: "⚙"; color: "white"; font.pixelSize: 15; textFormat: Text.PlainText }
                    }
                    Column {
                        width: parent.width - 60
                        spacing: 1
                        Text {
                            text: "Configurações"
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: Theme.primary
                            textFormat: Text.PlainText
                        }
                        Text {
                            width: parent.width
                            text: "Roteiros de apresentação, iPhones pareados, permissões e mais"
                            font.pointSize: Theme.caption2
                            color: Theme.secondary
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "›"
                        color: Theme.tertiary
                        font.weight: Font.DemiBold
                        textFormat: Text.PlainText
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.model.openSettings()
                }
            }

            // 9. Divider
            Rectangle { width: column.width; height: 1; color: Theme.cardStroke }

            // 10. Footer
            Item {
                width: column.width
                height: about.implicitHeight
                Button {
                    id: about
                    objectName: "about"
                    anchors.left: parent.left
                    text: "Sobre"
                    flat: true
                    onClicked: root.model.showAbout()
                }
                Button {
                    objectName: "quit"
                    anchors.right: parent.right
                    text: "Sair"
                    flat: true
                    onClicked: root.model.quit()
                }
            }
        }
    }
}
