import QtQuick
import Orvane.Panel

// A button in one of the page's styles: "bordered", "prominent" (filled with the tint),
// "plain" (text only, default ink) or "borderless" (text only, in the tint).
Item {
    id: button
    property string text
    property string symbol
    property color tint: BrandTokens.inkSecondary
    property string style: "bordered"
    property bool small: true
    property int fontSize: small ? 11 : 12
    property bool bold: false
    property string accessibleName: text
    property string accessibleHint: ""
    // A settle mark in front of the title (work under way).
    property bool showsMark: false
    property bool reduceMotion: false
    signal clicked()

    readonly property bool framed: style === "bordered" || style === "prominent"
    implicitWidth: row.implicitWidth + (framed ? (small ? 16 : 22) : 0)
    implicitHeight: framed ? (small ? 22 : 26) : row.implicitHeight + 4
    opacity: enabled ? 1 : 0.42
    activeFocusOnTab: true

    Rectangle {
        anchors.fill: parent
        visible: button.framed
        radius: 6
        color: button.style === "prominent" ? button.tint : BrandTokens.color("surfaceMuted", 0.9)
        border.width: 1
        border.color: button.style === "prominent" ? Qt.rgba(1, 1, 1, 0.16) : BrandTokens.color("hairline", 0.9)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "transparent"
            border.width: button.activeFocus ? 2 : 0
            border.color: BrandTokens.accent
        }
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        SettleMark {
            visible: button.showsMark
            width: 18; height: 12
            anchors.verticalCenter: parent.verticalCenter
            reduceMotion: button.reduceMotion
            primaryColor: BrandTokens.canvas
            secondaryColor: BrandTokens.accent
        }
        Glyph {
            visible: button.symbol !== ""
            name: button.symbol
            size: button.fontSize + 1
            anchors.verticalCenter: parent.verticalCenter
            color: label.color
        }
        Text {
            id: label
            text: button.text
            textFormat: Text.PlainText
            font.family: BrandTokens.textFont
            font.pixelSize: button.fontSize
            font.weight: button.bold ? Font.DemiBold : Font.Medium
            anchors.verticalCenter: parent.verticalCenter
            color: button.style === "prominent" ? "white"
                 : button.style === "plain" ? BrandTokens.ink : button.tint
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
    Keys.onSpacePressed: if (enabled) clicked()
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    // A focused button answers Return itself, before a sheet's default action.
    Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.description: accessibleHint
    Accessible.onPressAction: if (enabled) clicked()
}
