import QtQuick
import QtQuick.Layouts
import Orvane.Panel

// A symbol beside a caption that wraps onto as many lines as it needs. `colour` is a token
// name; empty means the secondary style.
RowLayout {
    id: label
    property string symbol
    property string text
    property string colour
    readonly property color tint: colour === "" ? BrandTokens.inkSecondary : BrandTokens.color(colour, 1)

    spacing: 5
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Text {
        visible: label.symbol !== ""
        Layout.alignment: Qt.AlignTop
        text: Symbols.glyph(label.symbol)
        font.family: Symbols.fontFamily
        font.pixelSize: 13
        color: label.tint
        Accessible.ignored: true
    }
    Text {
        Layout.fillWidth: true
        text: label.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: BrandTokens.textFont
        font.pixelSize: 11
        color: label.tint
        Accessible.ignored: true
    }
}
