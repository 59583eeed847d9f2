import QtQuick
import QtQuick.Controls.Basic
import Orvane.Panel

// A button of the panel's confirmations. `role`: "default" (the action the dialog asks about,
// filled with ink), "destructive" (filled with the accent) or "" (leaves things as they are, a
// bordered muted capsule). Keyboard focus shows as a ring in the button's own colour.
Button {
    id: control
    property string role

    readonly property bool filled: role !== ""
    readonly property color fill: role === "destructive" ? BrandTokens.accent : BrandTokens.ink

    font.family: BrandTokens.textFont
    font.pixelSize: 13
    font.weight: filled ? Font.DemiBold : Font.Medium
    leftPadding: 14
    rightPadding: 14
    topPadding: 7
    bottomPadding: 7

    background: Rectangle {
        implicitHeight: 32
        radius: 8
        color: control.filled ? control.fill : (control.down ? BrandTokens.hairline : BrandTokens.surfaceMuted)
        opacity: control.filled && control.down ? 0.82 : 1
        border.width: control.filled ? 0 : 1
        border.color: BrandTokens.hairline
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: parent.radius + 3
            color: "transparent"
            border.width: 2
            border.color: BrandTokens.color(control.role === "destructive" ? "accent" : "inkSecondary", 0.55)
            visible: control.visualFocus
        }
    }
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.filled ? BrandTokens.canvas : BrandTokens.ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
