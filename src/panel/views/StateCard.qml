import QtQuick
import Orvane.Panel

// The card that says why recording cannot go ahead (disclosure, microphone, attention): a
// title with its symbol, the explanation, an emphasis line, at most one button and a caution
// line. As wide as its content needs, at most the column.
Rectangle {
    id: card
    required property var model      // the home page model's card
    property real maxWidth: 508
    signal action()

    width: Math.min(maxWidth, column.implicitWidth + 20)
    implicitHeight: column.implicitHeight + 20
    radius: 12
    color: BrandTokens.color(model.fill.name, model.fill.opacity)
    border.width: 1
    border.color: BrandTokens.color(model.outline.name, model.outline.opacity)

    readonly property real textWidth: maxWidth - 20

    Column {
        id: column
        x: 10
        y: 10
        spacing: card.model.spacing
        SymbolLabel {
            symbol: card.model.symbol
            text: card.model.title
            pixelSize: 13
            weight: Font.DemiBold
            color: BrandTokens.ink
            spacing: 6
        }
        Text {
            width: Math.min(implicitWidth, card.textWidth)
            visible: text !== ""
            text: card.model.body
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: BrandTokens.textFont
            font.pixelSize: 11
            color: BrandTokens.inkSecondary
        }
        Text {
            width: Math.min(implicitWidth, card.textWidth)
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
        Text {
            width: Math.min(implicitWidth, card.textWidth)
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
