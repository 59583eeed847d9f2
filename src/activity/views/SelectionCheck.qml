import QtQuick
import Orvane.Panel

// The selection button in front of a row in selection mode.
Item {
    id: check
    objectName: "selection-check"
    property var values: ({})
    signal toggled()
    implicitWidth: 24
    implicitHeight: 24
    Glyph {
        anchors.centerIn: parent
        name: check.values.checkSymbol || "circle"
        size: 18
        color: BrandTokens.value(check.values.checkTint || "inkSecondary")
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: check.toggled()
    }
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: check.values.selected === true
    Accessible.name: check.values.selectLabel || ""
    Accessible.onPressAction: toggled()
}
