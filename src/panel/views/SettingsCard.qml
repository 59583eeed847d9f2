import QtQuick
import QtQuick.Layouts
import Orvane.Panel

// The chrome of a settings card: the content in a column (spacing 10) padded 10 on a surface
// with a hairline border, corner radius 11, the full width.
Rectangle {
    id: card
    default property alias content: column.data

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 20
    radius: 11
    color: BrandTokens.surface
    border.width: 1
    border.color: BrandTokens.hairline

    ColumnLayout {
        id: column
        x: 10
        y: 10
        width: card.width - 20
        spacing: 10
    }
}
