import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as Controls
import Orvane.Panel
import Orvane.Activity

// The Activity page: the list of recordings and results with search, date filter, selection
// and bulk actions, or a result page in its place.
Item {
    id: page
    property QtObject controller
    property bool reduceMotion: false
    signal closeRequested()

    readonly property ActivityPageModel model: ActivityPageModel {
        controller: page.controller
        reduceMotion: page.reduceMotion
        shown: page.visible && page.Window.window !== null && page.Window.window.visible
        onCloseRequested: page.closeRequested()
    }
    readonly property bool showsSheet: model.content === "result" || model.content === "savedResult"

    implicitWidth: 540
    implicitHeight: showsSheet ? sheetView.implicitHeight : surface.height
    Component.onCompleted: model.appear()

    Item {
        id: surface
        objectName: "mac-activity-surface"
        visible: !page.showsSheet
        width: 540
        height: Math.min(520, column.implicitHeight + 28)
        Accessible.role: Accessible.Pane
        Accessible.name: "Activity"

        ColumnLayout {
            id: column
            x: 14; y: 14
            width: parent.width - 28
            spacing: 14

            RowLayout {
                id: header
                Layout.fillWidth: true
                Text {
                    text: "Activity"
                    textFormat: Text.PlainText
                    font.family: BrandTokens.textFont
                    font.pixelSize: 15
                    font.bold: true
                    color: BrandTokens.ink
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Item { Layout.fillWidth: true }
                ActivityButton {
                    objectName: "activity-done"
                    text: "Done"
                    tint: BrandTokens.ink
                    onClicked: page.model.close()
                }
            }

            RowLayout {
                id: searchRow
                visible: page.model.showsSearch
                Layout.fillWidth: true
                spacing: 8
                Controls.TextField {
                    id: search
                    objectName: "activity-search"
                    Layout.fillWidth: true
                    placeholderText: "Search clean and raw text"
                    placeholderTextColor: BrandTokens.inkSecondary
                    text: page.model.searchText
                    onTextEdited: page.model.searchText = text
                    // A press held past the press-and-hold time (a dwell click) never reaches the
                    // field as a press: the field takes the focus then, its caret where it is held.
                    onPressAndHold: event => {
                        forceActiveFocus(Qt.MouseFocusReason)
                        cursorPosition = positionAt(event.x, event.y)
                    }
                    // Escape clears a search first, as search fields do; on an empty field it
                    // goes on to close the panel.
                    Keys.onEscapePressed: event => {
                        if (text === "") event.accepted = false
                        else page.model.searchText = ""
                    }
                    font.family: BrandTokens.textFont
                    font.pixelSize: 12
                    color: BrandTokens.ink
                    Accessible.name: "Search clean and raw text"
                    background: Rectangle {
                        radius: 6
                        color: BrandTokens.surface
                        border.width: search.activeFocus ? 2 : 1
                        border.color: search.activeFocus ? BrandTokens.accent : BrandTokens.hairline
                    }
                }
                Controls.ComboBox {
                    id: datePicker
                    objectName: "activity-date-picker"
                    visible: page.model.showsDatePicker
                    Layout.preferredWidth: 120
                    model: page.model.dateOptions
                    currentIndex: page.model.dateRange
                    onActivated: index => page.model.dateRange = index
                    font.family: BrandTokens.textFont
                    font.pixelSize: 12
                    Accessible.name: "Filter Activity by date"
                    background: Rectangle {
                        radius: 6
                        color: BrandTokens.surface
                        border.width: 1
                        border.color: BrandTokens.hairline
                    }
                    indicator: Text {
                        x: datePicker.width - width - 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: "\u25BE"
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: BrandTokens.inkSecondary
                    }
                    contentItem: Text {
                        leftPadding: 8
                        text: datePicker.displayText
                        textFormat: Text.PlainText
                        font: datePicker.font
                        color: BrandTokens.ink
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                }
            }

            ActivityLoadingCard {
                objectName: "activity-loading"
                visible: page.model.content === "loading"
                Layout.fillWidth: true
                reduceMotion: page.reduceMotion
            }

            ActivityEmptyCard {
                objectName: page.model.content === "noMatches" ? "activity-no-matches" : "activity-empty"
                visible: page.model.content === "empty" || page.model.content === "noMatches"
                Layout.fillWidth: true
                card: page.model.emptyCard
                reduceMotion: page.reduceMotion
                onPrimary: page.model.content === "noMatches" ? page.model.clearFilters() : page.model.emptyPrimaryAction()
                onSecondary: page.model.recordNow()
            }

            ListView {
                id: list
                objectName: "activity-list"
                visible: page.model.content === "list"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight + 4,
                    520 - 28 - header.height - column.spacing - (searchRow.visible ? searchRow.height + column.spacing : 0))
                clip: true
                spacing: 12
                topMargin: 2
                bottomMargin: 2
                boundsBehavior: Flickable.StopAtBounds
                model: page.model.rows
                Controls.ScrollBar.vertical: Controls.ScrollBar { policy: Controls.ScrollBar.AlwaysOn }
                delegate: Loader {
                    id: piece
                    required property string kind
                    required property string key
                    required property var values
                    width: ListView.view.width - 10
                    sourceComponent: kind === "banner" ? bannerPiece
                                   : kind === "toolbar" ? toolbarPiece
                                   : kind === "bar" ? barPiece
                                   : kind === "summary" ? summaryPiece
                                   : kind === "header" ? headerPiece
                                   : kind === "job" ? jobPiece
                                   : kind === "finished" ? finishedPiece
                                   : kind === "saved" ? savedPiece
                                   : kind === "more" ? morePiece
                                   : kind === "historyError" ? historyErrorPiece : null
                    onLoaded: {
                        item.objectName = key
                        item.values = Qt.binding(() => piece.values)
                        item.page = page.model
                    }
                }
            }
        }
    }

    ResultSheetView {
        id: sheetView
        visible: page.showsSheet
        sheet: page.model.sheet
        reduceMotion: page.reduceMotion
    }

    Component { id: bannerPiece; ActivityBanner {} }
    Component { id: toolbarPiece; SelectionToolbar {} }
    Component { id: barPiece; SelectionBar { reduceMotion: page.reduceMotion } }
    Component { id: summaryPiece; QueueSummaryCard { reduceMotion: page.reduceMotion } }
    Component { id: headerPiece; SectionHeader {} }
    Component { id: jobPiece; JobRow {} }
    Component { id: finishedPiece; FinishedRow {} }
    Component { id: savedPiece; SavedRow {} }
    Component { id: historyErrorPiece; HistoryErrorBanner {} }
    Component {
        id: morePiece
        Item {
            property var values: ({})
            property QtObject page
            implicitHeight: more.implicitHeight
            ActivityButton {
                id: more
                text: parent.values.title || ""
                small: false
                onClicked: parent.values.which === "recordings" ? parent.page.showMoreWaiting() : parent.page.showMoreFinished()
            }
        }
    }
}
