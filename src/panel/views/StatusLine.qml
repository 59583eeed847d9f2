import QtQuick
import Orvane.Panel

// The last row of the home page: one sentence about what happens, and Quit. The quiet form
// says only that orvane is ready in the tray.
Item {
    id: line
    property string text
    property bool quiet: false
    signal quit()
    implicitHeight: Math.max(label.implicitHeight, quitButton.height) + (quiet ? 2 : 0)

    ReadableText {
        id: label
        anchors.left: parent.left
        anchors.right: quitButton.left
        anchors.rightMargin: 8
        anchors.verticalCenter: quitButton.verticalCenter
        text: line.quiet ? "Ready in the tray" : line.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: BrandTokens.textFont
        font.pixelSize: 11
        font.weight: line.quiet ? Font.Medium : Font.Normal
        color: BrandTokens.inkSecondary
    }
    PanelButton {
        id: quitButton
        objectName: "quitButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        text: "Quit"
        onClicked: line.quit()
    }
}
