import QtQuick
import QtQuick.Controls.Basic
import Orvane.Panel

// A bordered button of the settings page: an optional symbol or progress indicator before the
// title, tinted by a token (`tint`, empty: ink).
Button {
    id: control
    property string symbol
    property string tint
    property bool working: false
    property bool small: false
    readonly property color tintColour: tint === "" ? BrandTokens.ink : BrandTokens.color(tint, 1)

    font.family: BrandTokens.textFont
    font.pixelSize: small ? 11 : 13
    font.weight: small ? Font.DemiBold : Font.Normal
    leftPadding: small ? 8 : 12
    rightPadding: small ? 8 : 12
    topPadding: small ? 3 : 5
    bottomPadding: small ? 3 : 5

    background: Rectangle {
        radius: 6
        color: control.down ? BrandTokens.hairline : BrandTokens.surfaceMuted
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? BrandTokens.inkSecondary : BrandTokens.color(control.tint === "" ? "hairline" : control.tint, control.tint === "" ? 1 : 0.35)
        opacity: control.enabled ? 1 : 0.55
    }
    contentItem: Row {
        spacing: 6
        opacity: control.enabled ? 1 : 0.55
        BusyIndicator {
            visible: control.working
            running: control.working
            width: 12
            height: 12
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
        Text {
            visible: !control.working && control.symbol !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: Symbols.glyph(control.symbol)
            font.family: Symbols.fontFamily
            font.pixelSize: control.font.pixelSize + 2
            color: control.tintColour
            Accessible.ignored: true
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.tintColour
        }
    }
}
