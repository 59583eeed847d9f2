import QtQuick

// A text a person reads. Qt 6.4 exposes a Text to screen readers only when it has an
// accessible role: this one is static text named by what it shows, and leaves the tree while
// it is hidden or empty.
Text {
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: !visible || text === ""
}
