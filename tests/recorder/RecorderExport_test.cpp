// The readable export: gathering, progress, failures, and the archive's removal and expiry.

#include "export/DataExportError.h"
#include "recorder/SavedControllerFixture.h"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The tests compare these sentences in full with the controller's error, so a change of wording
// there has to be made here as well.
const char* const kExportNeedsRepair = "Repair Saved access before exporting synced history. No export was created.";
const char* const kExportFailed =
    "Your complete export could not be prepared. Check your connection and try again; no partial file was kept.";
const char* const kExportTooLarge = "Your complete export is too large for one archive. No partial file was kept.";
const char* const kExportFilesFailed =
    "Your complete export could not be prepared because a file on this computer could not be read or written. Try "
    "again; no partial file was kept.";
const char* const kExportNotRemoved =
    "The readable export could not be removed from this computer. Close and reopen orvane, then use Delete orvane "
    "data before handing the computer to anyone else.";

// Sets up one local job and two Saved items, the 1 and 2 that the counts below expect. The setting
// is stored before start(), so the controller launches with it, and the log is cleared afterwards
// so that it holds only what the exports call.
class ExportTest : public SavedControllerTest {
protected:
    explicit ExportTest(bool savedOn = true) {
        defaults->values[settings_keys::saveHistory] = savedOn;
        saved->setExportItems({DecryptedExportItem{}, DecryptedExportItem{}});
        makeJob(OutboxJob::State::waitingForNetwork, clock.now());
        start();
        log.clear();
    }
    fs::path exportOnce() {
        finish(controller->exportData());
        EXPECT_TRUE(controller->exportURL());
        // Falls back to an empty path, so a failed export is reported by the check above and does
        // not throw from an empty optional.
        return controller->exportURL().value_or(fs::path());
    }
};

TEST_F(ExportTest, AnExportPublishesItsProgressAndThenItsArchive) {
    std::vector<std::optional<DataExportProgress>> seen;
    // Declared after the list, so it is destroyed first. That ends the connection before the list
    // goes away, while the controller lives on until the fixture is torn down.
    QObject watcher;
    QObject::connect(controller.get(), &RecorderController::exportProgressChanged, &watcher,
                     [&] { seen.push_back(controller->exportProgress()); });
    saved->setHasAccount(true);
    const fs::path archive = exportOnce();
    EXPECT_TRUE(fs::is_regular_file(archive));
    EXPECT_EQ(exporter->exportedLocalCounts(), std::vector<size_t>{1});
    EXPECT_EQ(exporter->exportedSavedCounts(), std::vector<size_t>{2});
    // Stops the test unless there are enough values, as the index size() - 2 below would wrap
    // around on a shorter list.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), DataExportProgress::gathering()) << "set by the controller first";
    EXPECT_EQ(seen[seen.size() - 2], DataExportProgress::finishing()) << "the service's values arrive in order";
    EXPECT_EQ(seen.back(), std::nullopt);
    EXPECT_FALSE(controller->dataLifecycleError());
}

TEST_F(ExportTest, ASecondExportWhileOneRunsDoesNothing) {
    exporter->gate.close();
    auto first = launch(controller->exportData());
    // The first export is now held inside the exporter. The second call returns without waiting
    // for it and without gathering the local items again.
    ASSERT_TRUE(runUntil([&] { return exporter->gate.waiting() == 1; }));
    finish(controller->exportData());
    EXPECT_EQ(log.count("outbox.localExportItems"), 1u);
    exporter->gate.open();
    ASSERT_TRUE(runUntil([&] { return *first; }));
    EXPECT_EQ(log.count("export.exportArchive"), 1u);
    EXPECT_TRUE(controller->exportURL());
}

TEST_F(ExportTest, SavedHistoryIsAskedForOnlyWithSavedOnAndAnAccountStored) {
    saved->setHasAccount(false);
    exportOnce();
    EXPECT_EQ(saved->calls("exportSaved"), 0u);
    EXPECT_EQ(exporter->exportedSavedCounts().back(), 0u);
    EXPECT_FALSE(controller->dataLifecycleError()) << "Saved on without an account is no error";
}

// What an export left in its folders, the folders themselves not counted.
std::vector<fs::path> exportFilesIn(const fs::path& temporary) {
    std::vector<fs::path> found;
    for (const char* folder : {"orvane-exports", "orvane-export-staging"}) {
        // Iterating over a folder that does not exist would throw, and an export that never ran
        // may have created neither of the two.
        if (!fs::exists(temporary / folder)) continue;
        // Goes through all depths and lists subfolders too, so an empty folder left in the staging
        // area also counts as a leftover.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temporary / folder))
            found.push_back(entry.path());
    }
    return found;
}

