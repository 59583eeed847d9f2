import QtQuick
import QtQuick.Layouts
import Orvane.Panel

// How many items match, "Select", and the button that deletes all Activity or the matches.
Rectangle {
    id: bar
    property var values: ({})
    property QtObject page
    implicitHeight: row.implicitHeight + 16
    radius: 10
    color: BrandTokens.color("surfaceMuted", 0.72)
    border.width: 1
    border.color: BrandTokens.color("hairline", 0.8)

    RowLayout {
        id: row
        x: 10; y: 8
        width: parent.width - 20
        spacing: 12
        Glyph { name: "trash"; size: 12; color: BrandTokens.caution }
        Text {
            objectName: "match-count"
            text: bar.values.countText || ""
            textFormat: Text.PlainText
            font.family: BrandTokens.textFont
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: BrandTokens.ink
        }
        Item { Layout.fillWidth: true }
        ActivityButton {
            objectName: "select-button"
            visible: bar.values.showsSelect === true
            text: "Select"
            accessibleName: "Select Activity items"
            accessibleHint: "Choose individual recordings or dictations"
            onClicked: bar.page.toggleSelecting()
        }
        ActivityButton {
            objectName: "delete-matching-button"
            text: bar.values.deleteTitle || ""
            accessibleName: bar.values.deleteLabel || ""
            tint: BrandTokens.caution
            enabled: bar.values.deleteEnabled === true
            onClicked: bar.page.deleteMatching()
        }
    }
}
