import QtQuick
import Orvane.Panel

// The frame clock's time as one animated view sees it: it follows the clock while the view
// moves and stands still otherwise, so a view that is hidden (or in a window that is not
// shown) costs nothing on the ticks that other views hold the clock for. A view moves while it
// is visible in a shown window and not paused; `paused` is the view's own reason to stop.
// `minimumInterval` is the shortest time the view needs between its frames (fixed per view).
QtObject {
    id: time
    required property Item view
    property bool paused: false
    property real minimumInterval: 1 / 24
    readonly property bool moving: view.visible && view.Window.visibility !== Window.Hidden && !paused
    property real seconds: 0

    onMovingChanged: {
        if (moving) {
            FrameClock.hold(minimumInterval)
            seconds = FrameClock.seconds
        } else {
            FrameClock.release(minimumInterval)
        }
    }
    Component.onCompleted: {
        seconds = FrameClock.seconds
        if (moving) FrameClock.hold(minimumInterval)
    }
    Component.onDestruction: if (moving) FrameClock.release(minimumInterval)

    // A clock that does not run ticks only when it is frozen at a time: every view takes that.
    readonly property Connections ticks: Connections {
        target: FrameClock
        enabled: time.moving || !FrameClock.running
        function onTick() { time.seconds = FrameClock.seconds }
    }
}
