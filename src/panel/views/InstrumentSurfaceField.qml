import QtQuick
import Orvane.Panel

// The tinted surface behind the instrument card: a drifting accent glow while listening, a
// sideways wash while working, flat tints after.
Item {
    id: surface
    property real energy: 0.08
    property int state: 0
    property bool reduceMotion: false
    Accessible.ignored: true
    enabled: false
    clip: true

    FrameTime { id: time; minimumInterval: 1 / 18; view: surface; paused: !(surface.state === 1 || surface.state === 2) || surface.reduceMotion }
    readonly property bool animating: time.moving
    readonly property real drift: Motion.surfaceDrift(time.seconds, reduceMotion)

    Canvas {
        anchors.fill: parent
        property var inputs: [surface.state, surface.energy, surface.drift, BrandTokens.dark, width, height]
        onInputsChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const e = surface.energy
            if (surface.state === 1) {
                const g = ctx.createRadialGradient(surface.drift, height / 2, 6, surface.drift, height / 2, 170)
                g.addColorStop(0, BrandTokens.color("accent", 0.18 + 0.18 * e))
                g.addColorStop(0.5, BrandTokens.color("accent", 0.05 + 0.06 * e))
                g.addColorStop(1, "transparent")
                ctx.fillStyle = g
                ctx.fillRect(0, 0, width, height)
                const l = ctx.createLinearGradient(0, height, width, 0)
                l.addColorStop(0, BrandTokens.color("accent", 0.06 + 0.05 * e))
                l.addColorStop(0.5, "transparent")
                l.addColorStop(1, Qt.rgba(1, 1, 1, 0.04))
                ctx.fillStyle = l
                ctx.fillRect(0, 0, width, height)
            } else if (surface.state === 2) {
                const x = 0.4 * surface.drift
                const l = ctx.createLinearGradient(x, 0, x + width, 0)
                l.addColorStop(0, BrandTokens.color("inkSecondary", 0.10))
                l.addColorStop(0.5, BrandTokens.color("accent", 0.045))
                l.addColorStop(1, "transparent")
                ctx.fillStyle = l
                ctx.fillRect(0, 0, width, height)
            } else if (surface.state === 3 || surface.state === 4) {
                ctx.fillStyle = BrandTokens.color(surface.state === 3 ? "success" : "caution", 0.08)
                ctx.fillRect(0, 0, width, height)
            }
        }
    }
}
