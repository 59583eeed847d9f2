import QtQuick
import Orvane.Panel

// A button without chrome: its content is the whole target. Presses dim it a little.
Item {
    id: button
    default property alias content: holder.data
    property string name
    property string hint
    signal clicked()

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    activeFocusOnTab: true
    opacity: press.pressed ? 0.7 : 1

    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.description: hint
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onSpacePressed: if (enabled) clicked()
    Keys.onReturnPressed: if (enabled) clicked()

    Item {
        id: holder
        anchors.fill: parent
    }
    MouseArea {
        id: press
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
