import QtQuick
import Orvane.Panel

// Shown while pasting into other applications is not allowed: text is still copied, and the
// way to allow it.
Column {
    id: card
    required property var model      // the home page model's pasteCard
    signal openSettings()
    spacing: 6
    Accessible.role: Accessible.Grouping
    Accessible.name: model.title

    ReadableText {
        text: card.model.title
        textFormat: Text.PlainText
        font.family: BrandTokens.textFont
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: BrandTokens.ink
    }
    ReadableText {
        width: card.width
        text: card.model.body
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: BrandTokens.textFont
        font.pixelSize: 11
        color: BrandTokens.inkSecondary
    }
    PanelButton {
        objectName: "openAccessibilitySettingsButton"
        text: card.model.buttonTitle
        onClicked: card.openSettings()
    }
    ReadableText {
        width: card.width
        visible: text !== ""
        text: card.model.cautionLine
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: BrandTokens.textFont
        font.pixelSize: 11
        color: BrandTokens.caution
    }
}
