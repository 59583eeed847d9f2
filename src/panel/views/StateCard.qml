import QtQuick
import Orvane.Panel

// The card that says why recording cannot go ahead (disclosure, microphone, attention): a
// title with its symbol, the explanation, an emphasis line, at most one button and a caution
// line. As wide as the column, like every card of the page.
Rectangle {
    id: card
    required property var model      // the home page model's card
    signal action()

    implicitHeight: column.implicitHeight + 20
    radius: 12
    color: BrandTokens.color(model.fill.name, model.fill.opacity)
    border.width: 1
    border.color: BrandTokens.color(model.outline.name, model.outline.opacity)

    readonly property real textWidth: width - 20
    // A card: a group named by its title, its texts and button inside.
    Accessible.role: Accessible.Grouping
    Accessible.name: model.title

    Column {
        id: column
        x: 10
        y: 10
        spacing: card.model.spacing
        SymbolLabel {
            readable: true
            symbol: card.model.symbol
            text: card.model.title
            pixelSize: 13
            weight: Font.DemiBold
            color: BrandTokens.ink
            spacing: 6
        }
        ReadableText {
            width: card.textWidth
            visible: text !== ""
            text: card.model.body
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: BrandTokens.textFont
            font.pixelSize: 11
            color: BrandTokens.inkSecondary
        }
        ReadableText {
            width: card.textWidth
            visible: text !== ""
            text: card.model.emphasis
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: BrandTokens.textFont
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: BrandTokens.ink
        }
        PanelButton {
            objectName: "cardButton"
            visible: card.model.buttonTitle !== ""
            text: card.model.buttonTitle
            small: card.model.buttonSmall
            onClicked: card.action()
        }
        ReadableText {
            width: card.textWidth
            visible: text !== ""
            text: card.model.cautionLine
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: BrandTokens.textFont
            font.pixelSize: 11
            color: BrandTokens.caution
        }
    }
}