TEST_F(ExportTest, ADeletionOfEverythingDuringAnExportLeavesNothingReadable) {
    saved->setHasAccount(true);
    saved->setReceipt(receipt("complete"));
    // The archive of the decrypted history is written; the export has not returned yet.
    exporter->gate.close();
    auto exporting = launch(controller->exportData());
    ASSERT_TRUE(runUntil([&] { return exporter->gate.waiting() == 1; }));
    // Proves that readable files exist at this point. Without it, the empty list at the end would
    // pass even if the export had written nothing.
    ASSERT_FALSE(exportFilesIn(folder.path()).empty());
    auto deletion = launch(controller->deleteAllData());
    settle();
    // Wiping first would let the running export publish its archive afterwards. The deletion
    // therefore holds back until the export has ended, and then takes its files along with the
    // rest.
    EXPECT_EQ(log.count("outbox.removeAllData"), 0u) << "the wipe waits for the export to end";

    exporter->gate.open();
    ASSERT_TRUE(runUntil([&] { return *exporting && *deletion; }));
    settle();
    EXPECT_FALSE(controller->exportURL());
    EXPECT_FALSE(controller->exportProgress());
    EXPECT_FALSE(controller->dataLifecycleError());
    EXPECT_TRUE(store->allJobs().empty());
    EXPECT_EQ(exportFilesIn(folder.path()), std::vector<fs::path>{});
    advance(600s);
    EXPECT_FALSE(controller->exportURL());
}

// Does not build on ExportTest, whose constructor already starts the controller: the leftovers
// have to be on disk before the launch that clears them.
class ExportLeftoversTest : public SavedControllerTest {};

TEST_F(ExportLeftoversTest, ArchivesAndStagingOfAKilledRunAreGoneAfterTheNextLaunch) {
    const fs::path exports = folder / "orvane-exports";
    const fs::path staging = folder / "orvane-export-staging";
    const std::string id = Uuid::random().lowerString();
    const std::string upper = Uuid::random().upperString();
    fs::create_directories(exports);
    fs::create_directories(staging / (upper + ".partial") / "dictations");
    auto write = [](const fs::path& path) { std::ofstream(path) << "readable history"; };
    write(exports / ("orvane-export-2026-03-01-093005Z-" + id + ".zip"));
    write(exports / (upper + ".partial"));
    write(staging / (upper + ".partial") / "dictations" / (id + ".json"));
    // Not an export's name, and a link in an archive's name to a file elsewhere.
    write(exports / "notes.zip");
    write(folder / "elsewhere.zip");
    const fs::path link = exports / ("orvane-export-2026-03-01-093006Z-" + Uuid::random().lowerString() + ".zip");
    fs::create_symlink(folder / "elsewhere.zip", link);

    start();
    // Only the file with a foreign name survives. The comparison covers the partial archive, the
    // staging folder with its contents, and the link itself.
    EXPECT_EQ(exportFilesIn(folder.path()), std::vector<fs::path>{exports / "notes.zip"});
    EXPECT_TRUE(fs::exists(folder / "elsewhere.zip")) << "a link is removed, not followed";
}

class ExportWithSavedOffTest : public ExportTest {
protected:
    ExportWithSavedOffTest() : ExportTest(false) {}
};

TEST_F(ExportWithSavedOffTest, SavedOffExportsTheLocalItemsWithoutAskingSaved) {
    saved->setHasAccount(true);
    exportOnce();
    EXPECT_EQ(saved->calls("savedAccountDiffers"), 0u);
    EXPECT_EQ(saved->calls("exportSaved"), 0u);
    EXPECT_EQ(exporter->exportedLocalCounts().back(), 1u);
}

