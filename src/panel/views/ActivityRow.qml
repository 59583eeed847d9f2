import QtQuick
import Orvane.Panel

// The way into Activity, with how many recordings wait.
PlainButton {
    id: row
    required property var model      // the home page model's activityRow
    objectName: "activityRowButton"
    implicitHeight: content.implicitHeight + 20
    name: model.accessibleName
    hint: "Opens in-progress recordings and finished text"

    readonly property color tint: BrandTokens.color(model.foreground.name, model.foreground.opacity)

    Rectangle {
        width: row.width
        height: row.height
        radius: 12
        color: BrandTokens.color(row.model.fill.name, row.model.fill.opacity)
        border.width: 1
        border.color: BrandTokens.color(row.model.outline.name, row.model.outline.opacity)
        Item {
            id: content
            x: 11
            width: parent.width - 22
            height: parent.height
            implicitHeight: Math.max(title.implicitHeight, count.implicitHeight)
            SymbolLabel {
                id: title
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                symbol: "waveform"
                text: "Activity"
                pixelSize: 13
                weight: Font.DemiBold
                color: row.tint
                spacing: 6
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Text {
                    id: count
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.model.countText
                    textFormat: Text.PlainText
                    font.family: BrandTokens.textFont
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: row.tint
                }
                SymbolGlyph {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.right"
                    size: 13
                    font.weight: Font.Bold
                    color: BrandTokens.color("inkSecondary", 0.75)
                }
            }
        }
    }
}
