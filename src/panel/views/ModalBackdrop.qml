import QtQuick
import Orvane.Panel

// What a modal dialog lays over the page behind it: black, so the page is dimmed in either
// scheme (the controls style would lay its palette's grey over it, a fog on a dark page). A dark
// page needs more of it to look dimmed.
Rectangle {
    color: Qt.rgba(0, 0, 0, BrandTokens.dark ? 0.5 : 0.25)
}
