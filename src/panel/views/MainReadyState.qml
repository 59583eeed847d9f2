import QtQuick
import Orvane.Panel

// The greeting when nothing needs the user: ready, the shortcut, where text lands and whether
// the next recording is saved. Read as one sentence.
Rectangle {
    id: card
    required property var model      // the home page model's readyCard
    implicitHeight: column.implicitHeight + 30
    radius: 18
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: BrandTokens.color("surface", 0.84) }
        GradientStop { position: 0.5; color: BrandTokens.color("surfaceMuted", 0.52) }
        GradientStop { position: 1; color: BrandTokens.color("accent", 0.03) }
    }
    border.width: 1
    border.color: BrandTokens.color("hairline", 0.82)
    Accessible.role: Accessible.StaticText
    Accessible.name: model.accessibleName

    Column {
        id: column
        x: 15
        y: 15
        width: parent.width - 30
        spacing: 13
        Row {
            spacing: 10
            Text {
                id: ready
                text: "Ready"
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 19
                font.weight: Font.DemiBold
                font.letterSpacing: -0.3
                color: BrandTokens.ink
                Accessible.ignored: true
            }
            Rectangle {
                anchors.verticalCenter: ready.verticalCenter
                width: shortcut.implicitWidth + 16
                height: shortcut.implicitHeight + 6
                radius: 7
                color: BrandTokens.accentWash
                Text {
                    id: shortcut
                    anchors.centerIn: parent
                    text: card.model.shortcut
                    textFormat: Text.PlainText
                    font.family: BrandTokens.monoFont
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: BrandTokens.accent
                    Accessible.ignored: true
                }
            }
        }
        Text {
            width: parent.width
            text: "Use the shortcut from any app. Talk naturally; orvane cleans the text and puts it back where you were typing."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            lineHeightMode: Text.FixedHeight
            lineHeight: 18
            font.family: BrandTokens.textFont
            font.pixelSize: 13
            font.weight: Font.Medium
            color: BrandTokens.inkSecondary
            Accessible.ignored: true
        }
        // The chips keep one line each; on a narrow panel they wrap rather than run off the card.
        Flow {
            objectName: "readyFacts"
            width: parent.width
            spacing: 8
            Repeater {
                model: card.model.facts
                MainReadyFact {
                    title: modelData.title
                    systemImage: modelData.symbol
                    Accessible.ignored: true
                }
            }
        }
    }
}
