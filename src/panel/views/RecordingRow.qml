import QtQuick
import Orvane.Panel

// Under the strip while recording: cancel (asks first), and the note about a result that
// arrived meanwhile.
Item {
    id: row
    required property var notice    // the home page model's priorNotice; its text is empty without one
    signal cancel()
    signal openActivity()

    implicitHeight: Math.max(cancelButton.height, previous.height)

    PlainButton {
        id: cancelButton
        objectName: "cancelRecordingButton"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: cancelLabel.implicitWidth + 20
        height: cancelLabel.implicitHeight + 12
        name: "Cancel recording"
        hint: "Asks before discarding the current audio"
        onClicked: row.cancel()
        Rectangle {
            width: cancelButton.width
            height: cancelButton.height
            radius: height / 2
            color: BrandTokens.color("surfaceMuted", 0.82)
            border.width: 1
            border.color: BrandTokens.hairline
            SymbolLabel {
                id: cancelLabel
                anchors.centerIn: parent
                symbol: "xmark.circle.fill"
                text: "Cancel"
                pixelSize: 11
                weight: Font.DemiBold
                color: BrandTokens.inkSecondary
            }
        }
    }

    PlainButton {
        id: previous
        objectName: "previousTextButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: row.notice.text !== ""
        width: previousLabel.implicitWidth
        height: previousLabel.implicitHeight
        name: row.notice.text
        hint: "Opens the previous result in Activity; recording continues"
        onClicked: row.openActivity()
        SymbolLabel {
            id: previousLabel
            symbol: row.notice.symbol
            text: row.notice.text
            pixelSize: 11
            weight: Font.DemiBold
            color: BrandTokens.color(row.notice.foreground.name, row.notice.foreground.opacity)
        }
    }
}
