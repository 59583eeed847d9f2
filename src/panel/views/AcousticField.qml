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

    readonly property var loops: Motion.acousticLoops(width, height, energy, state, reduceMotion,
                                                      FrameClock.seconds)
    onLoopsChanged: canvas.requestPaint()

    Canvas {
        id: canvas
        anchors.fill: parent
        renderStrategy: Canvas.Immediate
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const accent = BrandTokens.accent
            for (const loop of field.loops) {
                ctx.beginPath()
                const p = loop.points
                ctx.moveTo(p[0], p[1])
                for (let i = 2; i < p.length; i += 2)
                    ctx.lineTo(p[i], p[i + 1])
                ctx.closePath()
                if (loop.stroke) {
                    ctx.lineWidth = loop.lineWidth
                    ctx.lineCap = "butt"
                    ctx.lineJoin = "miter"
                    ctx.miterLimit = 10
                    ctx.strokeStyle = Qt.rgba(accent.r, accent.g, accent.b, loop.opacity)
                    ctx.stroke()
                } else {
                    const g = ctx.createRadialGradient(loop.cx, loop.cy, 2, loop.cx, loop.cy, loop.radius)
                    g.addColorStop(0, Qt.rgba(accent.r, accent.g, accent.b, loop.opacity))
                    g.addColorStop(0.44, Qt.rgba(accent.r, accent.g, accent.b, 0.46 * loop.opacity))
                    g.addColorStop(1, "transparent")
                    ctx.fillStyle = g
                    ctx.fill()
                }
            }
        }
    }
}
