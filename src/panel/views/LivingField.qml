import QtQuick
import Orvane.Panel

// The panel's background: the canvas colour and, by living state, the acoustic field, a glow
// and the settle mark.
Item {
    id: living
    property real energy: 0.08
    property int state: 0
    property bool reduceMotion: false
    clip: true
    Accessible.ignored: true
    enabled: false

    Rectangle { anchors.fill: parent; color: BrandTokens.canvas }

    AcousticField {
        anchors.fill: parent
        visible: living.state === 1 || living.state === 2
        energy: living.energy
        state: living.state
        reduceMotion: living.reduceMotion
    }

    SampledValue { id: glowEnergy; value: living.energy }

    // Radial glows drawn once per change (no timeline of their own).
    Canvas {
        anchors.fill: parent
        visible: living.state !== 0
        property var inputs: [living.state, glowEnergy.shown, living.reduceMotion, BrandTokens.dark, width, height]
        onInputsChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const e = glowEnergy.shown
            function tint(name, a) { const c = BrandTokens.color(name, a); return c }
            let g
            if (living.state === 1) {
                const r1 = living.reduceMotion ? 270 : 250 + 70 * e
                g = ctx.createRadialGradient(width / 2, height, 10, width / 2, height, r1)
                g.addColorStop(0, tint("accent", 0.07 + 0.10 * e))
                g.addColorStop(0.48, tint("accent", 0.03 + 0.04 * e))
                g.addColorStop(1, "transparent")
            } else if (living.state === 2) {
                g = ctx.createRadialGradient(width / 2, height / 2, 8, width / 2, height / 2, 210)
                g.addColorStop(0, tint("accent", 0.045))
                g.addColorStop(0.52, tint("inkSecondary", 0.018))
                g.addColorStop(1, "transparent")
            } else if (living.state === 3) {
                g = ctx.createRadialGradient(width, 0, 8, width, 0, 230)
                g.addColorStop(0, tint("success", 0.06))
                g.addColorStop(0.5, tint("success", 0.015))
                g.addColorStop(1, "transparent")
            } else {
                ctx.fillStyle = tint("caution", 0.018)
                ctx.fillRect(0, 0, width, height)
                return
            }
            ctx.fillStyle = g
            ctx.fillRect(0, 0, width, height)
        }
    }

    SettleMark {
        visible: living.state === 2
        anchors.centerIn: parent
        scale: 1.8
        opacity: 0.24
        reduceMotion: living.reduceMotion
        primaryColor: BrandTokens.inkSecondary
        secondaryColor: BrandTokens.accent
    }
}
