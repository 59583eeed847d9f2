import QtQuick
import Orvane.Panel

// "Not saved", "Saved" or "Incognito" on its chip.
Rectangle {
    id: badge
    property string retention: "notSaved"
    readonly property string label: retention === "saved" ? "Saved" : retention === "incognito" ? "Incognito" : "Not saved"
    readonly property color textColor: retention === "saved" ? BrandTokens.success
                                     : retention === "incognito" ? BrandTokens.canvas : BrandTokens.inkSecondary
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8
    radius: 8
    color: retention === "saved" ? BrandTokens.successWash
         : retention === "incognito" ? BrandTokens.ink : BrandTokens.surfaceMuted
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Glyph {
            visible: badge.retention === "incognito"
            name: "eye.slash"
            size: 11
            color: badge.textColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: badge.label
            textFormat: Text.PlainText
            font.family: BrandTokens.textFont
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: badge.textColor
        }
    }
    Accessible.role: Accessible.StaticText
    Accessible.name: label
}
