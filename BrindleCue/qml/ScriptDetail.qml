import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import BrindleCue

// The editor of one presentation script: its name, its slides and the selected slide's fields.
// Every edit goes straight to the model, which stores it.
Item {
    id: root
    objectName: "scriptDetail"
    required property ScriptDetailModel model
    implicitWidth: 760
    implicitHeight: 520

    SystemPalette { id: palette }

    // A button of the row under the slide list: as wide as its label needs, narrower (down to
    // its padding) when the row has less room, with the label then ending in an ellipsis.
    component RowButton: Button {
        id: rowButton
        Layout.fillWidth: true
        // Whole pixels: the layout rounds widths down, and a label a fraction short is cut.
        Layout.preferredWidth: Math.ceil(implicitContentWidth) + leftPadding + rightPadding
        Layout.maximumWidth: Layout.preferredWidth
        Layout.minimumWidth: leftPadding + rightPadding
        leftPadding: 6
        rightPadding: 6
        contentItem: Label {
            text: rowButton.text
            font: rowButton.font
            color: rowButton.palette.buttonText
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        TextField {
            objectName: "nameField"
            Layout.fillWidth: true
            placeholderText: qsTr("Nome da apresentação")
            text: root.model.name
            font.pixelSize: 22
            font.bold: true
            background: null
            onTextEdited: root.model.name = text
        }

        SplitView {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "slidePane"
                SplitView.minimumWidth: 260
                SplitView.preferredWidth: 300
                spacing: 6

                ListView {
                    id: slideList
                    objectName: "slideList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    focus: true
                    model: root.model.slides
                    // The list's delete action removes the row under the keyboard focus.
                    Keys.onDeletePressed: if (currentIndex >= 0) root.model.deleteSlides([currentIndex])

                    delegate: ItemDelegate {
                        id: row
                        required property int index
                        required property string slideId
                        required property int position
                        required property string title
                        required property string minutesText
                        required property bool hidden
                        objectName: "slideRow" + index
                        width: ListView.view.width
                        highlighted: slideId === root.model.selectedSlide
                        onClicked: {
                            slideList.currentIndex = index
                            root.model.selectedSlide = slideId
                        }

                        // Dragging a row drops it before the row under the pointer.
                        DragHandler {
                            id: drag
                            target: null
                            yAxis.enabled: true
                            xAxis.enabled: false
                            onActiveChanged: {
                                if (active) return
                                const point = row.mapToItem(slideList.contentItem, drag.centroid.position.x, drag.centroid.position.y)
                                let to = slideList.indexAt(point.x, point.y)
                                if (to < 0) to = slideList.count
                                else if (to > row.index) to += 1
                                if (to !== row.index && to !== row.index + 1) root.model.moveSlides([row.index], to)
                            }
                        }

                        contentItem: RowLayout {
                            Text {
                                Layout.preferredWidth: 26
                                horizontalAlignment: Text.AlignHCenter
                                text: row.position
                                font.bold: true
                                color: palette.placeholderText
                                textFormat: Text.PlainText
                            }
                            Text {
                                objectName: "slideTitle"
                                Layout.fillWidth: true
                                text: row.title.length > 0 ? row.title : qsTr("Sem título")
                                font.strikeout: row.hidden
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: palette.text
                                textFormat: Text.PlainText
                            }
                            Text {
                                objectName: "slideMinutes"
                                visible: row.minutesText.length > 0
                                text: row.minutesText
                                font.pixelSize: 11
                                color: palette.placeholderText
                                textFormat: Text.PlainText
                            }
                            // Hidden from the presenter's own sequence: an eye, struck through.
                            Text {
                                objectName: "slideHiddenMark"
                                visible: row.hidden
                                text: "\u{1F441}"
                                font.strikeout: true
                                color: palette.placeholderText
                                textFormat: Text.PlainText
                            }
                        }
                    }
                }

                // The row fits its pane down to the pane's least width: the "−" button is a square
                // at the right edge, and the two text buttons give up width before anything
                // passes the edge, their labels cut short with an ellipsis.
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 6
                    Layout.rightMargin: 6
                    Layout.bottomMargin: 6
                    RowButton {
                        objectName: "addSlideButton"
                        text: "+ " + qsTr("Adicionar slide")
                        onClicked: root.model.addSlide()
                    }
                    RowButton {
                        objectName: "pasteButton"
                        text: qsTr("Colar texto")
                        onClicked: root.model.openPaste()
                    }
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "removeSlideButton"
                        Layout.preferredWidth: implicitHeight
                        text: "\u2212"
                        enabled: root.model.canRemove
                        onClicked: root.model.removeSlide()
                    }
                }
            }

            Item {
                SplitView.minimumWidth: 320
                SplitView.fillWidth: true

                ColumnLayout {
                    objectName: "slideEditor"
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 8
                    visible: root.model.hasSelectedSlide

                    TextField {
                        objectName: "titleField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("Título do slide")
                        text: root.model.selectedTitle
                        onTextEdited: root.model.selectedTitle = text
                    }
                    Label {
                        text: qsTr("Texto para ler")
                        font.pixelSize: 11
                        color: palette.placeholderText
                    }
                    ScrollView {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        TextArea {
                            objectName: "textEditor"
                            text: root.model.selectedText
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            font.pixelSize: 14
                            background: Rectangle {
                                color: "transparent"
                                border.color: Qt.rgba(0.5, 0.5, 0.5, 0.3)
                                border.width: 1
                            }
                            onTextChanged: if (text !== root.model.selectedText) root.model.selectedText = text
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        SpinBox {
                            objectName: "minutesStepper"
                            // Half-minutes: the stepper counts whole steps of 0.5 minutes.
                            from: 0
                            to: 120
                            value: Math.round(root.model.selectedMinutes * 2)
                            // A step by the user replaces the binding: store it, then bind again,
                            // so another slide's minutes and the model's limits show.
                            onValueModified: {
                                root.model.selectedMinutes = value / 2
                                value = Qt.binding(() => Math.round(root.model.selectedMinutes * 2))
                            }
                        }
                        Label {
                            objectName: "timeLabel"
                            text: root.model.timeLabel
                        }
                        Item { Layout.fillWidth: true }
                        Switch {
                            objectName: "hiddenToggle"
                            text: qsTr("Ocultar da minha sequência")
                            checked: root.model.selectedHidden
                            onToggled: {
                                root.model.selectedHidden = checked
                                checked = Qt.binding(() => root.model.selectedHidden)
                            }
                        }
                    }
                }

                Text {
                    objectName: "noSlidePlaceholder"
                    anchors.fill: parent
                    visible: !root.model.hasSelectedSlide
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Escolha um slide para editar o texto.")
                    color: palette.placeholderText
                }
            }
        }
    }

    Popup {
        id: pasteSheet
        objectName: "pasteSheet"
        anchors.centerIn: parent
        modal: true
        focus: true
        visible: root.model.pasting
        closePolicy: Popup.CloseOnEscape
        onClosed: root.model.cancelPaste()
        padding: 16

        // "Adicionar" is the sheet's default action: Return (or Enter) anywhere in the sheet but
        // in the text editor, which keeps Return for its line breaks.
        function accept() {
            if (addPastedButton.enabled) root.model.addPasted()
        }

        ColumnLayout {
            spacing: 10
            focus: true
            Keys.onReturnPressed: pasteSheet.accept()
            Keys.onEnterPressed: pasteSheet.accept()
            Label {
                text: qsTr("Colar texto")
                font.bold: true
            }
            Label {
                Layout.maximumWidth: 520
                wrapMode: Text.WordWrap
                text: qsTr("Separe os slides com uma linha “---” ou comece cada um com “# Título”. Sem isso, uma linha em branco separa os slides.")
                font.pixelSize: 11
                color: palette.placeholderText
            }
            ScrollView {
                Layout.preferredWidth: 520
                Layout.preferredHeight: 280
                TextArea {
                    objectName: "pasteEditor"
                    text: root.model.pasteText
                    textFormat: TextEdit.PlainText
                    background: Rectangle {
                        color: "transparent"
                        border.color: Qt.rgba(0.5, 0.5, 0.5, 0.3)
                        border.width: 1
                    }
                    onTextChanged: if (text !== root.model.pasteText) root.model.pasteText = text
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Button {
                    objectName: "pasteFromClipboardButton"
                    text: qsTr("Colar da área de transferência")
                    onClicked: root.model.pasteFromClipboard()
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "cancelPasteButton"
                    text: qsTr("Cancelar")
                    onClicked: root.model.cancelPaste()
                }
                Button {
                    id: addPastedButton
                    objectName: "addPastedButton"
                    text: qsTr("Adicionar")
                    highlighted: true
                    enabled: root.model.pasteText.length > 0
                    onClicked: root.model.addPasted()
                }
            }
        }
    }
}
