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

    FrameTime { id: time; minimumInterval: 0.05; view: field; paused: field.opacity <= 0 || field.state === 0 || field.reduceMotion }
    readonly property bool animating: time.moving

    SampledValue { id: sampledEnergy; value: field.energy }

    AcousticFieldItem {
        anchors.fill: parent
        visible: field.state !== 0
        energy: sampledEnergy.shown
        fieldState: field.state
        reduceMotion: field.reduceMotion
        seconds: time.seconds
        accent: BrandTokens.accent
    }
}
