import QtQuick
import Orvane.Panel

// The shortcut is taken by another application: say so, and where to choose another.
Rectangle {
    id: notice
    property string text
    implicitHeight: label.implicitHeight + 16
    radius: 8
    color: BrandTokens.cautionWash
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Row {
        id: label
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 6
        SymbolGlyph {
            id: icon
            name: "keyboard.badge.exclamationmark"
            size: 13
            color: BrandTokens.caution
        }
        Text {
            width: label.width - icon.width - label.spacing
            text: notice.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: BrandTokens.textFont
            font.pixelSize: 11
            color: BrandTokens.caution
            Accessible.ignored: true
        }
    }
}
