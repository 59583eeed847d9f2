import QtQuick
import Orvane.Panel

// The coach hint: where orvane lives and the shortcut to use from anywhere. One message, read
// as one element.
Rectangle {
    id: coach
    required property var model      // the home page model's coach
    implicitHeight: row.implicitHeight + 20
    radius: 10
    color: BrandTokens.surfaceMuted
    Accessible.role: Accessible.StaticText
    Accessible.name: model.accessibleName

    Row {
        id: row
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 6
        SymbolGlyph {
            id: icon
            name: "arrow.up"
            size: 13
            color: BrandTokens.inkSecondary
        }
        Text {
            width: row.width - icon.width - row.spacing
            text: coach.model.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: BrandTokens.textFont
            font.pixelSize: 11
            font.weight: Font.Medium
            color: BrandTokens.inkSecondary
            Accessible.ignored: true
        }
    }
}
