import QtQuick
import Orvane.Panel

// The start-at-login offer, shown once after installation while nothing happens. As wide as
// the column, like every card of the page.
Rectangle {
    id: card
    required property var model      // the home page model's launchOffer
    signal accept()
    signal decline()

    implicitHeight: column.implicitHeight + 20
    radius: 12
    color: BrandTokens.color(model.fill.name, model.fill.opacity)
    border.width: 1
    border.color: BrandTokens.color(model.outline.name, model.outline.opacity)
    Accessible.role: Accessible.Grouping
    Accessible.name: model.title

    Column {
        id: column
        x: 10
        y: 10
        spacing: card.model.spacing
        ReadableText {
            width: card.width - 20
            text: card.model.title
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.family: BrandTokens.textFont
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: BrandTokens.ink
        }
        ReadableText {
            width: card.width - 20
            text: card.model.body
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: BrandTokens.textFont
            font.pixelSize: 11
            color: BrandTokens.inkSecondary
        }
        Row {
            spacing: 8
            PanelButton {
                objectName: "startAutomaticallyButton"
                text: card.model.acceptTitle
                onClicked: card.accept()
            }
            PanelButton {
                objectName: "notNowButton"
                text: card.model.declineTitle
                onClicked: card.decline()
            }
        }
    }
}
