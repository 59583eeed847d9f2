import QtQuick
import QtQuick.Layouts
import Orvane.Panel

// Why the page has nothing to list, with one or two actions. `card` holds the texts the page
// model chose for the mode.
Item {
    id: root
    property var card: ({})
    property bool reduceMotion: false
    signal primary()
    signal secondary()

    readonly property color modeColor: BrandTokens.value(card.modeTint || "inkSecondary")
    implicitHeight: column.implicitHeight + 24

    Rectangle {
        x: 0; y: 2
        width: parent.width; height: parent.height
        radius: 12
        color: Qt.rgba(0, 0, 0, 0.05)
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: BrandTokens.color("surface", 0.98) }
            GradientStop { position: 1; color: Qt.tint(BrandTokens.surface, BrandTokens.color("surfaceMuted", 0.36)) }
        }
        border.width: 1
        border.color: Qt.tint(BrandTokens.color("hairline", 0.92), Qt.rgba(root.modeColor.r, root.modeColor.g, root.modeColor.b, 0.14))
    }

    ColumnLayout {
        id: column
        x: 12; y: 12
        width: parent.width - 24
        spacing: 10
        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Item {
                Layout.preferredWidth: 34
                Layout.preferredHeight: 34
                Layout.alignment: Qt.AlignTop
                Accessible.ignored: true
                Rectangle {
                    anchors.fill: parent
                    radius: 9
                    color: Qt.rgba(root.modeColor.r, root.modeColor.g, root.modeColor.b, 0.12)
                    border.width: 1
                    border.color: Qt.rgba(root.modeColor.r, root.modeColor.g, root.modeColor.b, 0.18)
                }
                // The brand mark: the settle mark at rest.
                SettleMark {
                    visible: root.card.tile === "brand"
                    anchors.centerIn: parent
                    width: 20; height: 16
                    reduceMotion: true
                    primaryColor: BrandTokens.ink
                    secondaryColor: BrandTokens.accent
                }
                SettleMark {
                    visible: root.card.tile === "mark"
                    anchors.centerIn: parent
                    width: 28; height: 19
                    reduceMotion: root.reduceMotion
                    primaryColor: BrandTokens.caution
                    secondaryColor: BrandTokens.accent
                }
                Glyph {
                    visible: root.card.tile === "glyph"
                    anchors.centerIn: parent
                    name: root.card.glyph || ""
                    size: 15
                    color: root.modeColor
                }
            }
            ColumnLayout {
                spacing: 5
                Layout.fillWidth: true
                Row {
                    spacing: 4
                    Glyph { name: root.card.glyph || ""; size: 10; color: root.modeColor; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: root.card.eyebrow || ""
                        textFormat: Text.PlainText
                        font.family: BrandTokens.monoFont
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        font.letterSpacing: 0.7
                        color: root.modeColor
                    }
                }
                Text {
                    objectName: "empty-card-title"
                    text: root.card.title || ""
                    textFormat: Text.PlainText
                    font.family: BrandTokens.textFont
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    font.letterSpacing: -0.22
                    color: BrandTokens.ink
                }
                Text {
                    objectName: "empty-card-message"
                    Layout.fillWidth: true
                    text: root.card.message || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    lineHeight: 1.15
                    font.family: BrandTokens.textFont
                    font.pixelSize: 11
                    color: BrandTokens.inkSecondary
                }
            }
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            ActivityButton {
                objectName: "empty-card-primary"
                style: "prominent"
                text: root.card.primaryTitle || ""
                symbol: root.card.primarySymbol || ""
                bold: true
                tint: BrandTokens.value(root.card.primaryTint || "accent")
                accessibleHint: root.card.primaryHint || ""
                onClicked: root.primary()
            }
            ActivityButton {
                objectName: "empty-card-secondary"
                visible: (root.card.secondaryTitle || "") !== "" && (root.card.secondarySymbol || "") !== ""
                text: root.card.secondaryTitle || ""
                symbol: root.card.secondarySymbol || ""
                bold: true
                onClicked: root.secondary()
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                visible: root.card.showsShortcut === true
                implicitWidth: chip.implicitWidth + 18
                implicitHeight: chip.implicitHeight + 10
                radius: height / 2
                color: BrandTokens.color("surfaceMuted", 0.82)
                border.width: 1
                border.color: BrandTokens.color("hairline", 0.76)
                Accessible.role: Accessible.StaticText
                Accessible.name: root.card.shortcutLabel || ""
                Row {
                    id: chip
                    anchors.centerIn: parent
                    spacing: 4
                    Glyph { name: "keyboard"; size: 12; color: BrandTokens.inkSecondary; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: root.card.shortcut || ""
                        textFormat: Text.PlainText
                        font.family: BrandTokens.monoFont
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: BrandTokens.inkSecondary
                    }
                }
            }
        }
    }
}
