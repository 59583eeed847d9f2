import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as Controls
import Orvane.Panel

// One finished dictation: its versions, the correction editor, Reduce and More literal, and
// copy. Draws either result sheet model.
Item {
    id: view
    property QtObject sheet
    property bool reduceMotion: false

    objectName: "mac-result-detail"
    implicitWidth: 540
    implicitHeight: Math.min(520, column.implicitHeight + 36)
    width: 540
    height: implicitHeight

    ColumnLayout {
        id: column
        x: 18; y: 18
        width: parent.width - 36
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            Text {
                objectName: "sheet-title"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: view.sheet ? view.sheet.title : ""
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 15
                font.bold: true
                color: BrandTokens.ink
            }
            Item { Layout.fillWidth: true }
            RetentionBadge {
                visible: view.sheet !== null && view.sheet.found
                retention: view.sheet ? view.sheet.retention : "notSaved"
            }
            ActivityButton {
                objectName: "sheet-done"
                text: "Done"
                tint: BrandTokens.ink
                enabled: view.sheet !== null && !view.sheet.running
                onClicked: view.sheet.requestClose()
            }
        }

        ColumnLayout {
            visible: view.sheet !== null && !view.sheet.found
            Layout.fillWidth: true
            Layout.topMargin: 40
            spacing: 8
            Glyph {
                Layout.alignment: Qt.AlignHCenter
                name: "doc.text.magnifyingglass"
                size: 30
                color: BrandTokens.inkSecondary
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Result unavailable"
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: BrandTokens.ink
            }
        }

        Repeater {
            model: view.sheet && view.sheet.found ? view.sheet.notices : []
            Row {
                required property var modelData
                spacing: 5
                Glyph { name: modelData.symbol; size: 11; color: BrandTokens.value(modelData.tint) }
                Text {
                    text: modelData.text
                    textFormat: Text.PlainText
                    font.family: BrandTokens.textFont
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: BrandTokens.value(modelData.tint)
                }
            }
        }

        // The version picker: one segment per offered version.
        Rectangle {
            objectName: "version-picker"
            visible: view.sheet !== null && view.sheet.found && view.sheet.showsPicker
            Layout.fillWidth: true
            implicitHeight: 26
            radius: 7
            color: BrandTokens.surfaceMuted
            border.width: 1
            border.color: BrandTokens.hairline
            Accessible.role: Accessible.PageTabList
            Accessible.name: "Version"
            Row {
                anchors.fill: parent
                anchors.margins: 2
                Repeater {
                    model: view.sheet ? view.sheet.versions : []
                    Rectangle {
                        required property var modelData
                        required property int index
                        readonly property bool chosen: view.sheet.selectedVersion === modelData.version
                        width: (parent.width) / Math.max(1, view.sheet.versions.length)
                        height: parent.height
                        radius: 5
                        color: chosen ? BrandTokens.surface : "transparent"
                        border.width: chosen ? 1 : 0
                        border.color: BrandTokens.hairline
                        Text {
                            anchors.centerIn: parent
                            text: modelData.title
                            textFormat: Text.PlainText
                            font.family: BrandTokens.textFont
                            font.pixelSize: 11
                            font.weight: parent.chosen ? Font.DemiBold : Font.Normal
                            color: BrandTokens.ink
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: view.sheet.selectVersion(modelData.version)
                        }
                        Accessible.role: Accessible.PageTab
                        Accessible.name: modelData.title
                        Accessible.checked: chosen
                        Accessible.onPressAction: view.sheet.selectVersion(modelData.version)
                    }
                }
            }
        }

        // The document, or the editor while correcting.
        Rectangle {
            visible: view.sheet !== null && view.sheet.found
            Layout.fillWidth: true
            Layout.maximumWidth: 504
            Layout.minimumHeight: 160
            Layout.preferredHeight: 220
            Layout.maximumHeight: 300
            radius: 12
            color: BrandTokens.surface
            border.width: 1
            border.color: BrandTokens.hairline

            Flickable {
                id: document
                visible: view.sheet !== null && !view.sheet.editing
                anchors.fill: parent
                anchors.margins: 12
                contentWidth: width
                contentHeight: documentText.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Controls.ScrollBar.vertical: Controls.ScrollBar { policy: Controls.ScrollBar.AlwaysOn }
                TextEdit {
                    id: documentText
                    objectName: "document-text"
                    width: document.width - 10
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    text: view.sheet ? view.sheet.text : ""
                    font.family: view.sheet && view.sheet.rawShown ? BrandTokens.monoFont : BrandTokens.textFont
                    font.pixelSize: 13
                    color: view.sheet && view.sheet.rawShown ? BrandTokens.inkSecondary : BrandTokens.ink
                    selectionColor: BrandTokens.color("accent", 0.3)
                    selectedTextColor: BrandTokens.ink
                }
            }
            Controls.ScrollView {
                visible: view.sheet !== null && view.sheet.editing
                anchors.fill: parent
                anchors.margins: 8
                Controls.TextArea {
                    id: editor
                    objectName: "draft-editor"
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    font.family: BrandTokens.textFont
                    font.pixelSize: 13
                    color: BrandTokens.ink
                    background: null
                    text: view.sheet ? view.sheet.draft : ""
                    onTextChanged: if (view.sheet && text !== view.sheet.draft) view.sheet.draft = text
                    Keys.onReturnPressed: event => {
                        if (event.modifiers & Qt.ControlModifier) view.sheet.save()
                        else event.accepted = false
                    }
                }
            }
        }

        RowLayout {
            visible: view.sheet !== null && view.sheet.found
            enabled: view.sheet !== null && !view.sheet.running
            Layout.fillWidth: true
            spacing: 8
            ResultActionButton {
                visible: view.sheet !== null && view.sheet.editing
                objectName: "save-and-copy"
                label: view.sheet ? view.sheet.saveLabel : ({})
                onClicked: view.sheet.save()
            }
            ResultActionButton {
                visible: view.sheet !== null && view.sheet.editing
                objectName: "cancel-edits"
                label: view.sheet ? view.sheet.cancelEditsLabel : ({})
                onClicked: view.sheet.cancelEdits()
            }
            ResultActionButton {
                visible: view.sheet !== null && !view.sheet.editing
                objectName: "edit"
                label: view.sheet ? view.sheet.editLabel : ({})
                onClicked: view.sheet.beginEditing()
            }
            ResultActionButton {
                visible: view.sheet !== null && !view.sheet.editing
                objectName: "reduce"
                label: view.sheet ? view.sheet.reduceLabel : ({})
                enabled: view.sheet !== null && view.sheet.reduceEnabled
                onClicked: view.sheet.reduce()
            }
            ResultActionButton {
                visible: view.sheet !== null && !view.sheet.editing
                objectName: "more-literal"
                label: view.sheet ? view.sheet.moreLiteralLabel : ({})
                enabled: view.sheet !== null && view.sheet.reduceEnabled
                onClicked: view.sheet.moreLiteral()
            }
            Item { Layout.fillWidth: true; visible: view.sheet !== null && !view.sheet.editing }
            ResultActionButton {
                visible: view.sheet !== null && !view.sheet.editing
                objectName: "copy"
                label: view.sheet ? view.sheet.copyLabel : ({})
                accessibleName: view.sheet ? view.sheet.copyAccessibleName : ""
                onClicked: view.sheet.copy()
            }
        }

        RowLayout {
            visible: view.sheet !== null && view.sheet.running
            Layout.fillWidth: true
            spacing: 8
            SettleMark {
                Layout.preferredWidth: 26
                Layout.preferredHeight: 18
                reduceMotion: view.reduceMotion
                primaryColor: BrandTokens.inkSecondary
                secondaryColor: BrandTokens.accent
            }
            Text {
                objectName: "progress-text"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: view.sheet ? view.sheet.progressText : ""
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 11
                color: BrandTokens.inkSecondary
            }
            Item { Layout.fillWidth: true }
            ActivityButton {
                text: "Cancel"
                onClicked: view.sheet.cancelAction()
            }
        }

        Row {
            visible: view.sheet !== null && view.sheet.actionError !== ""
            spacing: 5
            Glyph { name: "exclamationmark.triangle.fill"; size: 11; color: BrandTokens.caution }
            Text {
                objectName: "action-error"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: column.width - 20
                text: view.sheet ? view.sheet.actionError : ""
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: BrandTokens.textFont
                font.pixelSize: 11
                color: BrandTokens.caution
            }
        }
    }

    // "Save and copy" is the default action while correcting: Return gives it wherever the
    // editor does not take Return for a new line (there Ctrl+Return does) and no focused
    // button answers Return itself.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: view.visible && view.sheet !== null && view.sheet.found && view.sheet.editing
                 && !view.sheet.running && !view.sheet.dialogVisible
        onActivated: view.sheet.save()
    }

    // The unsaved-changes question, over the sheet.
    Rectangle {
        objectName: "unsaved-changes-dialog"
        visible: view.sheet !== null && view.sheet.dialogVisible
        // Like a dialog: it takes the keys while it is up (a hidden item would keep them), and
        // Escape is its cancel choice.
        onVisibleChanged: if (visible) forceActiveFocus(); else focus = false
        Keys.onEscapePressed: view.sheet.keepEditing()
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.28)
        MouseArea { anchors.fill: parent }
        Rectangle {
            anchors.centerIn: parent
            width: 340
            height: dialogColumn.implicitHeight + 32
            radius: 12
            color: BrandTokens.surface
            border.width: 1
            border.color: BrandTokens.hairline
            ColumnLayout {
                id: dialogColumn
                x: 16; y: 16
                width: parent.width - 32
                spacing: 10
                Text {
                    Layout.fillWidth: true
                    text: view.sheet ? view.sheet.dialogTitle : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: BrandTokens.textFont
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: BrandTokens.ink
                }
                Text {
                    Layout.fillWidth: true
                    text: view.sheet ? view.sheet.dialogMessage : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: BrandTokens.textFont
                    font.pixelSize: 11
                    color: BrandTokens.inkSecondary
                }
                ActivityButton {
                    visible: view.sheet !== null && view.sheet.dialogOffersSave
                    Layout.fillWidth: true
                    style: "prominent"
                    tint: BrandTokens.success
                    text: "Save and copy"
                    onClicked: view.sheet.saveFromDialog()
                }
                ActivityButton {
                    Layout.fillWidth: true
                    tint: BrandTokens.caution
                    text: "Discard changes"
                    onClicked: view.sheet.discardChanges()
                }
                ActivityButton {
                    Layout.fillWidth: true
                    tint: BrandTokens.ink
                    text: "Keep editing"
                    onClicked: view.sheet.keepEditing()
                }
            }
        }
    }
}
