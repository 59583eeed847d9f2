import QtQuick
import Orvane.Panel

// A page that is not built yet says so.
Item {
    property string text
    Text {
        anchors.centerIn: parent
        width: parent.width - 48
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: parent.text
        textFormat: Text.PlainText
        font.family: BrandTokens.textFont
        font.pixelSize: 13
        color: BrandTokens.inkSecondary
    }
}
