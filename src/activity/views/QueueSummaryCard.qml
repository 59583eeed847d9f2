import QtQuick
import QtQuick.Layouts
import Orvane.Panel

// The recordings under way in one sentence, with Retry all.
ActivityCard {
    id: card
    property var values: ({})
    property QtObject page
    property bool reduceMotion: false

    RowLayout {
        width: parent.width
        spacing: 12
        Glyph {
            Layout.preferredWidth: 28
            horizontalAlignment: Text.AlignHCenter
            name: card.values.symbol || ""
            size: 17
            color: BrandTokens.value(card.values.tint || "inkSecondary")
        }
        ColumnLayout {
            spacing: 3
            Layout.fillWidth: true
            Text {
                text: card.values.title || ""
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: BrandTokens.ink
            }
            Text {
                Layout.fillWidth: true
                text: card.values.supportingCopy || ""
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: BrandTokens.textFont
                font.pixelSize: 11
                color: BrandTokens.inkSecondary
            }
        }
        Item { Layout.minimumWidth: 10 }
        ActivityButton {
            objectName: "mac-activity-retry-all-button"
            visible: card.values.showsRetry === true
            style: "prominent"
            bold: true
            text: card.values.retryTitle || ""
            tint: card.values.retrying === true ? BrandTokens.inkSecondary : BrandTokens.caution
            enabled: card.values.retrying !== true
            accessibleName: card.values.retryLabel || ""
            accessibleHint: card.values.retryHint || ""
            showsMark: card.values.retrying === true
            reduceMotion: card.reduceMotion
            onClicked: card.page.retryAll()
        }
    }
}
