import QtQuick
import Orvane.Panel

// A value that changes out of step with the frame clock (the microphone meter), taken on the
// clock's tick while the clock runs: its changes and the clock's then cost one frame, not two.
QtObject {
    id: sampled
    property real value: 0
    property real taken: value
    readonly property real shown: FrameClock.running ? taken : value
    readonly property Connections ticks: Connections {
        target: FrameClock
        function onTick() { sampled.taken = sampled.value }
    }
}
