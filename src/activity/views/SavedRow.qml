import QtQuick
import QtQuick.Layouts
import Orvane.Panel

// An item of the Saved history with no local result: its clean text, its pending and reduced
// versions, when it was made, Open, Copy and Delete.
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
                Glyph { name: "checkmark.circle.fill"; size: 11; color: BrandTokens.success; Layout.alignment: Qt.AlignTop; Layout.topMargin: 3 }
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
                RetentionBadge { retention: "saved"; Layout.alignment: Qt.AlignTop }
            }
            Row {
                visible: row.values.pendingLocal === true
                spacing: 4
                Glyph { name: "icloud"; size: 11; color: BrandTokens.inkSecondary }
                Text {
                    text: "Saved locally on this computer"
                    textFormat: Text.PlainText
                    font.family: BrandTokens.textFont
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: BrandTokens.inkSecondary
                }
            }
            Row {
                visible: row.values.reducedAvailable === true
                spacing: 4
                Glyph { name: "arrow.down.right.and.arrow.up.left"; size: 11; color: BrandTokens.success }
                Text {
                    text: "Reduced version available"
                    textFormat: Text.PlainText
                    font.family: BrandTokens.textFont
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: BrandTokens.success
                }
            }
            Text {
                text: row.values.created || ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 11
                color: BrandTokens.inkSecondary
            }
            Text {
                visible: row.values.selecting === true
                text: "Select to delete this saved text."
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 10
                font.weight: Font.Medium
                color: BrandTokens.inkSecondary
            }
            RowLayout {
                visible: row.values.selecting !== true
                Layout.fillWidth: true
                ActivityButton {
                    style: "plain"
                    text: "Open"
                    accessibleName: "Open saved clean text"
                    onClicked: row.page.openSaved(row.values.id)
                }
                ActivityButton {
                    style: "plain"
                    text: row.values.copyTitle || "Copy"
                    accessibleName: row.values.copyLabel || ""
                    onClicked: row.page.copySaved(row.values.id)
                }
                Item { Layout.fillWidth: true }
                ActivityButton {
                    style: "borderless"
                    text: "Delete"
                    tint: BrandTokens.caution
                    accessibleName: "Delete saved dictation"
                    onClicked: row.page.deleteSaved(row.values.id)
                }
            }
        }
    }
}
