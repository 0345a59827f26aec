import QtQuick
import QtQuick.Controls.Basic
import BrindleCue

// The settings window: the sidebar on the left, the current page on the right.
Rectangle {
    id: root
    objectName: "settingsView"
    required property SettingsModel settings

    implicitWidth: 1040
    implicitHeight: 680
    color: Theme.windowFill
    clip: true

    // The background glow; it never takes clicks.
    Item {
        anchors.fill: parent
        enabled: false
        Rectangle {
            width: Math.min(520, root.height); height: width; radius: width / 2
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: 180
            anchors.verticalCenterOffset: -220
            color: Qt.rgba(Theme.accentViolet.r, Theme.accentViolet.g, Theme.accentViolet.b, 0.2)
        }
        Rectangle {
            width: Math.min(460, root.height); height: width; radius: width / 2
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: -60
            anchors.verticalCenterOffset: 260
            color: Qt.rgba(Theme.accentPink.r, Theme.accentPink.g, Theme.accentPink.b, 0.14)
        }
    }

    Rectangle {
        id: sidebar
        objectName: "sidebar"
        width: 220
        height: parent.height
        color: Theme.sidebarFill

        Flickable {
            anchors.fill: parent
            contentHeight: rows.implicitHeight + 54
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            Column {
                id: rows
                x: 10
                y: 44
                width: sidebar.width - 20
                spacing: 3

                Repeater {
                    model: root.settings.sidebar
                    delegate: Column {
                        id: entry
                        required property int index
                        required property string title
                        required property string symbol
                        required property string tint
                        required property bool small
                        required property bool selected
                        width: rows.width
                        spacing: 3

                        Text {
                            objectName: "scriptsHeading"
                            visible: entry.index === 4
                            leftPadding: 10
                            topPadding: 18
                            bottomPadding: 4
                            text: "Apresentações"
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            color: Theme.onDarkSecondary
                            textFormat: Text.PlainText
                        }
                        Rectangle {
                            id: rowBox
                            objectName: "sidebarRow"
                            property alias title: label.text
                            property bool selected: entry.selected
                            signal activated()
                            onActivated: root.settings.sidebar.activate(entry.index)
                            width: parent.width
                            height: 32
                            radius: 8
                            color: entry.selected ? Qt.rgba(1, 1, 1, 0.16) : "transparent"

                            Row {
                                x: 8
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 9
                                Rectangle {
                                    width: 24; height: 24; radius: 6
                                    color: entry.small ? "transparent" : Theme.tint(entry.tint)
                                    Text {
                                        anchors.centerIn: parent
                                        text: Theme.glyph(entry.symbol)
                                        font.pixelSize: entry.small ? 12 : 13
                                        font.weight: Font.DemiBold
                                        color: entry.small ? Theme.tint(entry.tint) : "white"
                                        textFormat: Text.PlainText
                                    }
                                }
                                Text {
                                    id: label
                                    objectName: "sidebarTitle"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: rows.width - 57
                                    text: entry.title
                                    font.pixelSize: 13
                                    font.weight: Font.Medium
                                    color: Theme.onDark
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    textFormat: Text.PlainText
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: rowBox.activated()
                            }
                        }
                    }
                }
            }
        }
    }

    Loader {
        id: detail
        objectName: "detail"
        x: sidebar.width
        width: root.width - sidebar.width
        height: root.height
        sourceComponent: {
            switch (root.settings.detail) {
            case "scripts": return scriptsPage
            case "script": return scriptPage
            case "devices": return devicesPage
            case "about": return aboutPage
            }
            return homePage
        }
    }

    Component {
        id: homePage
        PresenterHomePane {
            model: root.settings.host
            home: root.settings.homePane
        }
    }
    Component {
        id: scriptsPage
        ScriptsPane {
            tiles: root.settings.scriptTiles
            actions: root.settings.scriptActions
            saveError: root.settings.scripts.saveError
        }
    }
    Component {
        id: scriptPage
        ScriptPage {
            editor: root.settings.editor
            nav: root.settings.nav
            actions: root.settings.scriptActions
            saveError: root.settings.scripts.saveError
        }
    }
    Component {
        id: devicesPage
        DevicesPane { peers: root.settings.peers }
    }
    Component {
        id: aboutPage
        AboutPane { version: root.settings.version }
    }
}
