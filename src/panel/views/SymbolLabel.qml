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
    // Read on its own by screen readers; inside a control the control's name says it.
    property bool readable: false
    spacing: 5

    SymbolGlyph {
        anchors.verticalCenter: parent.verticalCenter
        name: label.symbol
        size: label.pixelSize + 1
        color: label.color
        visible: label.symbol !== ""
    }
    ReadableText {
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: !label.readable || !visible || text === ""
        text: label.text
        textFormat: Text.PlainText
        font.family: BrandTokens.textFont
        font.pixelSize: label.pixelSize
        font.weight: label.weight
        color: label.color
    }
}
