import QtQuick
import Orvane.Activity

// The result sheet of a recent result opened from the panel's home page.
ResultSheetView {
    id: page
    property QtObject controller
    property string resultID
    signal closeRequested()
    sheet: ResultSheetModel {
        controller: page.controller
        resultID: page.resultID
        onCloseRequested: page.closeRequested()
    }
}
