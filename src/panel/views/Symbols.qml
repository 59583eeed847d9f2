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
        "checkmark.shield.fill": "\uF565"
    })
    function glyph(name) { return glyphs[name] === undefined ? "" : glyphs[name] }
}
