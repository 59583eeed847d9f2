import QtQuick
import QtQuick.Layouts
import Orvane.Panel

// A result delivered on this computer: its clean text, where text and audio are kept, Open,
// Copy and Delete; one whose texts could not be read says so and offers Delete alone.
ActivityCard {
    id: row
    property var values: ({})
    property QtObject page
    onTapped: page.toggleSelectionIfSelecting(values.id)

    RowLayout {
        width: parent.width
        spacing: 12
        SelectionCheck {
            visible: row.values.selecting === true
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            values: row.values
            onToggled: row.page.toggleSelected(row.values.id)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Glyph {
                    name: row.values.unreadable === true ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
                    size: 11
                    color: row.values.unreadable === true ? BrandTokens.caution : BrandTokens.success
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 3
                }
                Text {
                    Layout.fillWidth: true
                    text: row.values.title || ""
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.family: BrandTokens.textFont
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: BrandTokens.ink
                }
                RetentionBadge { retention: row.values.retention || "notSaved"; Layout.alignment: Qt.AlignTop }
            }
            Row {
                visible: row.values.pendingSync === true
                spacing: 4
                Glyph { name: "icloud"; size: 11; color: BrandTokens.inkSecondary }
                Text {
                    text: "Text ready \u00B7 saved locally"
                    textFormat: Text.PlainText
                    font.family: BrandTokens.textFont
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: BrandTokens.inkSecondary
                }
            }
            Text {
                Layout.fillWidth: true
                text: row.values.recovery || ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.family: BrandTokens.textFont
                font.pixelSize: 11
                color: BrandTokens.inkSecondary
            }
            Text {
                visible: row.values.selecting === true
                text: "Select to delete this finished text."
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 10
                font.weight: Font.Medium
                color: BrandTokens.inkSecondary
            }
            RowLayout {
                visible: row.values.selecting !== true
                Layout.fillWidth: true
                Text {
                    text: row.values.date || ""
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    font.family: BrandTokens.textFont
                    font.pixelSize: 11
                    color: BrandTokens.inkSecondary
                }
                Item { Layout.fillWidth: true }
                ActivityButton {
                    visible: row.values.unreadable !== true
                    style: "plain"
                    text: "Open"
                    accessibleName: "Open finished clean text"
                    onClicked: row.page.openResult(row.values.id)
                }
                ActivityButton {
                    visible: row.values.unreadable !== true
                    style: "plain"
                    text: row.values.copyTitle || "Copy"
                    accessibleName: row.values.copyLabel || ""
                    onClicked: row.page.copyResult(row.values.id)
                }
                ActivityButton {
                    style: "plain"
                    text: "Delete"
                    accessibleName: "Delete finished dictation"
                    onClicked: row.page.deleteResult(row.values.id)
                }
            }
        }
    }
}
