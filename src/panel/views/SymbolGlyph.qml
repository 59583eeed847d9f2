import QtQuick
import Orvane.Panel

// One glyph of the symbol table; decorative, so hidden from assistive technology.
Text {
    property string name
    property real size: 13
    text: Symbols.glyph(name)
    font.family: Symbols.fontFamily
    font.pixelSize: size
    textFormat: Text.PlainText
    Accessible.ignored: true
}
