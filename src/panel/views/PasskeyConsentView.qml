import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Orvane.Panel

// The passkey consent: who asks, what for, Continue or Cancel. Escape cancels; Return continues.
Rectangle {
    id: view
    property string title
    property string message
    property string relyingParty
    property string continueTitle: "Continue"
    property string cancelTitle: "Cancel"
    signal continued()
    signal cancelled()

    width: 420
    implicitHeight: content.implicitHeight + 40
    color: BrandTokens.surface
    focus: true
    Keys.onEscapePressed: view.cancelled()
    Keys.onReturnPressed: view.continued()
    Keys.onEnterPressed: view.continued()

    ColumnLayout {
        id: content
        x: 20
        y: 20
        width: view.width - 40
        spacing: 12

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Rectangle {
                Layout.alignment: Qt.AlignTop
                width: 36
                height: 36
                radius: 10
                color: BrandTokens.surfaceMuted
                border.color: BrandTokens.hairline
                Text {
                    anchors.centerIn: parent
                    text: Symbols.glyph("key")
                    font.family: Symbols.fontFamily
                    font.pixelSize: 20
                    color: BrandTokens.ink
                    Accessible.ignored: true
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "consent-title"
                    Layout.fillWidth: true
                    text: view.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: BrandTokens.textFont
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: BrandTokens.ink
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "consent-message"
                    Layout.fillWidth: true
                    text: view.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: BrandTokens.textFont
                    font.pixelSize: 12
                    color: BrandTokens.inkSecondary
                }
                Text {
                    objectName: "consent-relying-party"
                    Layout.fillWidth: true
                    text: view.relyingParty
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font.family: BrandTokens.monoFont
                    font.pixelSize: 11
                    color: BrandTokens.inkSecondary
                    Accessible.name: "Asked by " + view.relyingParty
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Item { Layout.fillWidth: true }
            SettingsButton {
                objectName: "consent-cancel-button"
                text: view.cancelTitle
                onClicked: view.cancelled()
            }
            SettingsButton {
                objectName: "consent-continue-button"
                text: view.continueTitle
                tint: "success"
                onClicked: view.continued()
            }
        }
    }
}
