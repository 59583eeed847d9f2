import QtQuick
import Orvane.Panel

// The newest clean texts kept on this computer, each with a way into its result sheet.
Column {
    id: list
    required property var results    // the home page model's recentResults
    signal open(string resultID)
    spacing: 8

    ReadableText {
        text: "Recent"
        textFormat: Text.PlainText
        font.family: BrandTokens.monoFont
        font.pixelSize: 10
        font.weight: Font.DemiBold
        font.letterSpacing: 0.7
        color: BrandTokens.inkSecondary
    }
    Repeater {
        model: list.results
        Rectangle {
            objectName: "recentRow"
            width: list.width
            height: Math.max(text.y + text.implicitHeight, open.y + open.height) + 10
            radius: 12
            color: BrandTokens.surface
            border.width: 1
            border.color: BrandTokens.hairline
            ReadableText {
                id: text
                x: 10
                // The first line stands on the button title's baseline.
                anchors.baseline: open.baseline
                width: parent.width - 30 - open.width
                text: modelData.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.family: BrandTokens.textFont
                font.pixelSize: 12
                color: BrandTokens.ink
            }
            PanelButton {
                id: open
                objectName: "openRecentButton"
                anchors.right: parent.right
                anchors.rightMargin: 10
                y: 10
                text: "Open"
                Accessible.name: "Open recent clean text"
                onClicked: list.open(modelData.id)
            }
        }
    }
}
