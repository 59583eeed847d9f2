import QtQuick
import Orvane.Panel

// A glyph before a text, both in one colour.
Row {
    id: label
    property string symbol
    property string text
    property real pixelSize: 12
    property int weight: Font.Normal
    property color color: BrandTokens.ink
    spacing: 5

    SymbolGlyph {
        anchors.verticalCenter: parent.verticalCenter
        name: label.symbol
        size: label.pixelSize + 1
        color: label.color
        visible: label.symbol !== ""
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: label.text
        textFormat: Text.PlainText
        font.family: BrandTokens.textFont
        font.pixelSize: label.pixelSize
        font.weight: label.weight
        color: label.color
    }
}
