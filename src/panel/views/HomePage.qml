import QtQuick
import QtQuick.Controls
import Orvane.Panel

// The home page: one column of the entries the model lists, in its order, from the brand bar
// to the status line. It scrolls only while something beyond the quiet form is shown.
Flickable {
    id: page
    required property HomePageModel model
    property bool reduceMotion: false
    property bool reduceTransparency: false

    // The panel's own switches.
    signal openActivity()
    signal openActivityFromHome()
    signal openSettings()
    signal openResult(string resultID)
    signal menuBarCoachDismissed()
    signal confirmDiscardRecording()
    signal quit()

    contentWidth: width
    contentHeight: column.implicitHeight + 32
    // The quiet form does not scroll, unless the panel is too short to hold it: Quit must stay
    // within reach.
    readonly property bool scrolls: model.showsScroll || contentHeight > height + 0.5
    interactive: scrolls
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollIndicator.vertical: ScrollIndicator { active: page.scrolls }

    Binding { target: page.model; property: "reduceMotion"; value: page.reduceMotion }
    Binding { target: page.model; property: "reduceTransparency"; value: page.reduceTransparency }

    Connections {
        target: page.model
        function onOpenActivityRequested() { page.openActivity() }
        function onMenuBarCoachDismissed() { page.menuBarCoachDismissed() }
    }

    // The coach hint retires after it has been on screen for a while, uninterrupted.
    readonly property bool coachOnScreen: model.entries.indexOf("menuBarCoach") >= 0 && visible
                                          && Window.window !== null && Window.window.visible
    Timer {
        objectName: "coachRetirement"
        interval: page.model.coachDismissMilliseconds
        running: page.coachOnScreen
        onTriggered: {
            const coach = column.entry("menuBarCoach")
            if (page.reduceMotion || !coach) {
                page.model.dismissMenuBarCoach()
            } else {
                coachFade.target = coach
                coachLeaving.start()
            }
        }
    }
    // The hint goes on the dismiss curve (ease-in, 0.18 s), then leaves the page.
    SequentialAnimation {
        id: coachLeaving
        NumberAnimation {
            id: coachFade
            property: "opacity"; to: 0
            duration: BrandTokens.motion.dismissMs; easing.type: Easing.InQuad
        }
        ScriptAction { script: page.model.dismissMenuBarCoach() }
    }

    Column {
        id: column
        objectName: "homeColumn"
        x: 16
        y: 16
        width: page.width - 32
        spacing: 14
        function entry(name) {
            for (let i = 0; i < entries.count; ++i)
                if (entries.itemAt(i) && entries.itemAt(i).objectName === name) return entries.itemAt(i)
            return null
        }

        Repeater {
            id: entries
            model: page.model.entries
            Loader {
                objectName: modelData
                width: column.width
                sourceComponent: ({
                    brandBar: brandBar, menuBarCoach: menuBarCoach, disclosureCard: stateCard,
                    microphoneCard: stateCard, attentionCard: stateCard, launchAtLoginOffer: launchOffer,
                    unreadableSettingsCard: settingsCard,
                    instrumentButton: instrumentButton, deliveryTargetStrip: deliveryStrip,
                    recordingRow: recordingRow, incognitoOnceSwitch: incognitoSwitch,
                    shortcutConflictNotice: conflictNotice, activityRow: activityRow, readyCard: readyCard,
                    recentList: recentList, pasteCard: pasteCard, readyStatusLine: readyStatusLine,
                    divider: divider, statusLine: statusLine
                })[modelData]
            }
        }
    }

    Component {
        id: brandBar
        BrandBar {
            model: page.model.brandBar
            reduceMotion: page.reduceMotion
            onOpenActivity: page.openActivity()
            onOpenSettings: page.openSettings()
        }
    }
    Component {
        id: menuBarCoach
        MenuBarCoach { model: page.model.coach }
    }
    Component {
        id: stateCard
        StateCard {
            model: page.model.card
            onAction: page.model.performCardAction()
        }
    }
    Component {
        id: settingsCard
        StateCard {
            model: page.model.settingsCard
            onAction: page.model.closeSettingsNotice()
        }
    }
    Component {
        id: launchOffer
        LaunchAtLoginOffer {
            model: page.model.launchOffer
            onAccept: page.model.acceptLaunchAtLogin()
            onDecline: page.model.declineLaunchAtLogin()
        }
    }
    Component {
        id: instrumentButton
        InstrumentButton {
            model: page.model
            reduceMotion: page.reduceMotion
            onClicked: page.model.startFromInstrument()
        }
    }
    Component {
        id: deliveryStrip
        DeliveryTargetStrip { model: page.model.deliveryStrip }
    }
    Component {
        id: recordingRow
        RecordingRow {
            notice: page.model.priorNotice
            onCancel: page.confirmDiscardRecording()
            onOpenActivity: page.openActivity()
        }
    }
    Component {
        id: incognitoSwitch
        Item {
            implicitHeight: toggle.height
            IncognitoOnceSwitch {
                id: toggle
                model: page.model.incognitoSwitch
                onClicked: page.model.toggleIncognitoOnce()
            }
        }
    }
    Component {
        id: conflictNotice
        ShortcutConflictNotice { text: page.model.conflictNotice }
    }
    Component {
        id: activityRow
        ActivityRow {
            model: page.model.activityRow
            onClicked: page.openActivityFromHome()
        }
    }
    Component {
        id: readyCard
        MainReadyState { model: page.model.readyCard }
    }
    Component {
        id: recentList
        RecentList {
            results: page.model.recentResults
            onOpen: (resultID) => page.openResult(resultID)
        }
    }
    Component {
        id: pasteCard
        PasteCard {
            model: page.model.pasteCard
            onOpenSettings: page.model.requestAccessibilityPermission()
        }
    }
    Component {
        id: readyStatusLine
        StatusLine {
            quiet: true
            onQuit: page.quit()
        }
    }
    Component {
        id: divider
        Rectangle {
            implicitHeight: 1
            color: BrandTokens.hairline
        }
    }
    Component {
        id: statusLine
        StatusLine {
            text: page.model.statusText
            onQuit: page.quit()
        }
    }
}
