import QtQuick
import Orvane.Panel

// A result sheet's action: a capsule label, green and white for the one primary action,
// muted otherwise, at least 36 points high.
Item {
    id: button
    property var label: ({})
    property string accessibleName: button.label.title || ""
    readonly property bool prominent: button.label.prominent === true
    signal clicked()

    implicitWidth: row.implicitWidth + 22
    implicitHeight: Math.max(36, row.implicitHeight + 12)
    opacity: enabled ? 1 : 0.42
    activeFocusOnTab: true

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: button.prominent ? BrandTokens.color("success", 0.92) : BrandTokens.color("surfaceMuted", 0.9)
        border.width: button.activeFocus ? 2 : 1
        border.color: button.activeFocus ? BrandTokens.accent
                    : button.prominent ? Qt.rgba(1, 1, 1, 0.16) : BrandTokens.color("hairline", 0.8)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        Glyph {
            name: button.label.symbol || ""
            size: 12
            color: caption.color
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: caption
            text: button.label.title || ""
            textFormat: Text.PlainText
            maximumLineCount: 1
            font.family: BrandTokens.textFont
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: button.prominent ? "white" : BrandTokens.inkSecondary
            anchors.verticalCenter: parent.verticalCenter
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
    // A focused button answers Return itself, before the sheet's default action.
    Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: if (enabled) clicked()
}