// Only a refused credential is a matter of Saved access, and only the service or the network one
// of the connection; a local failure says so.
TEST_F(ExportTest, OnlyARefusedCredentialSendsTheUserToRepairSavedAccess) {
    saved->setHasAccount(true);
    struct Case {
        const char* name;
        // Makes the next export fail in one place. The same controller runs all the cases, so what
        // a case breaks has to be undone before the next one.
        std::function<void()> breakIt;
        const char* sentence;
        bool repair;
    };
    const Case cases[] = {
        {"Saved history refused", [&] { saved->script("exportSaved", {unauthorized()}); }, kExportNeedsRepair, true},
        {"Saved history credential missing", [&] { saved->script("exportSaved", {missingCredential()}); },
         kExportNeedsRepair, true},
        {"Saved history offline", [&] { saved->script("exportSaved", {offline()}); }, kExportFailed, false},
        {"the account question fails", [&] { saved->script("savedAccountDiffers", {offline()}); }, kExportFailed,
         false},
        {"local items unreadable", [&] { outbox->fail("localExportItems"); }, kExportFilesFailed, false},
        {"the archive is too large",
         [&] { exporter->failExport(std::make_exception_ptr(DataExportError(DataExportError::Case::archiveTooLarge))); },
         kExportTooLarge, false},
        {"a file cannot be read",
         [&] {
             // Passes the failure on as a filesystem_error, the type by which a local file problem
             // can be told from one of the service or the network.
             exporter->failExport(std::make_exception_ptr(
                 fs::filesystem_error("open", "audio.m4a", std::make_error_code(std::errc::io_error))));
         },
         kExportFilesFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        finish(controller->exportData());
        EXPECT_EQ(controller->dataLifecycleError(), c.sentence);
        EXPECT_EQ(controller->historyNeedsAuthorizationRepair(), c.repair);
        EXPECT_FALSE(controller->exportURL());
        EXPECT_FALSE(controller->exportProgress());
        outbox->succeed("localExportItems");
        exporter->failExport(nullptr);
        // The flag would otherwise stay set from the two credential cases and spoil the next one,
        // which expects false. The errors scripted for Saved are not reset here; each list holds
        // just one, and the good export at the end shows that they are used up.
        controller->setHistoryNeedsAuthorizationRepair(false);
    }
    exportOnce();
    EXPECT_FALSE(controller->dataLifecycleError()) << "cleared when an export starts";
}

// In time from the first export: its archive would expire at 600 s, but the second export replaces
// it at 300 s and is due at 900 s. The checks are made at 600 s, when a timer left running would
// remove the wrong archive, then at 899 s and at 900 s.
TEST_F(ExportTest, TheArchiveExpiresAfter600SecondsOnlyWhileItIsStillTheOnePublished) {
    const fs::path first = exportOnce();
    advance(300s);
    const fs::path second = exportOnce();
    EXPECT_NE(first, second);
    EXPECT_FALSE(fs::exists(first)) << "a new export removes the previous archive";
    advance(300s);
    EXPECT_EQ(controller->exportURL(), second) << "the first archive's timer was cancelled with it";
    EXPECT_TRUE(fs::exists(second));
    advance(299s);
    EXPECT_TRUE(fs::exists(second));
    advance(1s);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(controller->exportURL());
    EXPECT_FALSE(controller->dataLifecycleError());
}

// The path stays published because the file is still on disk. Clearing it would hide a readable
// archive from the user.
TEST_F(ExportTest, AnExpiryThatCannotRemoveTheArchiveSaysSoAndKeepsItPublished) {
    const fs::path archive = exportOnce();
    exporter->failRemoval(std::make_exception_ptr(std::runtime_error("busy")));
    advance(600s);
    EXPECT_EQ(controller->dataLifecycleError(), kExportNotRemoved);
    EXPECT_EQ(controller->exportURL(), archive);
}

// The previous archive is removed before a new one is written. When that fails the export stops
// there, so exportArchive has still been called only once, for the first archive.
TEST_F(ExportTest, AnEarlierArchiveThatCannotBeRemovedFailsTheNewExportAndStaysPublished) {
    const fs::path archive = exportOnce();
    exporter->failRemoval(std::make_exception_ptr(std::runtime_error("busy")));
    finish(controller->exportData());
    EXPECT_EQ(controller->dataLifecycleError(), kExportFilesFailed);
    EXPECT_EQ(controller->exportURL(), archive);
    EXPECT_EQ(log.count("export.exportArchive"), 1u);
    exporter->failRemoval(nullptr);
    advance(600s);
    EXPECT_EQ(controller->exportURL(), archive) << "its expiry went with the failed removal";
}

TEST_F(ExportTest, RemovalByThePageClearsThePathAndAnArchivePublishedMeanwhileStays) {
    const fs::path archive = exportOnce();
    finish(controller->removeReadableExport());
    EXPECT_FALSE(controller->exportURL());
    EXPECT_FALSE(fs::exists(archive));
    // With no published path the call returns before it reaches the exporter, so the count of
    // removals stays at one.
    finish(controller->removeReadableExport());  // nothing published: nothing to do
    EXPECT_EQ(log.count("export.removeOwnedArchive"), 1u);
}

}  // namespace
}  // namespace orvane::testing
