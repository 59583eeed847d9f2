import QtQuick
import QtQuick.Controls
import Orvane.Panel

// A confirmation inside the panel: title, message and two buttons; the first does the thing,
// the second (also Escape) leaves everything as it is.
Dialog {
    id: dialog
    property string message
    property string firstButton
    property string secondButton
    property bool destructive: false
    signal first()
    signal second()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 420, 420)
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 20

    header: Label {
        text: dialog.title
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.family: BrandTokens.textFont
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: BrandTokens.ink
        padding: 20
        bottomPadding: 0
    }
    contentItem: Label {
        text: dialog.message
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        font.family: BrandTokens.textFont
        font.pixelSize: 13
        color: BrandTokens.inkSecondary
    }
    footer: Row {
        layoutDirection: Qt.RightToLeft
        spacing: 8
        padding: 16
        Button {
            objectName: "firstButton"
            text: dialog.firstButton
            highlighted: !dialog.destructive
            onClicked: dialog.first()
        }
        Button {
            objectName: "secondButton"
            text: dialog.secondButton
            onClicked: dialog.second()
        }
    }
}
