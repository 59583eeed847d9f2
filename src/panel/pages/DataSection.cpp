/*
 * Turns the state of the export and of the data deletion into the lines of a card, and holds two
 * fixed texts about removal. dataSection reads its input and keeps no state, so a changed field
 * shows up only when the section is built again. The conditions are tested separately, so several
 * notices can stand together, in the order they are pushed.
 */
#include "panel/pages/DataSection.h"

namespace orvane::panel::pages {

DataSection dataSection(const DataSectionInput& in) {
    DataSection section;
    // A running export blocks a second export but not deletion, and a running deletion leaves the
    // export button enabled.
    section.exportEnabled = !in.exportProgressTitle;
    section.deleteEnabled = !in.isDeletingEverything;
    section.lines.push_back({DataPart::buttons, "", "", std::nullopt});
    if (in.exportProgressTitle) {
        section.lines.push_back({DataPart::exportProgress, "archivebox", *in.exportProgressTitle, std::nullopt});
    }
    if (in.exportAvailable) {
        section.lines.push_back({DataPart::saveCopyButton, "square.and.arrow.up", "Save a copy of the export",
                                 std::nullopt});
        // Pushed together with the save button, so the copy is not offered without this warning.
        section.lines.push_back({DataPart::exportWarning, "", "This export is readable by anyone who has the file.",
                                 TokenColor{BrandColor::caution}});
    }
    if (in.isDeletingEverything) {
        section.lines.push_back({DataPart::deleting, "trash.slash", "Deleting orvane data\u2026", std::nullopt});
    }
    if (in.dataLifecycleError) {
        section.lines.push_back({DataPart::error, "exclamationmark.triangle.fill", *in.dataLifecycleError,
                                 TokenColor{BrandColor::caution}});
    }
    // Both are needed: the date is dereferenced for the sentence, so a receipt without a date adds
    // no line.
    if (in.hasDeletionReceipt && in.backupExpiryDate) {
        section.lines.push_back({DataPart::receipt, "checkmark.shield.fill",
                                 "Deleted. Encrypted disaster-recovery backups expire by " + *in.backupExpiryDate + ".",
                                 TokenColor{BrandColor::success}});
    }
    return section;
}

std::string deleteDialogMessage() {
    return "This permanently deletes Saved history and credentials from orvane, plus recordings and history on this "
           "computer. Other devices remove synced copies when they reconnect. Recordings kept only on another device "
           "must be deleted there. This can\u2019t be undone.";
}

std::string readableExportRemovalFailure() {
    return "The readable export could not be removed from this computer. Close and reopen orvane, then use Delete "
           "orvane data before handing the computer to anyone else.";
}

}  // namespace orvane::panel::pages
