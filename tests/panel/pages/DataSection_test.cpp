/*
 * Pins how the data section is laid out for a given input, and how a save-a-copy flow reports its
 * outcome. The section tests fill a DataSectionInput, call dataSection and compare the order of
 * its lines, the two enabled flags, and the texts with their colours. The flow tests drive
 * SaveCopyFlow by hand: start opens a cycle, the first outcome after it reaches the callback, and
 * later ones are dropped until the next start.
 */
#include "panel/pages/DataSection.h"

#include <gtest/gtest.h>

namespace orvane::panel::pages {
namespace {

// Reduces the section to the kinds of its lines, in order, so a table row can state a layout
// without repeating texts and colours.
std::vector<DataPart> parts(const DataSection& section) {
    std::vector<DataPart> out;
    for (const auto& line : section.lines) out.push_back(line.part);
    return out;
}

TEST(DataSectionTest, PartsAndEnabledButtonsPerState) {
    using P = DataPart;
    struct Case {
        const char* name;
        DataSectionInput in;
        std::vector<DataPart> expected;
        bool exportEnabled;
        bool deleteEnabled;
    };
    // Each input changes only the fields its row is about, leaving the rest at their defaults. The
    // progress title alone is enough to count as exporting.
    DataSectionInput exporting;
    exporting.exportProgressTitle = "Adding audio 2 of 5";
    DataSectionInput ready;
    ready.exportAvailable = true;
    DataSectionInput deleting;
    deleting.isDeletingEverything = true;
    DataSectionInput errorAndReceipt;
    errorAndReceipt.dataLifecycleError = "Export failed.";
    errorAndReceipt.hasDeletionReceipt = true;
    errorAndReceipt.backupExpiryDate = "14 Jan 2027";
    // A receipt without an expiry date yields no receipt line, because the sentence has to name
    // that date.
    DataSectionInput receiptWithoutExpiry;
    receiptWithoutExpiry.hasDeletionReceipt = true;
    // The two flags are independent: a running export blocks only the export button, and a running
    // deletion blocks only the delete button.
    const Case cases[] = {
        {"quiet", {}, {P::buttons}, true, true},
        {"exporting", exporting, {P::buttons, P::exportProgress}, false, true},
        {"archive ready", ready, {P::buttons, P::saveCopyButton, P::exportWarning}, true, true},
        {"deleting", deleting, {P::buttons, P::deleting}, true, false},
        {"error above receipt", errorAndReceipt, {P::buttons, P::error, P::receipt}, true, true},
        {"receipt without expiry", receiptWithoutExpiry, {P::buttons}, true, true},
    };
    for (const auto& c : cases) {
        const DataSection section = dataSection(c.in);
        EXPECT_EQ(parts(section), c.expected) << c.name;
        EXPECT_EQ(section.exportEnabled, c.exportEnabled) << c.name;
        EXPECT_EQ(section.deleteEnabled, c.deleteEnabled) << c.name;
    }
}

TEST(DataSectionTest, TextsShownVerbatimWithTheirColours) {
    DataSectionInput in;
    in.exportProgressTitle = "Preparing text 3 of 7";
    in.dataLifecycleError = "Finish the current recording first.";
    in.hasDeletionReceipt = true;
    in.backupExpiryDate = "14 Jan 2027";
    const DataSection section = dataSection(in);
    // Stops the test here on a wrong count, since the indexes below would otherwise read past the
    // end. Index 0 is the buttons entry, so texts start at 1: progress, then error, then receipt.
    ASSERT_EQ(section.lines.size(), 4u);
    EXPECT_EQ(section.lines[1].text, "Preparing text 3 of 7");
    EXPECT_FALSE(section.lines[1].colour);
    EXPECT_EQ(section.lines[2].text, "Finish the current recording first.");
    EXPECT_EQ(section.lines[2].colour, TokenColor{BrandColor::caution});
    EXPECT_EQ(section.lines[3].text, "Deleted. Encrypted disaster-recovery backups expire by 14 Jan 2027.");
    EXPECT_EQ(section.lines[3].colour, TokenColor{BrandColor::success});
}

// Collects each reported outcome in order, so a test can check both the value and how often it was
// reported. The callback captures this, so a Recorder must outlive the flow holding it; declaring
// it before the flow ensures that, as locals are destroyed in reverse order.
struct Recorder {
    std::vector<bool> outcomes;
    std::function<void(bool)> callback() {
        return [this](bool ok) { outcomes.push_back(ok); };
    }
};

TEST(SaveCopyFlowTest, CompleteCopyReportsTrueOnce) {
    Recorder r;
    SaveCopyFlow flow(r.callback());
    flow.start();
    flow.copyComplete();
    // Neither a repeated success nor a late failure may add a second entry to the outcomes.
    flow.copyComplete();
    flow.failed();
    EXPECT_EQ(r.outcomes, std::vector<bool>{true});
}

TEST(SaveCopyFlowTest, CancelReportsFalseAndASecondReportIsIgnored) {
    Recorder r;
    SaveCopyFlow flow(r.callback());
    flow.start();
    flow.cancelled();
    flow.copyComplete();
    EXPECT_EQ(r.outcomes, std::vector<bool>{false});
}

TEST(SaveCopyFlowTest, EachPressStartsANewCycleWithTheNewestCallback) {
    Recorder first;
    Recorder second;
    SaveCopyFlow flow(first.callback());
    flow.start();
    flow.failed();
    // The callback is swapped between cycles: the failure has already gone to the first recorder,
    // and the next start must report to the second one alone.
    flow.setOnCompletion(second.callback());
    flow.start();
    flow.copyComplete();
    EXPECT_EQ(first.outcomes, std::vector<bool>{false});
    EXPECT_EQ(second.outcomes, std::vector<bool>{true});
}

}  // namespace
}  // namespace orvane::panel::pages
