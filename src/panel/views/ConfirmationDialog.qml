import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Orvane.Panel

// A confirmation inside the panel: title, message and two buttons; the first does the thing,
// the second (also Escape) leaves everything as it is. Drawn with the tokens only, so it
// follows the panel's scheme rather than the controls style's; a destructive first button
// wears the accent.
Dialog {
    id: dialog
    property string message
    property string firstButton
    property string secondButton
    property bool destructive: false
    signal first()
    signal second()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 460, 460)
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 20
    topPadding: 8
    bottomPadding: 4

    T.Overlay.modal: ModalBackdrop {}

    background: Rectangle {
        objectName: "confirmationBackground"
        radius: BrandTokens.radius.md
        color: BrandTokens.surface
        border.width: 1
        border.color: BrandTokens.hairline
    }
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
        lineHeight: 1.15
        font.family: BrandTokens.textFont
        font.pixelSize: 13
        color: BrandTokens.inkSecondary
    }
    footer: Item {
        implicitHeight: buttons.implicitHeight + 20 + 16
        Flow {
            id: buttons
            anchors.fill: parent
            anchors.margins: 20
            anchors.topMargin: 16
            layoutDirection: Qt.RightToLeft
            spacing: 8
            DialogButton {
                objectName: "firstButton"
                text: dialog.firstButton
                role: dialog.destructive ? "destructive" : "default"
                onClicked: dialog.first()
            }
            DialogButton {
                objectName: "secondButton"
                text: dialog.secondButton
                onClicked: dialog.second()
            }
        }
    }
}
