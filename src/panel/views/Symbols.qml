pragma Singleton
import QtQuick

// The one table from the symbol names the views use to glyphs of the Material Design Icons font.
QtObject {
    readonly property string fontFamily: "Material Design Icons"
    readonly property var glyphs: ({
        "mic.fill": "\uF36C",
        "checkmark": "\uF12C",
        "exclamationmark.triangle.fill": "\uF026",
        "eye.slash": "\uF209",
        "lock.shield": "\uF483",
        "key": "\uF306",
        "keyboard.badge.exclamationmark": "\uF30C",
        "archivebox": "\uF03C",
        "square.and.arrow.up": "\uF193",
        "trash.slash": "\uF1C0",
        "checkmark.shield.fill": "\uF565",
        "eye.slash.fill": "\uF209",
        "arrow.up": "\uF05D",
        "arrow.up.right": "\uF05C",
        "chevron.right": "\uF142",
        "checkmark.circle.fill": "\uF5E0",
        "checkmark.seal": "\uF565",
        "doc.on.doc": "\uF18F",
        "hand.raised.fill": "\uF498",
        "keyboard": "\uF30C",
        "lock": "\uF33E",
        "mic.slash.fill": "\uF36D",
        "stop.fill": "\uF4DB",
        "text.cursor": "\uF5E7",
        "tray": "\uF2FB",
        "tray.full.fill": "\uF03C",
        "waveform": "\uF430",
        "xmark.circle.fill": "\uF159"
    })
    function glyph(name) { return glyphs[name] === undefined ? "" : glyphs[name] }
}
