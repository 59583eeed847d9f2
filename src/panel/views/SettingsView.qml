import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Orvane.Panel

// The settings page: a fixed header with Done over a scrolling column of three cards (Saved,
// behaviour, data). Every control shows the controller's value through the page model and hands
// changes to it. The page exists while it is shown; when it goes, the readable export goes too.
Item {
    id: page
    property alias controller: settings.controller
    readonly property alias model: settings
    // A dialog of the page is up: the panel must stay open meanwhile.
    readonly property bool dialogOpen: settings.dialogOpen || deleteDialog.visible
    signal done()

    width: 540
    implicitHeight: 520

    SettingsPageModel { id: settings }

    palette.window: BrandTokens.surface
    palette.windowText: BrandTokens.ink
    palette.base: BrandTokens.surface
    palette.alternateBase: BrandTokens.surfaceMuted
    palette.text: BrandTokens.ink
    palette.button: BrandTokens.surfaceMuted
    palette.buttonText: BrandTokens.ink
    palette.highlight: BrandTokens.inkSecondary
    palette.highlightedText: BrandTokens.canvas
    palette.light: BrandTokens.surface
    palette.midlight: BrandTokens.surfaceMuted
    palette.mid: BrandTokens.hairline
    palette.dark: BrandTokens.inkSecondary
    palette.placeholderText: BrandTokens.inkSecondary

    Component.onDestruction: settings.pageDisappeared()
    Connections {
        target: page.Window.window
        ignoreUnknownSignals: true
        function onVisibleChanged() {
            if (page.Window.window && !page.Window.window.visible) settings.pageDisappeared()
        }
    }

    // An export asked for here adds the save row and its caution at the foot of the page, below
    // what the panel shows: the page scrolls down to them once they are laid out, until the
    // person scrolls it themselves. A page opened with an export already there stays at the top.
    readonly property bool exportReady: settings.dataLines.some(line => line.part === "saveCopyButton")
    property bool exportAsked: false
    property bool revealingExport: false
    property real revealedAt: -1
    onExportReadyChanged: {
        revealingExport = exportReady && exportAsked
        if (exportReady) exportAsked = false
        revealExport()
    }
    function revealExport() {
        if (!revealingExport) return
        const flick = scroller.contentItem
        const bottom = dataCard.mapToItem(flick.contentItem, 0, dataCard.height).y + dataCard.Layout.bottomMargin
        const wanted = Math.min(bottom - flick.height, flick.contentHeight - flick.height)
        if (wanted <= flick.contentY) return
        revealedAt = wanted
        flick.contentY = wanted
    }
    Connections {
        target: scroller.contentItem
        function onContentHeightChanged() { page.revealExport() }
        function onHeightChanged() { page.revealExport() }
        function onContentYChanged() {
            if (scroller.contentItem.contentY !== page.revealedAt) page.revealingExport = false
        }
    }
    Connections {
        target: dataCard
        function onHeightChanged() { page.revealExport() }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 14

        // Header
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 3
                ReadableText {
                    text: "Settings"
                    font.family: BrandTokens.textFont
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                    font.letterSpacing: -0.35
                    color: BrandTokens.ink
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                ReadableText {
                    text: "Saving, shortcut, and local behavior."
                    font.family: BrandTokens.textFont
                    font.pixelSize: 11
                    color: BrandTokens.inkSecondary
                }
            }
            Item { Layout.fillWidth: true }
            SettingsButton {
                objectName: "settings-done-button"
                text: "Done"
                onClicked: page.done()
            }
        }

        ScrollView {
            id: scroller
            objectName: "settings-scroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            clip: true

            ColumnLayout {
                width: scroller.availableWidth - 10
                spacing: 12

                // Saved card
                SettingsCard {
                    objectName: "saved-card"
                    Layout.topMargin: 2
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            ReadableText {
                                text: "Saved"
                                font.family: BrandTokens.textFont
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                color: BrandTokens.ink
                            }
                            ReadableText {
                                objectName: "saved-footnote"
                                Layout.fillWidth: true
                                text: settings.savedFootnote
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.family: BrandTokens.textFont
                                font.pixelSize: 11
                                color: BrandTokens.inkSecondary
                            }
                        }
                        SettingsSwitch {
                            objectName: "saved-switch"
                            labelShown: false
                            text: "Saved"
                            Accessible.name: "Saved"
                            on: settings.savedSwitchOn
                            enabled: settings.savedSwitchEnabled
                            onFlipped: function(value) { settings.setSavedEnabled(value) }
                        }
                    }
                    SettingsLabel {
                        objectName: "saved-status"
                        Layout.fillWidth: true
                        visible: settings.savedStatusText !== ""
                        symbol: settings.savedStatusSymbol
                        text: settings.savedStatusText
                        colour: settings.savedStatusColour
                    }
                    SettingsButton {
                        objectName: settings.savedActionIdentifier
                        visible: settings.savedActionVisible
                        small: true
                        symbol: "key"
                        working: settings.savedActionWorking
                        text: settings.savedActionTitle
                        tint: settings.savedActionTint
                        enabled: settings.savedActionEnabled
                        Accessible.name: settings.savedActionAccessibleName
                        onClicked: settings.switchSavedPasskey()
                    }
                }

                // Behaviour card
                SettingsCard {
                    objectName: "behaviour-card"
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        ReadableText {
                            text: "Processing"
                            font.family: BrandTokens.textFont
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            color: BrandTokens.ink
                        }
                        Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                        SettingsPicker {
                            objectName: "processing-picker"
                            Layout.preferredWidth: 190
                            Accessible.name: "Processing"
                            model: settings.processingItems
                            current: settings.processingIndex
                            onPicked: function(index) { settings.chooseProcessing(index) }
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Repeater {
                            model: settings.processingExplanation
                            ReadableText {
                                required property string modelData
                                Layout.fillWidth: true
                                text: modelData
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.family: BrandTokens.textFont
                                font.pixelSize: 11
                                color: BrandTokens.inkSecondary
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        ReadableText {
                            text: "Keyboard shortcut"
                            font.family: BrandTokens.textFont
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            color: BrandTokens.ink
                        }
                        Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                        SettingsPicker {
                            objectName: "shortcut-picker"
                            Layout.preferredWidth: 210
                            Accessible.name: "Keyboard shortcut"
                            model: settings.shortcutItems
                            current: settings.shortcutIndex
                            onPicked: function(index) { settings.chooseShortcut(index) }
                        }
                    }
                    ReadableText {
                        objectName: "shortcut-help"
                        Layout.fillWidth: true
                        text: settings.shortcutHelp
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: BrandTokens.textFont
                        font.pixelSize: 11
                        color: BrandTokens.inkSecondary
                    }
                    SettingsSwitch {
                        objectName: "paste-switch"
                        Layout.fillWidth: true
                        text: "Paste at cursor"
                        Accessible.name: "Paste clean text at the cursor"
                        Accessible.description: "When enabled, orvane pastes clean text into the focused app when transcription finishes. When off, clean text is copied to the clipboard."
                        on: settings.pasteAtCursor
                        enabled: settings.controller !== null
                        onFlipped: function(value) { settings.setPasteAtCursor(value) }
                    }
                    ReadableText {
                        Layout.fillWidth: true
                        text: "On by default. Clean text lands wherever the cursor is when transcription finishes. If paste is unavailable, it is copied instead."
                        wrapMode: Text.Wrap
                        font.family: BrandTokens.textFont
                        font.pixelSize: 11
                        color: BrandTokens.inkSecondary
                    }
                    SettingsSwitch {
                        objectName: "login-switch"
                        Layout.fillWidth: true
                        text: "Start orvane at login"
                        Accessible.name: "Start orvane at login"
                        Accessible.description: "Starts the app automatically after you sign in to this computer."
                        on: settings.launchAtLogin
                        enabled: settings.controller !== null
                        onFlipped: function(value) { settings.setLaunchAtLogin(value) }
                    }
                    ReadableText {
                        objectName: "login-approval"
                        Layout.fillWidth: true
                        visible: settings.behaviourRows.indexOf("approvalNotice") >= 0
                        text: settings.loginApprovalNotice
                        wrapMode: Text.Wrap
                        font.family: BrandTokens.textFont
                        font.pixelSize: 11
                        color: BrandTokens.caution
                    }
                    ReadableText {
                        objectName: "login-error"
                        Layout.fillWidth: true
                        visible: settings.behaviourRows.indexOf("loginError") >= 0
                        text: settings.launchAtLoginError
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: BrandTokens.textFont
                        font.pixelSize: 11
                        color: BrandTokens.caution
                    }
                    SettingsLabel {
                        objectName: "shortcut-conflict"
                        Layout.fillWidth: true
                        visible: settings.behaviourRows.indexOf("conflictWarning") >= 0
                        symbol: "keyboard.badge.exclamationmark"
                        text: settings.shortcutConflictWarning
                        colour: "caution"
                    }
                    ReadableText {
                        objectName: "unsaved-choice"
                        Layout.fillWidth: true
                        visible: settings.behaviourRows.indexOf("unsavedChoice") >= 0
                        text: settings.unsavedChoiceError
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: BrandTokens.textFont
                        font.pixelSize: 11
                        color: BrandTokens.caution
                    }
                    SettingsSwitch {
                        objectName: "incognito-switch"
                        Layout.fillWidth: true
                        visible: settings.behaviourRows.indexOf("incognitoSwitch") >= 0
                        text: "Incognito for next recording"
                        Accessible.name: "Incognito for next recording"
                        Accessible.description: "Uses Not saved for one recording, then turns off."
                        on: settings.incognitoNext
                        onFlipped: function(value) { settings.setIncognitoNext(value) }
                    }
                    ReadableText {
                        Layout.fillWidth: true
                        visible: settings.behaviourRows.indexOf("incognitoCaption") >= 0
                        text: "Uses Not saved for one recording, then turns off."
                        wrapMode: Text.Wrap
                        font.family: BrandTokens.textFont
                        font.pixelSize: 11
                        color: BrandTokens.inkSecondary
                    }
                }

                // Data card
                SettingsCard {
                    id: dataCard
                    objectName: "data-card"
                    Layout.bottomMargin: 2
                    Repeater {
                        model: settings.dataLines
                        Loader {
                            required property var modelData
                            Layout.fillWidth: true
                            sourceComponent: modelData.part === "buttons" ? buttonRow
                                           : modelData.part === "saveCopyButton" ? saveCopyButton
                                           : modelData.part === "exportWarning" ? warningLine : symbolLine
                            property var line: modelData
                        }
                    }
                }

            }
        }
    }

    Component {
        id: buttonRow
        RowLayout {
            spacing: 10
            SettingsButton {
                objectName: "export-data-button"
                text: "Export data"
                enabled: settings.exportEnabled
                onClicked: {
                    page.exportAsked = true
                    settings.exportData()
                }
            }
            SettingsButton {
                objectName: "delete-data-button"
                text: "Delete data"
                tint: "accent"
                enabled: settings.deleteEnabled
                onClicked: deleteDialog.open()
            }
            Item { Layout.fillWidth: true }
        }
    }
    Component {
        id: saveCopyButton
        RowLayout {
            SettingsButton {
                objectName: "save-copy-button"
                text: parent.parent ? parent.parent.line.text : ""
                symbol: parent.parent ? parent.parent.line.symbol : ""
                enabled: !settings.savingCopy
                onClicked: settings.chooseCopyDestination(page.Window.window)
            }
            Item { Layout.fillWidth: true }
        }
    }
    Component {
        id: warningLine
        ReadableText {
            objectName: "export-warning"
            text: parent ? parent.line.text : ""
            wrapMode: Text.Wrap
            font.family: BrandTokens.textFont
            font.pixelSize: 11
            color: BrandTokens.caution
        }
    }
    Component {
        id: symbolLine
        SettingsLabel {
            symbol: parent ? parent.line.symbol : ""
            text: parent ? parent.line.text : ""
            colour: parent ? parent.line.colour : ""
        }
    }

    // Where the desktop offers no file chooser: Qt's own, full size in a window of its own
    // rather than squeezed into the panel, in the panel's font and colours.
    Connections {
        target: settings
        function onOwnChooserNeeded() {
            settings.openOwnChooser(page.Window.window, BrandTokens.textFont,
                                    BrandTokens.dark ? BrandTokens.darkValues : BrandTokens.lightValues)
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "delete-dialog"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(page.width - 48, 420)
        modal: true
        T.Overlay.modal: ModalBackdrop {}
        title: settings.deleteDialogTitle
        padding: 16
        background: Rectangle {
            radius: 12
            color: BrandTokens.surface
            border.color: BrandTokens.hairline
        }
        header: ReadableText {
            padding: 16
            bottomPadding: 0
            text: deleteDialog.title
            font.family: BrandTokens.textFont
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: BrandTokens.ink
            wrapMode: Text.Wrap
        }
        contentItem: ReadableText {
            text: settings.deleteDialogMessage
            wrapMode: Text.Wrap
            font.family: BrandTokens.textFont
            font.pixelSize: 12
            color: BrandTokens.inkSecondary
        }
        footer: Item {
            implicitHeight: footerRow.implicitHeight + 16
            RowLayout {
                id: footerRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.rightMargin: 16
                spacing: 10
                Item { Layout.fillWidth: true }
                SettingsButton {
                    objectName: "keep-data-button"
                    text: "Keep my data"
                    onClicked: deleteDialog.reject()
                }
                SettingsButton {
                    objectName: "confirm-delete-button"
                    text: "Delete orvane data"
                    tint: "accent"
                    onClicked: {
                        deleteDialog.accept()
                        settings.deleteAllData()
                    }
                }
            }
        }
    }
}
