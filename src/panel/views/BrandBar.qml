import QtQuick
import Orvane.Panel

// The first row of the home page: the brand mark and word, the Activity pill and the
// retention chip.
Item {
    id: bar
    required property var model      // the home page model's brandBar
    property bool reduceMotion: false
    signal openActivity()
    signal openSettings()

    implicitHeight: Math.max(30, pill.height, chip.height)

    Row {
        id: mark
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Accessible.role: Accessible.StaticText
        Accessible.name: "orvane"
        BrandMark { anchors.verticalCenter: parent.verticalCenter }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "orvane"
            textFormat: Text.PlainText
            font.family: BrandTokens.textFont
            font.pixelSize: 23
            font.weight: Font.DemiBold
            font.letterSpacing: -0.42
            color: BrandTokens.ink
            Accessible.ignored: true
        }
    }

    PlainButton {
        id: pill
        objectName: "activityPill"
        anchors.right: chip.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(28, pillRow.implicitWidth + (bar.model.pillExpanded ? 14 : 0))
        height: Math.max(28, pillRow.implicitHeight + (bar.model.pillExpanded ? 10 : 0))
        name: bar.model.pillAccessibleName
        hint: "Opens in-progress recordings and finished text"
        onClicked: bar.openActivity()

        Rectangle {
            width: pill.width
            height: pill.height
            radius: 8
            color: BrandTokens.color(bar.model.pillFill.name, bar.model.pillFill.opacity)
            Row {
                id: pillRow
                anchors.centerIn: parent
                spacing: 5
                readonly property color tint: BrandTokens.color(bar.model.pillForeground.name,
                                                                bar.model.pillForeground.opacity)
                Item {
                    width: bar.model.pillWorking ? 22 : glyph.implicitWidth
                    height: bar.model.pillWorking ? 15 : glyph.implicitHeight
                    anchors.verticalCenter: parent.verticalCenter
                    SymbolGlyph {
                        id: glyph
                        anchors.centerIn: parent
                        visible: !bar.model.pillWorking
                        name: bar.model.pillSymbol
                        size: 15
                        color: pillRow.tint
                    }
                    SettleMark {
                        anchors.centerIn: parent
                        visible: bar.model.pillWorking
                        scale: 0.72
                        reduceMotion: bar.reduceMotion
                        primaryColor: BrandTokens.inkSecondary
                        secondaryColor: BrandTokens.accent
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: bar.model.pillLabel !== ""
                    text: bar.model.pillLabel
                    textFormat: Text.PlainText
                    font.family: BrandTokens.textFont
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    font.letterSpacing: -0.08
                    color: pillRow.tint
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, 160)
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: bar.model.pillLabel === "" && bar.model.pillCount !== ""
                    width: Math.max(16, count.implicitWidth + 8)
                    height: 16
                    radius: 8
                    color: BrandTokens.color(bar.model.pillBadgeFill.name, bar.model.pillBadgeFill.opacity)
                    Text {
                        id: count
                        anchors.centerIn: parent
                        text: bar.model.pillCount
                        textFormat: Text.PlainText
                        font.family: BrandTokens.textFont
                        font.pixelSize: 11
                        font.weight: Font.Bold
                        color: BrandTokens.canvas
                    }
                }
            }
        }
    }

    PlainButton {
        id: chip
        objectName: "retentionChip"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: chipRow.implicitWidth + 16
        height: Math.max(28, chipRow.implicitHeight + 12)
        name: bar.model.chipAccessibleName
        hint: "Opens saving and history settings"
        onClicked: bar.openSettings()

        Rectangle {
            width: chip.width
            height: chip.height
            radius: 8
            color: BrandTokens.color(bar.model.chipBackground.name, bar.model.chipBackground.opacity)
            SymbolLabel {
                id: chipRow
                anchors.centerIn: parent
                spacing: 4
                symbol: bar.model.retentionSymbol
                text: bar.model.retentionLabel
                pixelSize: 11
                weight: Font.DemiBold
                color: BrandTokens.color(bar.model.chipForeground.name, bar.model.chipForeground.opacity)
            }
        }
    }
}
