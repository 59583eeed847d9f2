import QtQuick
import QtQuick.Controls
import Orvane.Panel
import Orvane.Activity

// The panel root: the living background behind the page the flags choose, 540 wide, its
// height reported to the host.
Item {
    id: root
    required property PanelRootModel model
    // The recorder controller: the pages build their models from it.
    property QtObject controller: null
    // The application's side of the panel: quitting, the two confirmations, closing.
    property QtObject shell: null
    property bool reduceMotion: BrandTokens.reduceMotion
    property bool reduceTransparency: BrandTokens.reduceTransparency
    // A dialog of a page is up: the panel stays open until it is answered.
    readonly property bool holdsOpen: settingsPage.item ? settingsPage.item.dialogOpen : false

    function requestQuit() { if (shell) shell.requestQuit() }
    function requestDiscardRecording() { if (shell) shell.requestDiscardRecording() }

    width: 540
    height: Math.min(520, model.surfaceHeight)

    // Keys not taken by the focused control end here. A dialog takes its own Escape first; one
    // that closes (or a focused control that goes) hands the focus to the window rather than
    // back here, so it is taken back. A page waiting for its dialog keeps the panel.
    focus: true
    Keys.onEscapePressed: if (!holdsOpen && shell) shell.requestClose()
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const window = root.Window.window
            if (window && window.activeFocusItem === window.contentItem) root.forceActiveFocus()
        }
    }

    LivingField {
        anchors.fill: parent
        energy: root.model.envelope
        state: root.model.livingState
        reduceMotion: root.reduceMotion
    }

    HomePage {
        id: home
        objectName: "homePage"
        anchors.fill: parent
        visible: root.model.page === "main"
        model: HomePageModel { controller: root.controller }
        Binding { target: root.model; property: "homeContentHeight"; value: home.contentHeight }
        reduceMotion: root.reduceMotion
        reduceTransparency: root.reduceTransparency
        onOpenActivity: root.model.openActivity()
        onOpenActivityFromHome: { root.model.returnHome(); root.model.openActivity() }
        onOpenSettings: root.model.openSettings()
        onOpenResult: (resultID) => root.model.openResult(resultID)
        onMenuBarCoachDismissed: root.model.dismissMenuBarCoach()
        onConfirmDiscardRecording: root.requestDiscardRecording()
        onQuit: root.requestQuit()
    }
    Loader {
        id: settingsPage
        objectName: "settingsPage"
        anchors.fill: parent
        active: root.model.page === "settings"
        sourceComponent: SettingsView {
            controller: root.controller
            onDone: root.model.returnHome()
        }
        // The settings page comes in on the navigate curve; at once with reduce motion.
        onLoaded: if (!root.reduceMotion) settingsArrival.start()
        NumberAnimation {
            id: settingsArrival
            target: settingsPage.item; property: "opacity"; from: 0; to: 1
            duration: BrandTokens.motion.navigateMs; easing.type: Easing.OutCubic
        }
    }
    Loader {
        id: activityPage
        objectName: "activityPage"
        anchors.fill: parent
        active: root.model.page === "activity"
        sourceComponent: ActivityPage {
            controller: root.controller
            reduceMotion: root.reduceMotion
            onCloseRequested: root.model.returnHome()
        }
    }
    Loader {
        id: detailPage
        objectName: "detailPage"
        anchors.fill: parent
        active: root.model.page === "detail"
        sourceComponent: ResultDetailPage {
            controller: root.controller
            resultID: root.model.reviewedResultID
            reduceMotion: root.reduceMotion
            onCloseRequested: root.model.returnHome()
        }
    }

    Binding {
        target: root.model
        property: "pageContentHeight"
        value: activityPage.item ? activityPage.item.implicitHeight : detailPage.item ? detailPage.item.implicitHeight : 0
    }

    // The quit confirmation and the discard confirmation. Their state is the shell's; the
    // dialogs follow it, and a dismissal (Escape) counts as the second button.
    Connections {
        target: root.shell
        function onConfirmationsChanged() { root.syncConfirmations() }
    }
    Component.onCompleted: syncConfirmations()
    function syncConfirmations() {
        if (!shell) return
        if (shell.confirmingQuit) quitDialog.open(); else quitDialog.close()
        if (shell.confirmingDiscardRecording) discardDialog.open(); else discardDialog.close()
    }

    ConfirmationDialog {
        id: quitDialog
        objectName: "quitConfirmation"
        title: root.shell ? root.shell.quitTitle : ""
        message: root.shell ? root.shell.quitMessage : ""
        firstButton: root.shell ? root.shell.quitFirstButton : ""
        secondButton: root.shell ? root.shell.quitSecondButton : ""
        onFirst: root.shell.finishAndQuit()
        onSecond: root.shell.cancelQuit()
        onClosed: if (root.shell && root.shell.confirmingQuit) root.shell.cancelQuit()
    }
    ConfirmationDialog {
        id: discardDialog
        objectName: "discardConfirmation"
        destructive: true
        title: root.shell ? root.shell.discardTitle : ""
        message: root.shell ? root.shell.discardMessage : ""
        firstButton: root.shell ? root.shell.discardFirstButton : ""
        secondButton: root.shell ? root.shell.discardSecondButton : ""
        onFirst: root.shell.discardCurrentRecording()
        onSecond: root.shell.keepRecording()
        onClosed: if (root.shell && root.shell.confirmingDiscardRecording) root.shell.keepRecording()
    }
}
