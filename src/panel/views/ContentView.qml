import QtQuick
import Orvane.Panel

// The panel root: the living background behind the page the flags choose, 540 wide, its
// height reported to the host.
Item {
    id: root
    required property PanelRootModel model
    property bool reduceMotion: false

    width: 540
    height: Math.min(520, model.surfaceHeight)

    LivingField {
        anchors.fill: parent
        energy: root.model.envelope
        state: root.model.livingState
        reduceMotion: root.reduceMotion
    }

    PlaceholderPage {
        anchors.fill: parent
        visible: root.model.page === "main"
        text: "The home page is not built yet."
    }
    PlaceholderPage {
        anchors.fill: parent
        visible: root.model.page === "settings"
        text: "The settings page is not built yet."
    }
    PlaceholderPage {
        anchors.fill: parent
        visible: root.model.page === "activity"
        text: "The Activity page is not built into the panel yet."
    }
    PlaceholderPage {
        anchors.fill: parent
        visible: root.model.page === "detail"
        text: "The result sheet is not built into the panel yet."
    }
}
