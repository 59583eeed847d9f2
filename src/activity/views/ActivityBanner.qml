import QtQuick
import QtQuick.Layouts
import Orvane.Panel

// A notice about Saved deletions, the last clean-up, pending audio or Saved setup, with an
// optional action.
ActivityCard {
    id: banner
    property var values: ({})
    property QtObject page
    readonly property color tint: BrandTokens.value(values.tint || "inkSecondary")

    RowLayout {
        width: parent.width
        spacing: 10
        Glyph { name: banner.values.symbol || ""; size: 12; color: banner.tint; Layout.alignment: Qt.AlignTop }
        Text {
            Layout.fillWidth: true
            text: banner.values.text || ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: BrandTokens.textFont
            font.pixelSize: 11
            color: banner.tint
        }
        ActivityButton {
            visible: (banner.values.actionTitle || "") !== ""
            text: banner.values.actionTitle || ""
            tint: banner.tint
            enabled: banner.values.actionEnabled !== false
            onClicked: if (banner.values.action === "repair") banner.page.repairAccess()
        }
    }
}
