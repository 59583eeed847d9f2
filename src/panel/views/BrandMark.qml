import QtQuick
import Orvane.Panel

// The brand mark, drawn: three level bars and a dot on an accent tile.
Rectangle {
    width: 30
    height: 30
    radius: 9
    color: BrandTokens.accent
    Accessible.ignored: true
    Row {
        anchors.centerIn: parent
        spacing: 2.5
        Repeater {
            model: [8, 14, 10]
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 3
                height: modelData
                radius: 1.5
                color: "white"
            }
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 4
            height: 4
            radius: 2
            color: "white"
        }
    }
}
