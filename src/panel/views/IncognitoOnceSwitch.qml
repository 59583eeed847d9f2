import QtQuick
import Orvane.Panel

// Makes only the next recording Incognito; shown while Saved is on and nothing records.
PlainButton {
    id: toggle
    required property var model      // the home page model's incognitoSwitch
    objectName: "incognitoOnceButton"
    width: label.implicitWidth
    height: label.implicitHeight
    name: model.text
    hint: "Applies only to the next recording, then turns off"
    SymbolLabel {
        id: label
        symbol: toggle.model.symbol
        text: toggle.model.text
        pixelSize: 11
        weight: Font.DemiBold
        color: BrandTokens.color(toggle.model.foreground.name, toggle.model.foreground.opacity)
    }
}
