import QtQuick
import Orvane.Panel

// A symbol by name, drawn from the symbol font; decorative.
Text {
    property string name
    property real size: 13
    text: Symbols.glyph(name)
    textFormat: Text.PlainText
    font.family: Symbols.fontFamily
    font.pixelSize: size
    Accessible.ignored: true
}
