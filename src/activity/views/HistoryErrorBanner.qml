import QtQuick
import QtQuick.Layouts
import Orvane.Panel

// Closes the Finished section when the Saved history cannot be refreshed.
ActivityCard {
    id: banner
    property var values: ({})
    property QtObject page

    RowLayout {
        width: parent.width
        spacing: 10
        Glyph { name: "exclamationmark.arrow.triangle.2.circlepath"; size: 12; color: BrandTokens.caution; Layout.alignment: Qt.AlignTop }
        Text {
            Layout.fillWidth: true
            text: banner.values.text || ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: BrandTokens.textFont
            font.pixelSize: 11
            color: BrandTokens.caution
        }
        ActivityButton {
            objectName: "history-error-action"
            text: banner.values.actionTitle || ""
            tint: BrandTokens.caution
            small: false
            onClicked: banner.page.retryOrRepairHistory()
        }
    }
}
