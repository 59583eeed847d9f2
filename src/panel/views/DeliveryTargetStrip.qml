import QtQuick
import Orvane.Panel

// While recording: where the clean text will go. Read as its one main line.
Rectangle {
    id: strip
    required property var model      // the home page model's deliveryStrip
    implicitHeight: Math.max(20, column.implicitHeight) + 16
    radius: 12
    color: BrandTokens.color("surfaceMuted", 0.72)
    border.width: 1
    border.color: BrandTokens.hairline
    Accessible.role: Accessible.StaticText
    Accessible.name: model.statusText

    Row {
        x: 10
        width: parent.width - 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 9
        Rectangle {
            id: icon
            width: 20
            height: 20
            radius: 10
            anchors.verticalCenter: parent.verticalCenter
            color: BrandTokens.color(strip.model.circleFill.name, strip.model.circleFill.opacity)
            SymbolGlyph {
                anchors.centerIn: parent
                name: strip.model.symbol
                size: 12
                color: BrandTokens.color(strip.model.symbolColour.name, strip.model.symbolColour.opacity)
            }
        }
        Column {
            id: column
            width: parent.width - icon.width - parent.spacing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            Text {
                width: parent.width
                text: strip.model.statusText
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: BrandTokens.ink
                elide: Text.ElideRight
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 10
                maximumLineCount: 1
                Accessible.ignored: true
            }
            Text {
                width: parent.width
                visible: text !== ""
                text: strip.model.secondLine
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 10
                color: BrandTokens.inkSecondary
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.ignored: true
            }
        }
    }
}
