import QtQuick
import Orvane.Panel

// The heads-up panel's content: a glyph for the living state, the title with the running time,
// the detail line and the retention chip over a tinted, living background, with a halo that
// widens as the voice grows louder and a soft drop shadow, both outside its bounds. Display only.
Item {
    id: hud
    required property LiveHudModel model
    property bool reduceMotion: BrandTokens.reduceMotion
    property bool reduceTransparency: BrandTokens.reduceTransparency
    // Whether the window can show what is drawn outside the panel (it blends with what is below).
    property bool drawsOutside: true

    width: 468
    height: 96
    Accessible.role: Accessible.StaticText
    Accessible.name: model.accessibleLabel
    // The rest of what it shows: the running time while recording, and the retention chip.
    Accessible.description: [model.elapsedText, "Retention: " + model.retentionLabel].filter(t => t !== "").join(", ")

    SampledValue { id: envelope; value: hud.model.envelope }
    SampledValue { id: glowLevel; value: hud.model.glowOpacity }
    readonly property int living: model.livingState  // idle, listening, working, delivered, attention
    readonly property string tintName: ["surfaceMuted", "accent", "caution", "success", "caution"][living]
    // The halo follows the voice; under reduce motion it rests at the quietest level's size and
    // strength (the presentation's listening glow at level 0.08).
    readonly property real haloLevel: reduceMotion ? 0.08 : Math.max(0.08, envelope.shown)
    readonly property real glowRadius: [0, 28 + 18 * haloLevel, 18, 18, 18][living]
    readonly property real glowStrength: reduceMotion && living === 1 ? 0.22 + 0.14 * 0.08 : glowLevel.shown

    SoftShadow {
        anchors.fill: parent
        visible: hud.drawsOutside && hud.living !== 0
        cornerRadius: 25
        blurRadius: hud.glowRadius
        color: BrandTokens.color(hud.model.glowToken, 1)
        // In hundredths: a change too small to see repaints nothing.
        opacity: Math.round(hud.glowStrength * 100) / 100
    }
    SoftShadow {
        anchors.fill: parent
        visible: hud.drawsOutside
        cornerRadius: 25
        blurRadius: 22
        offsetY: 10
        color: "black"
        opacity: 0.3
    }

    // The body, the outline, the glyph's disc and the chip change only with the look; each is
    // drawn once and kept while the field moves under or over it.
    PanelPlate {
        id: frame
        anchors.fill: parent
        radius: 25
        fill: [BrandTokens.color("surface", 1), BrandTokens.color("surface", hud.reduceTransparency ? 1 : 0.98),
               BrandTokens.color("surfaceMuted", hud.reduceTransparency ? 0.96 : 0.90)]
        tint: [BrandTokens.color(hud.tintName, hud.reduceTransparency ? 0.04 : 0.10),
               BrandTokens.color(hud.tintName, hud.reduceTransparency ? 0.02 : 0.07), "transparent"]
    }

    Item {
        anchors.fill: parent
        clip: true
        AcousticField {
            anchors.fill: parent
            energy: hud.model.envelope
            state: hud.living
            reduceMotion: hud.reduceMotion
            opacity: hud.living === 0 ? 0 : (hud.reduceTransparency ? 0.18 : 0.34)
            visible: opacity > 0
        }
    }

    PanelPlate {
        anchors.fill: parent
        radius: 25
        borderWidth: 1
        borderColor: BrandTokens.color(hud.model.outlineToken, hud.model.outlineOpacity)
    }

    Row {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 15
        anchors.rightMargin: 15
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14

        Item {
            id: glyph
            width: 50; height: 50
            Accessible.ignored: true
            PanelPlate {
                anchors.fill: parent
                radius: 25
                fill: [[BrandTokens.surfaceMuted, BrandTokens.accent, BrandTokens.color("surfaceMuted", 0.82),
                        BrandTokens.success, BrandTokens.caution][hud.living]]
                borderWidth: 1
                borderColor: [BrandTokens.hairline, Qt.rgba(1, 1, 1, 0.18), BrandTokens.hairline,
                               BrandTokens.color("success", 0.42), BrandTokens.color("caution", 0.42)][hud.living]
            }
            Text {
                anchors.centerIn: parent
                visible: hud.living === 0 || hud.living === 3 || hud.living === 4
                font.family: Symbols.fontFamily
                font.pixelSize: [20, 0, 0, 19, 18][hud.living]
                color: BrandTokens.canvas
                text: Symbols.glyph(["mic.fill", "", "", "checkmark", "exclamationmark.triangle.fill"][hud.living])
            }
            Row {
                anchors.centerIn: parent
                visible: hud.living === 1
                spacing: 3
                Repeater {
                    model: [2, 6, 10, 7, 4]
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 3.2
                        radius: 1.6
                        height: modelData + envelope.shown * (index % 2 === 0 ? 16 : 12)
                        color: "white"
                    }
                }
            }
            SettleMark {
                anchors.centerIn: parent
                width: 28; height: 22
                visible: hud.living === 2
                reduceMotion: hud.reduceMotion
                primaryColor: BrandTokens.inkSecondary
                secondaryColor: BrandTokens.accent
            }
        }

        Column {
            width: parent.width - glyph.width - chip.width - 2 * parent.spacing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 5
            Row {
                spacing: 7
                Text {
                    text: hud.model.title
                    textFormat: Text.PlainText
                    font.family: BrandTokens.textFont
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    font.letterSpacing: -0.12
                    color: BrandTokens.ink
                }
                Text {
                    visible: hud.model.elapsedText !== ""
                    text: "\u00B7"
                    font.family: BrandTokens.textFont
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: BrandTokens.color("inkSecondary", 0.72)
                }
                Text {
                    visible: hud.model.elapsedText !== ""
                    text: hud.model.elapsedText
                    textFormat: Text.PlainText
                    font.family: BrandTokens.monoFont
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: BrandTokens.ink
                }
            }
            Text {
                width: parent.width
                text: hud.model.detail
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 12
                font.weight: Font.Medium
                color: BrandTokens.inkSecondary
                elide: Text.ElideRight
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 10
            }
        }

        PanelPlate {
            id: chip
            anchors.verticalCenter: parent.verticalCenter
            width: chipText.implicitWidth + 18
            height: chipText.implicitHeight + 12
            radius: height / 2
            fill: [BrandTokens.color(hud.model.chipBackground, 1)]
            Accessible.name: "Retention: " + hud.model.retentionLabel
            Text {
                id: chipText
                anchors.centerIn: parent
                text: hud.model.retentionLabel
                font.family: BrandTokens.textFont
                font.pixelSize: 11
                font.weight: Font.DemiBold
                font.letterSpacing: 0.3
                color: BrandTokens.color(hud.model.chipForeground, 1)
            }
        }
    }
}
