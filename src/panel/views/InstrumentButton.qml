import QtQuick
import Orvane.Panel

// The home page's record button: the instrument as its face, named by the instrument's title.
// Pressed, it sinks a little and rises back, unless motion is reduced.
Item {
    id: button
    required property var model      // the home page model
    property bool reduceMotion: false
    signal clicked()

    implicitHeight: face.implicitHeight
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: model.instrument.accessibleName
    // The detail and the shortcut the face draws under the title.
    Accessible.description: [model.instrument.detail, model.instrument.shortcut].filter(t => t !== "").join(", ")
    Accessible.onPressAction: clicked()
    Keys.onSpacePressed: clicked()
    Keys.onReturnPressed: clicked()

    readonly property bool held: press.pressed && !reduceMotion

    PrimaryInstrument {
        id: face
        width: parent.width
        height: parent.height
        model: button.model.instrument
        levelBars: button.model.levelBars
        energy: button.model.envelope
        reduceMotion: button.reduceMotion
        scale: button.held ? BrandTokens.motion.pressedScale : 1
        transform: Translate {
            objectName: "pressOffset"
            y: button.held ? BrandTokens.motion.pressedOffset : 0
            Behavior on y {
                enabled: !button.reduceMotion
                NumberAnimation { duration: BrandTokens.motion.pressMs; easing.type: Easing.OutCubic }
            }
        }
        Behavior on scale {
            enabled: !button.reduceMotion
            NumberAnimation { duration: BrandTokens.motion.pressMs; easing.type: Easing.OutCubic }
        }
    }
    MouseArea {
        id: press
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
