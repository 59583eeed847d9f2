import QtQuick
import QtQuick.Controls.Basic
import Orvane.Panel

// A switch that always shows the controller's value: `on` is bound to it, and a flip only asks
// for the change (`flipped`); the switch then follows whatever the controller decided.
Switch {
    id: control
    property bool on
    property bool labelShown: true
    signal flipped(bool value)

    checked: on
    // Without its label shown the switch is just its track; the label still names it.
    implicitWidth: labelShown ? implicitContentWidth + leftPadding + rightPadding : indicator.implicitWidth
    onToggled: {
        const wanted = checked
        checked = Qt.binding(function() { return control.on })
        control.flipped(wanted)
    }

    font.family: BrandTokens.textFont
    font.pixelSize: 13
    padding: 0
    spacing: 8

    indicator: Rectangle {
        x: control.labelShown ? control.width - width : 0
        y: (control.height - height) / 2
        implicitWidth: 32
        implicitHeight: 18
        radius: 9
        opacity: control.enabled ? 1 : 0.45
        color: control.checked ? BrandTokens.success : BrandTokens.surfaceMuted
        border.width: 1
        border.color: control.checked ? BrandTokens.success : BrandTokens.hairline
        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            y: 2
            width: 14
            height: 14
            radius: 7
            color: control.checked ? BrandTokens.surface : BrandTokens.inkSecondary
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Text {
        visible: control.labelShown
        rightPadding: control.indicator.width + control.spacing
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: BrandTokens.ink
        opacity: control.enabled ? 1 : 0.45
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
