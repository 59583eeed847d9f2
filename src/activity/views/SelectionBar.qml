import QtQuick
import QtQuick.Layouts
import Orvane.Panel

// Selection mode: what is selected and what can be done with it.
Rectangle {
    id: bar
    property var values: ({})
    property QtObject page
    property bool reduceMotion: false
    implicitHeight: row.implicitHeight + 16
    radius: 10
    color: BrandTokens.color("surfaceMuted", 0.72)
    border.width: 1
    border.color: BrandTokens.color("hairline", 0.8)

    RowLayout {
        id: row
        x: 10; y: 8
        width: parent.width - 20
        spacing: 10
        // The title gives way before the buttons: at the panel's width they need the room.
        RowLayout {
            visible: bar.values.busy !== true
            Layout.fillWidth: true
            Layout.minimumWidth: 40
            spacing: 5
            Glyph {
                name: bar.values.glyph || ""
                size: 13
                color: BrandTokens.value(bar.values.glyphTint || "inkSecondary")
                Layout.alignment: Qt.AlignVCenter
            }
            Text {
                objectName: "selection-title"
                Layout.fillWidth: true
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: bar.values.title || ""
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: BrandTokens.ink
            }
        }
        Row {
            visible: bar.values.busy === true
            spacing: 6
            SettleMark {
                width: 22; height: 15
                anchors.verticalCenter: parent.verticalCenter
                reduceMotion: bar.reduceMotion
                primaryColor: BrandTokens.ink
                secondaryColor: BrandTokens.accent
            }
            Text {
                text: bar.values.busyTitle || ""
                textFormat: Text.PlainText
                font.family: BrandTokens.textFont
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: BrandTokens.ink
            }
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 10 }
        ActivityButton {
            visible: bar.values.nothingSelected === true
            text: "Select visible"
            enabled: bar.values.selectVisibleEnabled === true
            onClicked: bar.page.selectVisible()
        }
        ActivityButton {
            visible: bar.values.nothingSelected !== true
            text: "Clear"
            enabled: bar.values.clearEnabled === true
            onClicked: bar.page.clearSelection()
        }
        ActivityButton {
            objectName: "retry-selected-button"
            style: "prominent"
            text: bar.values.retryTitle || ""
            tint: BrandTokens.caution
            enabled: bar.values.retryEnabled === true
            onClicked: bar.page.retrySelected()
        }
        ActivityButton {
            objectName: "delete-selected-button"
            text: "Delete selected"
            tint: BrandTokens.caution
            enabled: bar.values.deleteEnabled === true
            onClicked: bar.page.deleteSelected()
        }
        ActivityButton {
            objectName: "leave-selection-button"
            text: bar.values.leaveTitle || ""
            tint: BrandTokens.ink
            enabled: bar.values.leaveEnabled === true
            onClicked: bar.page.exitSelection()
        }
    }
}
