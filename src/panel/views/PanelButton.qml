import QtQuick
import Orvane.Panel

// The panel's ordinary push button: a quiet bordered capsule with its title. `small` is the
// compact size.
Rectangle {
    id: button
    property string text
    property bool small: false
    property string hint
    signal clicked()

    implicitWidth: title.implicitWidth + (small ? 16 : 22)
    implicitHeight: title.implicitHeight + (small ? 6 : 10)
    // So a neighbouring text can share the title's baseline.
    baselineOffset: title.y + title.baselineOffset
    radius: 6
    color: press.pressed ? BrandTokens.surfaceMuted : BrandTokens.surface
    border.width: 1
    border.color: activeFocus ? BrandTokens.accent : BrandTokens.hairline
    opacity: enabled ? 1 : 0.45
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: hint
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onSpacePressed: if (enabled) clicked()
    Keys.onReturnPressed: if (enabled) clicked()

    Text {
        id: title
        anchors.centerIn: parent
        text: button.text
        textFormat: Text.PlainText
        font.family: BrandTokens.textFont
        font.pixelSize: button.small ? 11 : 12
        font.weight: Font.Medium
        color: BrandTokens.ink
    }
    MouseArea {
        id: press
        anchors.fill: parent
        enabled: button.enabled
        onClicked: button.clicked()
    }
}
