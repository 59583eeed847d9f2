import QtQuick
import Orvane.Panel

// One fact chip of the ready card: an icon and a short text on one line.
Rectangle {
    id: fact
    property string title
    property string systemImage
    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 12
    radius: height / 2
    color: BrandTokens.color("surfaceMuted", 0.82)
    border.width: 1
    border.color: BrandTokens.color("hairline", 0.72)
    SymbolLabel {
        id: label
        anchors.centerIn: parent
        symbol: fact.systemImage
        text: fact.title
        pixelSize: 11
        weight: Font.DemiBold
        color: BrandTokens.inkSecondary
    }
}
