import QtQuick
import Orvane.Panel

// "Needs attention", "In progress", "Activity" or "Finished".
Item {
    property var values: ({})
    property QtObject page
    implicitHeight: title.implicitHeight + 4
    Text {
        id: title
        y: 4
        text: parent.values.title || ""
        Accessible.role: Accessible.Heading
        Accessible.name: text
        textFormat: Text.PlainText
        font.family: BrandTokens.textFont
        font.pixelSize: 11
        font.weight: Font.DemiBold
        font.letterSpacing: -0.08
        color: BrandTokens.inkSecondary
    }
}
