import QtQuick
import QtQuick.Controls.Basic
import Orvane.Panel

// A pop-up picker that always shows the controller's choice: `current` is bound to it, and a
// pick only asks for the change (`picked`); a refused pick snaps back at once.
ComboBox {
    id: control
    property int current
    signal picked(int index)

    currentIndex: current
    onActivated: function(index) {
        currentIndex = Qt.binding(function() { return control.current })
        control.picked(index)
    }

    font.family: BrandTokens.textFont
    font.pixelSize: 12
    implicitHeight: 26

    background: Rectangle {
        radius: 6
        color: control.pressed ? BrandTokens.hairline : BrandTokens.surfaceMuted
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? BrandTokens.inkSecondary : BrandTokens.hairline
    }
    contentItem: Text {
        leftPadding: 8
        rightPadding: control.indicator.width + 4
        text: control.displayText
        textFormat: Text.PlainText
        font: control.font
        color: BrandTokens.ink
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Text {
        x: control.width - width - 8
        y: (control.height - height) / 2
        text: "\u25BE"
        font.pixelSize: 11
        color: BrandTokens.inkSecondary
    }
    delegate: ItemDelegate {
        required property int index
        required property var modelData
        width: control.width
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: modelData
            textFormat: Text.PlainText
            font: control.font
            color: BrandTokens.ink
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle { color: highlighted ? BrandTokens.surfaceMuted : BrandTokens.surface }
    }
    popup.background: Rectangle {
        radius: 6
        color: BrandTokens.surface
        border.color: BrandTokens.hairline
    }
}
