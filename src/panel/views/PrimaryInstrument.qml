import QtQuick
import Orvane.Panel

// The large record control's face: the recording glyph, title and detail with the shortcut
// chip, and a trailing mark, over the living surface. Display only; the home page's button
// around it acts and names it.
Item {
    id: instrument
    required property var model      // the home page model's instrument
    property var levelBars: [8, 10, 12, 13, 11, 14, 12]
    property real energy: 0.08
    property bool reduceMotion: false

    readonly property bool recording: model.look === "recording"
    readonly property bool working: model.look === "working"
    function tint(c) { return BrandTokens.color(c.name, c.opacity) }

    implicitHeight: row.implicitHeight + (recording ? 30 : 26)

    Rectangle {
        id: face
        anchors.fill: parent
        radius: 18
        clip: true
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: instrument.tint(instrument.model.gradient[0]) }
            GradientStop { position: 0.5; color: instrument.tint(instrument.model.gradient[1]) }
            GradientStop { position: 1; color: instrument.tint(instrument.model.gradient[2]) }
        }
        InstrumentSurfaceField {
            anchors.fill: parent
            energy: instrument.energy
            state: instrument.model.livingState
            reduceMotion: instrument.reduceMotion
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 18
        color: "transparent"
        border.width: 1
        border.color: instrument.tint(instrument.model.border)
    }

    Row {
        id: row
        x: 15
        width: parent.width - 30
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14

        Item {
            id: glyph
            width: 76
            height: 58
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
            Rectangle {
                anchors.centerIn: parent
                width: instrument.model.discDiameter
                height: width
                radius: width / 2
                color: instrument.tint(instrument.model.discFill)
                border.width: instrument.model.ring ? 1.4 : 0
                border.color: BrandTokens.color("accent", 0.72)
            }
            Row {
                anchors.centerIn: parent
                visible: instrument.recording
                spacing: 3
                Repeater {
                    model: 7
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 3
                        height: instrument.levelBars[index]
                        radius: 1.5
                        color: BrandTokens.accent
                    }
                }
            }
            SettleMark {
                anchors.centerIn: parent
                visible: instrument.working
                reduceMotion: instrument.reduceMotion
                primaryColor: BrandTokens.inkSecondary
                secondaryColor: BrandTokens.accent
            }
            SymbolGlyph {
                anchors.centerIn: parent
                visible: !instrument.recording && !instrument.working
                name: "mic.fill"
                size: 22
                color: "white"
            }
        }

        Column {
            id: texts
            width: row.width - glyph.width - mark.width - 2 * row.spacing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Text {
                width: parent.width
                text: instrument.model.title
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 20
                font.weight: Font.DemiBold
                font.letterSpacing: -0.25
                color: BrandTokens.ink
                elide: Text.ElideRight
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 16
                maximumLineCount: 1
            }
            Row {
                width: parent.width
                spacing: 7
                Text {
                    objectName: "instrumentDetail"
                    // As wide as its text, so the chip follows it; narrower only when both
                    // would not fit, and then the detail gives way.
                    width: Math.min(implicitWidth, parent.width - chip.width - parent.spacing)
                    anchors.verticalCenter: parent.verticalCenter
                    text: instrument.model.detail
                    textFormat: Text.PlainText
                    font.family: BrandTokens.textFont
                    font.pixelSize: 12
                    color: BrandTokens.inkSecondary
                    elide: Text.ElideRight
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 10
                    maximumLineCount: 1
                }
                Rectangle {
                    id: chip
                    objectName: "shortcutChip"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(84, chipText.implicitWidth + 16)
                    height: chipText.implicitHeight + 6
                    radius: 6
                    color: instrument.recording ? BrandTokens.accentWash : BrandTokens.surfaceMuted
                    Accessible.ignored: true
                    Text {
                        id: chipText
                        anchors.centerIn: parent
                        text: instrument.model.shortcut
                        textFormat: Text.PlainText
                        font.family: BrandTokens.monoFont
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: instrument.tint(instrument.model.accent)
                        Accessible.ignored: true
                    }
                }
            }
        }

        Rectangle {
            id: mark
            width: instrument.recording ? 34 : 30
            height: width
            radius: width / 2
            anchors.verticalCenter: parent.verticalCenter
            color: BrandTokens.surfaceMuted
            Accessible.ignored: true
            SymbolGlyph {
                anchors.centerIn: parent
                name: instrument.model.trailingSymbol
                size: instrument.recording ? 15 : 14
                font.weight: Font.Bold
                color: instrument.tint(instrument.model.accent)
            }
        }
    }
}
