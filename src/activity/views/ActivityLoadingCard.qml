import QtQuick
import QtQuick.Layouts
import Orvane.Panel

// While the page cannot yet tell whether there is anything to show.
Rectangle {
    id: root
    property bool reduceMotion: false
    implicitHeight: row.implicitHeight + 24
    radius: 12
    color: BrandTokens.surface
    border.width: 1
    border.color: BrandTokens.hairline
    Accessible.role: Accessible.StaticText
    Accessible.name: "Loading Activity. Your recordings and clean text will appear here."

    RowLayout {
        id: row
        x: 12; y: 12
        width: parent.width - 24
        spacing: 12
        SettleMark {
            Layout.preferredWidth: 34
            Layout.preferredHeight: 24
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            reduceMotion: root.reduceMotion
            primaryColor: BrandTokens.inkSecondary
            secondaryColor: BrandTokens.accent
        }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Text {
                text: "Loading Activity"
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: BrandTokens.ink
            }
            Text {
                Layout.fillWidth: true
                text: "Your recordings and clean text will appear here."
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: BrandTokens.textFont
                font.pixelSize: 11
                color: BrandTokens.inkSecondary
            }
        }
    }
}
