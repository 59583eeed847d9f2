import QtQuick
import Orvane.Panel

// The Activity card look: 10 points of padding, the surface fill in a rounded rectangle of
// radius 11 with a hairline and a faint shadow, the full width. A tap on the card reports
// `tapped` (the buttons inside keep their own).
Item {
    id: card
    default property alias content: holder.data
    signal tapped()
    implicitHeight: holder.childrenRect.height + 20

    Rectangle {
        x: 0; y: 1
        width: parent.width; height: parent.height
        radius: 11
        color: Qt.rgba(0, 0, 0, 0.04)
    }
    Rectangle {
        anchors.fill: parent
        radius: 11
        color: BrandTokens.surface
        border.width: 1
        border.color: BrandTokens.hairline
    }
    TapHandler { onTapped: card.tapped() }
    Item {
        id: holder
        x: 10; y: 10
        width: parent.width - 20
        height: childrenRect.height
    }
}
