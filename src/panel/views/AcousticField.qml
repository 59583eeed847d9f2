import QtQuick
import Orvane.Panel

// Slowly deforming wavy loops that follow the voice; nothing in idle, delivered and attention.
// Decorative: no accessibility, no pointer events.
Item {
    id: field
    property real energy: 0.08
    property int state: 0          // LivingState index: idle, listening, working, delivered, attention
    property bool reduceMotion: false

    Accessible.ignored: true
    enabled: false

    readonly property bool animating: visible && opacity > 0 && state !== 0 && !reduceMotion
    onAnimatingChanged: animating ? FrameClock.hold() : FrameClock.release()
    Component.onCompleted: if (animating) FrameClock.hold()
    Component.onDestruction: if (animating) FrameClock.release()

    SampledValue { id: sampledEnergy; value: field.energy }

    AcousticFieldItem {
        anchors.fill: parent
        visible: field.state !== 0
        energy: sampledEnergy.shown
        fieldState: field.state
        reduceMotion: field.reduceMotion
        seconds: FrameClock.seconds
        accent: BrandTokens.accent
    }
}
