import QtQuick
import QtQuick.Layouts
import Orvane.Panel

// One recording on its way: status, chunk progress or supporting copy, when it was recorded
// and how much audio it keeps, and Play (while its audio is there), its one state action and
// Delete.
ActivityCard {
    id: row
    property var values: ({})
    property QtObject page
    readonly property color tint: BrandTokens.value(values.tint || "inkSecondary")
    onTapped: page.toggleSelectionIfSelecting(values.id)

    RowLayout {
        width: parent.width
        spacing: 12
        SelectionCheck {
            visible: row.values.selecting === true
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            values: row.values
            onToggled: row.page.toggleSelected(row.values.id)
        }
        Glyph {
            Layout.preferredWidth: 24
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            horizontalAlignment: Text.AlignHCenter
            name: row.values.symbol || ""
            size: 17
            color: row.tint
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 7
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: row.values.title || ""
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: BrandTokens.textFont
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: row.tint
                }
                RetentionBadge { retention: row.values.retention || "notSaved" }
                Text {
                    text: row.values.date || ""
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    font.family: BrandTokens.textFont
                    font.pixelSize: 11
                    color: BrandTokens.inkSecondary
                }
            }
            Text {
                objectName: "job-supporting"
                Layout.fillWidth: true
                text: row.values.supporting || ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                // Three: what a quit would do to a stop held only by this run takes them.
                maximumLineCount: 3
                elide: Text.ElideRight
                font.family: BrandTokens.textFont
                font.pixelSize: 11
                color: BrandTokens.inkSecondary
            }
            Text {
                Layout.fillWidth: true
                text: row.values.meta || ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: BrandTokens.textFont
                font.pixelSize: 10
                color: BrandTokens.inkSecondary
            }
            Text {
                visible: row.values.selecting === true
                text: row.values.hint || ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 10
                font.weight: Font.Medium
                color: BrandTokens.inkSecondary
            }
            RowLayout {
                visible: row.values.selecting !== true
                Layout.fillWidth: true
                spacing: 8
                ActivityButton {
                    visible: row.values.playable !== false
                    text: row.values.playTitle || ""
                    accessibleName: row.values.playLabel || ""
                    onClicked: row.page.playJob(row.values.id)
                }
                ActivityButton {
                    visible: (row.values.actionTitle || "") !== ""
                    text: row.values.actionTitle || ""
                    accessibleName: row.values.actionLabel || ""
                    accessibleHint: row.values.actionHint || ""
                    onClicked: row.page.jobStateAction(row.values.id)
                }
                Item { Layout.fillWidth: true }
                ActivityButton {
                    style: "borderless"
                    text: "Delete"
                    tint: BrandTokens.caution
                    accessibleName: row.values.deleteLabel || ""
                    onClicked: row.page.deleteJob(row.values.id)
                }
            }
        }
    }
}
