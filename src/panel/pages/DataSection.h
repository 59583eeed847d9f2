#pragma once
// The settings page's data card and the save-a-copy flow of the readable export, as plain rules.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "panel/BrandTokens.h"

namespace orvane::panel::pages {

struct DataSectionInput {
    std::optional<std::string> exportProgressTitle;  // present while an export runs
    bool exportAvailable = false;                    // the readable archive exists
    bool isDeletingEverything = false;
    std::optional<std::string> dataLifecycleError;
    bool hasDeletionReceipt = false;
    std::optional<std::string> backupExpiryDate;  // the receipt's expiry, already formatted
};

enum class DataPart { buttons, exportProgress, saveCopyButton, exportWarning, deleting, error, receipt };

struct DataLine {
    DataPart part = DataPart::buttons;
    std::string symbol;
    std::string text;
    std::optional<TokenColor> colour;  // none: the secondary style
};

struct DataSection {
    bool exportEnabled = true;
    bool deleteEnabled = true;
    std::vector<DataLine> lines;  // in order, the button row first
};

DataSection dataSection(const DataSectionInput& in);

inline constexpr const char* kDeleteDialogTitle = "Delete orvane data?";
std::string deleteDialogMessage();
// Set when removing the readable export after a completed copy fails.
std::string readableExportRemovalFailure();

// One cycle per press of the save button: the outcome of the current dialog is reported once.
// A dismissed dialog or a failed copy reports false and the archive stays.
class SaveCopyFlow {
public:
    explicit SaveCopyFlow(std::function<void(bool)> onCompletion) : onCompletion_(std::move(onCompletion)) {}

    void start() { completed_ = false; }
    // The copy reached its destination whole.
    void copyComplete() { finish(true); }
    void cancelled() { finish(false); }
    void failed() { finish(false); }
    void setOnCompletion(std::function<void(bool)> onCompletion) { onCompletion_ = std::move(onCompletion); }

private:
    void finish(bool outcome) {
        if (completed_) return;
        completed_ = true;
        if (onCompletion_) onCompletion_(outcome);
    }

    std::function<void(bool)> onCompletion_;
    bool completed_ = false;
};

}  // namespace orvane::panel::pages
