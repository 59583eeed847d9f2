import QtQuick
import Orvane.Panel

// Three bars and a dot that dip and swell once every 1.1 s, in step with every other mark;
// still under reduce motion. 26 points wide, at most 16 high, bottom-aligned.
Item {
    id: mark
    property bool reduceMotion: false
    property color primaryColor: BrandTokens.inkSecondary
    property color secondaryColor: BrandTokens.accent

    implicitWidth: 26
    implicitHeight: 16
    Accessible.ignored: true

    FrameTime { id: time; view: mark; paused: mark.reduceMotion }
    readonly property bool animating: time.moving

    readonly property var frame: Motion.settleFrame(time.seconds, reduceMotion)

    Row {
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 3
        Repeater {
            model: 3
            Item {
                width: 4; height: 16
                Rectangle {
                    width: 4
                    height: mark.frame.bars[index]
                    radius: 2
                    anchors.centerIn: parent
                    color: mark.primaryColor
                }
            }
        }
        Item {
            width: 5; height: 16
            Rectangle {
                width: 5; height: 5; radius: 2.5
                anchors.centerIn: parent
                scale: mark.frame.dot
                color: mark.secondaryColor
            }
        }
    }
}
