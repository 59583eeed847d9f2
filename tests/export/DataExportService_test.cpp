/*
 * Exercises archive export and removal on real files below a temporary directory. The fixture
 * gives the service a fake clock and a fixed export id, so archive and staging paths can be
 * predicted. Callbacks in the progress sink and in the file manager run inside the export, which
 * lets a test delete audio, look at folders or throw at a known step. Finished archives are then
 * read back with readArchive or judged by passesStandardTools, and failures are checked by the
 * error code and by what is left in the staging and exports folders.
 */
#include "export/DataExportService.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "export/ArchiveCheck.h"
#include "export/DataExportError.h"
#include "outbox/OutboxStore.h"
#include "support/common/CaughtError.h"
#include "support/common/FakeClock.h"
#include "support/common/TemporaryDirectory.h"

namespace {
// Covers the whole process and is not reset, so a test has to compare the values before and after
// its own work. Atomic because fsync may be called from more than one thread.
std::atomic<int> fsyncCalls{0};
}

// Counts every flush to storage made in this test program, then does it.
extern "C" int fsync(int fd) {
    // RTLD_NEXT finds the definition after this one in the library search order, the C library's.
    // Calling fsync by name here would recurse without end. The static makes the lookup happen
    // once.
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    ++fsyncCalls;
    return real(fd);
}

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::caught;

// This and at() dereference the parse result unchecked, so they are meant for well-formed
// literals.
Uuid uuid(const char* text) { return *Uuid::parse(text); }
Date at(const char* iso) { return *parseIso8601(iso); }

// symlink_status does not follow links, so a link put in place of a file would show its own mode
// and not that of its target.
fs::perms mode(const fs::path& path) { return fs::symlink_status(path).permissions(); }
constexpr fs::perms kPrivateFolder = fs::perms::owner_all;
constexpr fs::perms kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

// Keeps the progress values in the order they arrive and runs onSet synchronously. Whatever onSet
// does to the disk has therefore happened before the export goes on from that step.
class RecordingSink final : public DataExportProgressSink {
public:
    void setExportProgress(const DataExportProgress& progress) override {
        // Stored before the hook runs, so a value is on record even if its hook throws.
        values.push_back(progress);
        if (onSet) onSet(progress);
    }
    std::vector<DataExportProgress> values;
    std::function<void(const DataExportProgress&)> onSet;
};

// The real file operations, with a hook before each write and removal that may throw.
class HookedFileManager final : public ExportFileManager {
public:
    using ExportFileManager::ExportFileManager;
    // The hook runs before the real write, so when it throws nothing has been written to that
    // path.
    void writeFile(const fs::path& path, std::string_view contents) override {
        if (beforeWrite) beforeWrite(path);
        ExportFileManager::writeFile(path, contents);
    }
    // As with writes, a hook that throws leaves the item in place, which imitates a removal that
    // failed.
    void removeItem(const fs::path& path) override {
        if (beforeRemove) beforeRemove(path);
        ExportFileManager::removeItem(path);
    }
    std::function<void(const fs::path&)> beforeWrite;
    std::function<void(const fs::path&)> beforeRemove;
};

// The path ends up in path1() and the code compares equal to std::errc::no_space_on_device. Tests
// use both to tell this error from one raised elsewhere during cleanup.
[[noreturn]] void diskFull(const fs::path& path) {
    throw fs::filesystem_error("write", path, std::make_error_code(std::errc::no_space_on_device));
}

class DataExportServiceTest : public ::testing::Test {
protected:
    // Runs after the members are initialised, so the file manager and the service already exist
    // when this folder is made. Without it the export would have no parent for its two folders.
    DataExportServiceTest() { fs::create_directory(temporary); }

    // Gives a delivered job with a raw and a cleaned text that contain the id. When audio is
    // passed, it is written below directory / "outbox", outside temporary, so source files never
    // count as export leftovers; otherwise audioURL stays empty.
    LocalExportItem local(const char* id, std::optional<std::string> audio = std::nullopt) {
        LocalExportItem item;
        item.job.id = uuid(id);
        item.job.createdAt = at("2026-03-01T09:00:00Z");
        item.job.updatedAt = at("2026-03-01T09:01:00Z");
        item.job.deliveredAt = at("2026-03-01T09:00:30Z");
        item.job.state = OutboxJob::State::delivered;
        item.raw = std::string("raw of ") + id;
        item.cleaned = std::string("Clean of ") + id;
        if (audio) {
            fs::path path = directory / "outbox" / id / "audio.m4a";
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << *audio;
            item.audioURL = path;
        }
        return item;
    }

    // The times are milliseconds since the epoch: 1772355600000 is 2026-03-01T09:00:00Z, the
    // creation time local() uses too, and delivery follows one second later.
    DecryptedExportItem saved(const char* id) {
        DecryptedExportItem item;
        item.id = uuid(id);
        item.createdAtMs = 1772355600000;
        item.deliveredAtMs = 1772355601000;
        item.versions.push_back({uuid("00000000-0000-4000-8000-0000000000AA"), "cleaned", 1772355601000, "Saved text.",
                                 "p", "m", std::nullopt, "v", std::nullopt});
        return item;
    }

    fs::path exports() const { return temporary / "orvane-exports"; }
    fs::path stagingRoot() const { return temporary / "orvane-export-staging"; }
    // The staging folder and the unfinished archive share one name, the upper-case export id plus
    // ".partial", but lie under different parents. The finished archive carries the id in lower
    // case.
    fs::path staging() const { return stagingRoot() / (exportId.upperString() + ".partial"); }
    fs::path partial() const { return exports() / (exportId.upperString() + ".partial"); }

    // Counts direct entries without descending. directory_iterator throws if the folder is
    // missing, so a check for 0 also shows that the folder itself is there.
    static size_t count(const fs::path& folder) {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    // Declaration order matters from here on: temporary is built from directory, files from
    // temporary, and service from files and clock. Moving a member above one it uses would read it
    // before it is initialised.
    testing::TemporaryDirectory directory;
    fs::path temporary = directory / "tmp";
    testing::FakeClock clock{at("2026-03-01T09:30:05Z")};
    std::shared_ptr<HookedFileManager> files = std::make_shared<HookedFileManager>(temporary);
    Uuid exportId = uuid("C0FFEE00-1234-4ABC-9DEF-00000000BEEF");
    // The callback reads exportId when it is called, and returns the same id for each export of
    // this fixture. Together with the unmoving clock, two exports in one test thus get the same
    // archive name.
    DataExportService service{files, clock, [this] { return exportId; }};
    RecordingSink sink;
};

TEST_F(DataExportServiceTest, LocalAndSavedDictationsBecomeOneArchiveInEntryOrder) {
    // Local items in an order other than their ids'; the second and third have audio.
    const std::vector<LocalExportItem> localItems{local("30000000-0000-4000-8000-000000000000"),
                                                  local("F0000000-0000-4000-8000-000000000000", "audio F"),
                                                  local("10000000-0000-4000-8000-000000000000", "audio 1")};
    const std::vector<DecryptedExportItem> savedItems{saved("A0000000-0000-4000-8000-000000000000")};
    std::vector<std::pair<DataExportProgress, bool>> stagingSeen;
    // Notes for each progress value whether the staging folder existed at that moment, which
    // cannot be found out afterwards because the folder is removed.
    sink.onSet = [&](const DataExportProgress& p) { stagingSeen.emplace_back(p, fs::is_directory(staging())); };

    const fs::path archive = service.exportArchive(localItems, savedItems, sink);

    // The clock's 09:30:05Z appears as 093005Z, followed by the export id in lower case.
    EXPECT_EQ(archive, exports() / "orvane-export-2026-03-01-093005Z-c0ffee00-1234-4abc-9def-00000000beef.zip");
    EXPECT_TRUE(testing::passesStandardTools(archive));
    const auto entries = testing::readArchive(archive);
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    // Two orders meet here. Documents are sorted by id with local and saved items mixed (1, 3, a,
    // f), while audio follows the order of the local items, so F comes before 1. The manifest
    // stands between them.
    EXPECT_EQ(names, (std::vector<std::string>{"dictations/10000000-0000-4000-8000-000000000000.json",
                                               "dictations/30000000-0000-4000-8000-000000000000.json",
                                               "dictations/a0000000-0000-4000-8000-000000000000.json",
                                               "dictations/f0000000-0000-4000-8000-000000000000.json",
                                               "manifest.json",
                                               "audio/f0000000-0000-4000-8000-000000000000.m4a",
                                               "audio/10000000-0000-4000-8000-000000000000.m4a"}));
    EXPECT_EQ(entries[5].data, "audio F");
    EXPECT_EQ(entries[6].data, "audio 1");

    std::map<std::string, ExportDocument> documents;
    // Entries 0 to 3 are the documents; 4 is the manifest and 5 and 6 are audio, which would not
    // parse as documents.
    for (size_t i = 0; i < 4; ++i) documents[entries[i].name] = ExportDocument::fromJson(Json::parse(entries[i].data));
    EXPECT_EQ(documents["dictations/10000000-0000-4000-8000-000000000000.json"].audioFilename,
              "audio/10000000-0000-4000-8000-000000000000.m4a");
    EXPECT_EQ(documents["dictations/f0000000-0000-4000-8000-000000000000.json"].audioFilename,
              "audio/f0000000-0000-4000-8000-000000000000.m4a");
    EXPECT_EQ(documents["dictations/30000000-0000-4000-8000-000000000000.json"].audioFilename, std::nullopt);
    const ExportDocument& savedOnly = documents["dictations/a0000000-0000-4000-8000-000000000000.json"];
    EXPECT_EQ(savedOnly.audioFilename, std::nullopt);
    EXPECT_EQ(savedOnly.retention, "Saved");
    EXPECT_EQ(savedOnly.versions.at(0).text, "Saved text.");

    // dictationFiles has to list the document entries in archive order, without the manifest
    // itself or the audio.
    const auto manifest = ExportArchiveManifest::fromJson(Json::parse(entries[4].data));
    EXPECT_EQ(manifest.exportedAt, clock.now());
    EXPECT_EQ(manifest.dictationFiles, std::vector<std::string>(names.begin(), names.begin() + 4));
    EXPECT_EQ(entries[4].data.find("\\/"), std::string::npos);  // slashes stand as written

    using P = DataExportProgress;
    // The totals count different things: 4 is the number of documents without the manifest, and 2
    // is the number of local items that have audio.
    EXPECT_EQ(sink.values, (std::vector<P>{P::gathering(), P::preparing(1, 4), P::preparing(2, 4), P::preparing(3, 4),
                                           P::preparing(4, 4), P::addingAudio(1, 2), P::addingAudio(2, 2),
                                           P::finishing()}));
    // The staging folder, named by the upper-case export id, exists while the texts are written.
    EXPECT_FALSE(stagingSeen.at(0).second);
    // Index 0 is gathering and index 1 is preparing(1, 4), so the folder is made between those two
    // reports.
    EXPECT_TRUE(stagingSeen.at(1).second);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(partial()));
    // The staging root stays behind, empty; the exports folder holds the finished archive and
    // nothing else.
    EXPECT_EQ(count(stagingRoot()), 0u);
    EXPECT_EQ(count(exports()), 1u);
}

TEST_F(DataExportServiceTest, NothingToExportGivesAnArchiveWithTheManifestAlone) {
    const fs::path archive = service.exportArchive({}, {}, sink);

    EXPECT_TRUE(testing::passesStandardTools(archive));
    const auto entries = testing::readArchive(archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "manifest.json");
    // Compared byte for byte, which fixes the sorted keys, the two-space indent and the absence of
    // a final newline. With nothing left out, there is no notes key.
    EXPECT_EQ(entries[0].data, R"({
  "containsReadablePlaintext": true,
  "dictationFiles": [],
  "exportedAt": "2026-03-01T09:30:05Z",
  "schemaVersion": 2
})");
    // Without documents or audio there are no preparing or addingAudio steps, so no step with a
    // total of 0 is reported.
    EXPECT_EQ(sink.values, (std::vector<DataExportProgress>{DataExportProgress::gathering(), DataExportProgress::finishing()}));
}

TEST_F(DataExportServiceTest, ArchiveNamesAreUtcAndDistinctWithinOneSecond) {
    const char* before = std::getenv("TZ");
    // Copied because setenv may invalidate the string getenv points to. From then on, before
    // serves only to tell whether TZ was set at all.
    const std::string saved = before ? before : "";
    ::setenv("TZ", "America/St_Johns", 1);  // UTC-03:30
    ::tzset();
    // Built without an id callback, unlike the fixture's service, so two exports at the same clock
    // time must still differ in name. With the zone set to UTC-03:30, a name made from local time
    // would contain 060005 in place of 093005.
    DataExportService randomIds(files, clock);
    const fs::path first = randomIds.exportArchive({}, {}, sink);
    const fs::path second = randomIds.exportArchive({}, {}, sink);
    // Unsets the variable if it was not there before, since an empty TZ is not the same as none.
    // tzset must follow for the C library to take up the change.
    before ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();

    EXPECT_NE(first, second);
    for (const fs::path& archive : {first, second}) {
        const std::string name = archive.filename().string();
        EXPECT_TRUE(name.starts_with("orvane-export-2026-03-01-093005Z-")) << name;
        // The prefix "orvane-export-2026-03-01-093005Z-" is 33 characters and a UUID is 36, so the
        // extension starts at 69.
        const std::string id = name.substr(33, 36);
        EXPECT_TRUE(Uuid::parse(id));
        EXPECT_EQ(id, Uuid::parse(id)->lowerString());
        EXPECT_EQ(name.substr(69), ".zip");
        EXPECT_TRUE(testing::passesStandardTools(archive));
    }
}

TEST_F(DataExportServiceTest, AnArchiveOfTheSameNameIsReplaced) {
    // This first archive holds two entries, a document and the manifest. The second has the same
    // name but only the manifest, so reading one entry below proves that the contents were
    // replaced.
    service.exportArchive({local("10000000-0000-4000-8000-000000000000")}, {}, sink);
    const fs::path archive = service.exportArchive({}, {}, sink);

    EXPECT_EQ(testing::readArchive(archive).size(), 1u);
    EXPECT_TRUE(testing::passesStandardTools(archive));
    EXPECT_EQ(count(exports()), 1u);
}

TEST_F(DataExportServiceTest, AFailureAtTheThirdDocumentLeavesNothingBehind) {
    int documentsWritten = 0;
    files->beforeWrite = [&](const fs::path& path) {
        // Throws before the third document is written, when two are already staged and need
        // cleaning up. The extension test keeps writes other than JSON out of the count.
        if (path.extension() == ".json" && ++documentsWritten == 3) diskFull(path);
    };
    std::vector<LocalExportItem> items;
    for (const char* id : {"10000000-0000-4000-8000-000000000000", "20000000-0000-4000-8000-000000000000",
                           "30000000-0000-4000-8000-000000000000", "40000000-0000-4000-8000-000000000000"})
        items.push_back(local(id, "audio"));

    auto error = caught<fs::filesystem_error>([&] { service.exportArchive(items, {}, sink); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), std::errc::no_space_on_device);  // the first error, unchanged
    // Progress is reported before the write it announces, so the last value names the document
    // that failed and no finishing follows.
    EXPECT_EQ(sink.values.back(), DataExportProgress::preparing(3, 4));
    EXPECT_EQ(count(stagingRoot()), 0u);
    // Nothing may remain in either folder, neither an archive nor a partial one.
    EXPECT_EQ(count(exports()), 0u);
    for (const auto& item : items) EXPECT_TRUE(fs::exists(*item.audioURL));  // sources are never touched
}

TEST_F(DataExportServiceTest, AnAudioFileThatGrowsWhileArchivedFailsWithoutLeftovers) {
    LocalExportItem item = local("10000000-0000-4000-8000-000000000000");
    item.audioURL = "/proc/self/status";  // measured as empty, then read with contents

    auto error = caught<fs::filesystem_error>([&] { service.exportArchive({item}, {}, sink); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), std::errc::io_error);
    // The error comes after finishing was reported, so that value alone does not mean an archive
    // exists.
    EXPECT_EQ(sink.values.back(), DataExportProgress::finishing());
    EXPECT_EQ(count(stagingRoot()), 0u);
    EXPECT_EQ(count(exports()), 0u);
}

TEST_F(DataExportServiceTest, AFailureAfterTheMoveRemovesTheFinishedArchive) {
    // Picks the one moment at which the archive has its final name: exports holds one entry and it
    // is not the partial file. The path is compared first because count throws while the exports
    // folder does not exist. An earlier removal passes through untouched.
    files->beforeRemove = [&](const fs::path& path) {
        if (path == staging() && count(exports()) == 1 && !fs::exists(partial())) diskFull(path);
    };

    auto error = caught<fs::filesystem_error>(
        [&] { service.exportArchive({local("10000000-0000-4000-8000-000000000000", "audio")}, {}, sink); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), std::errc::no_space_on_device);
    // The caller got an exception and no path, so an archive left here would be one it does not
    // know about. The staging folder is not checked, as its removal is the very step made to fail.
    EXPECT_EQ(count(exports()), 0u);
}

// A job still being recorded has no finished audio: neither it nor its growing file is exported.
TEST_F(DataExportServiceTest, AJobStillBeingRecordedIsLeftOut) {
    LocalExportItem recording = local("20000000-0000-4000-8000-000000000000", "audio being written");
    // The state alone has to exclude the job: its audio file exists and audioURL is set, just as
    // for the delivered one.
    recording.job.state = OutboxJob::State::recording;
    recording.job.deliveredAt.reset();
    const std::vector<LocalExportItem> localItems{local("10000000-0000-4000-8000-000000000000", "audio 1"), recording};
    // The recorder goes on writing while the export runs.
    sink.onSet = [&](const DataExportProgress&) { std::ofstream(*recording.audioURL, std::ios::app) << "more"; };

    const fs::path archive = service.exportArchive(localItems, {}, sink);

    std::vector<std::string> names;
    for (const auto& entry : testing::readArchive(archive)) names.push_back(entry.name);
    // Neither a document nor an audio entry for the recording job appears, while the delivered job
    // beside it is exported in full.
    EXPECT_EQ(names, (std::vector<std::string>{"dictations/10000000-0000-4000-8000-000000000000.json", "manifest.json",
                                               "audio/10000000-0000-4000-8000-000000000000.m4a"}));
}

// Audio that the day-old purge or a delete removes after it was gathered is left out and
// counted in the manifest; the rest of the export stands.
TEST_F(DataExportServiceTest, AudioRemovedDuringTheExportIsLeftOutAndCounted) {
    const std::vector<LocalExportItem> localItems{local("10000000-0000-4000-8000-000000000000", "audio 1"),
                                                  local("20000000-0000-4000-8000-000000000000", "audio 2"),
                                                  local("30000000-0000-4000-8000-000000000000", "audio 3")};
    // Waits for finishing, when the documents have already been prepared with their audio names.
    // Removing the first and third files leaves a gap on both sides of the second, so a mix-up of
    // positions would show.
    sink.onSet = [&](const DataExportProgress& progress) {
        if (progress != DataExportProgress::finishing()) return;
        fs::remove(*localItems[0].audioURL);
        fs::remove(*localItems[2].audioURL);
    };

    const fs::path archive = service.exportArchive(localItems, {}, sink);

    EXPECT_TRUE(testing::passesStandardTools(archive));
    const auto entries = testing::readArchive(archive);
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    ASSERT_EQ(names, (std::vector<std::string>{"dictations/10000000-0000-4000-8000-000000000000.json",
                                               "dictations/20000000-0000-4000-8000-000000000000.json",
                                               "dictations/30000000-0000-4000-8000-000000000000.json", "manifest.json",
                                               "audio/20000000-0000-4000-8000-000000000000.m4a"}));
    EXPECT_EQ(entries[4].data, "audio 2");
    // The documents of the removed files must not point to entries the archive lacks, although
    // they had been written before the audio went missing.
    EXPECT_EQ(ExportDocument::fromJson(Json::parse(entries[0].data)).audioFilename, std::nullopt);
    EXPECT_EQ(ExportDocument::fromJson(Json::parse(entries[1].data)).audioFilename,
              "audio/20000000-0000-4000-8000-000000000000.m4a");
    EXPECT_EQ(ExportDocument::fromJson(Json::parse(entries[2].data)).audioFilename, std::nullopt);
    const auto manifest = ExportArchiveManifest::fromJson(Json::parse(entries[3].data));
    EXPECT_EQ(manifest.dictationFiles, std::vector<std::string>(names.begin(), names.begin() + 3));
    EXPECT_EQ(manifest.notes, std::vector<std::string>{"The audio of 2 recordings was removed from this computer during "
                                                       "the export and is not included."});
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(partial()));
}

// A text of one dictation that the outbox cannot use (a FIFO in its place) is left out of that
// dictation's document, which keeps everything else, and the manifest says so beside what it
// says of audio removed meanwhile; every other dictation is exported whole.
TEST_F(DataExportServiceTest, ATextTheOutboxCannotReadIsLeftOutAndNamedAndTheRestIsExported) {
    // Uses the real outbox and not local(), so that the items pass through localExportItems, where
    // the unreadable text has to be noticed.
    OutboxStore store(directory / "outbox");
    std::vector<Uuid> ids;
    for (const char* text : {"First text.", "Second text.", "Third text."}) {
        const auto prepared = store.prepareRecording(OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                                     ProcessingPrivacy::automatic, "en_US",
                                                     PipelineRoutingPolicy::builtIn());
        const Uuid id = prepared.job.id;
        std::ofstream(prepared.audioURL, std::ios::binary) << "audio of " << text;
        // Takes the job through waiting, uploading, transcribing and delivered, with the raw text
        // saved just before delivery. This gives each job both a raw and a cleaned text on disk.
        store.markWaitingForNetwork(id, 3.0, std::nullopt, OutboxJob::ProcessingReason::queued);
        store.markUploading(id);
        store.markTranscribing(id);
        store.saveRawTranscript(std::string("raw ") + text, OutboxStageMetadata{}, id);
        store.markDelivered(text, std::nullopt, std::nullopt, std::nullopt, OutboxTextVersion::SyncState::notApplicable,
                            std::nullopt, std::nullopt, id);
        ids.push_back(id);
    }
    // The first job stays whole as the control, the second loses its cleaned text and the third
    // its audio, so the two kinds of omission do not touch the same dictation.
    const Uuid odd = ids[1], removed = ids[2];
    const fs::path oddText = store.jobDirectory(odd) / "cleaned.txt";
    // mkfifo fails if the path exists, so the regular file has to go first. Opening a FIFO for
    // reading normally blocks until a writer appears, so a plain read of this text would hang the
    // test.
    fs::remove(oddText);
    ASSERT_EQ(::mkfifo(oddText.c_str(), 0600), 0);
    sink.onSet = [&](const DataExportProgress& progress) {
        if (progress == DataExportProgress::finishing()) fs::remove(store.jobDirectory(removed) / "audio.m4a");
    };

    std::vector<LocalExportItem> items;
    // Reports the message of a filesystem error as a test failure. FAIL also returns, so the
    // export does not run on an empty list.
    try {
        items = store.localExportItems();
    } catch (const fs::filesystem_error& error) {
        FAIL() << "the outbox's items: " << error.what();
    }
    const fs::path archive = service.exportArchive(items, {}, sink);

    EXPECT_TRUE(testing::passesStandardTools(archive));
    std::map<std::string, std::string> entries;
    // Keyed by name because the store hands out the ids, so their sorted position in the archive
    // is not known in advance.
    for (const auto& entry : testing::readArchive(archive)) entries[entry.name] = entry.data;
    const auto document = [&](const Uuid& id) {
        return ExportDocument::fromJson(Json::parse(entries.at("dictations/" + id.lowerString() + ".json")));
    };
    // Reduces a document to text by kind. Two versions of the same kind would collapse into the
    // last one.
    const auto kinds = [](const ExportDocument& exported) {
        std::map<std::string, std::string> texts;
        for (const auto& version : exported.versions) texts[version.kind] = version.text;
        return texts;
    };
    EXPECT_EQ(kinds(document(ids[0])), (std::map<std::string, std::string>{{"raw", "raw First text."},
                                                                           {"cleaned", "First text."}}));
    EXPECT_EQ(kinds(document(odd)), (std::map<std::string, std::string>{{"raw", "raw Second text."}}))
        << "its other text stays";
    EXPECT_EQ(document(odd).audioFilename, "audio/" + odd.lowerString() + ".m4a");
    EXPECT_EQ(entries.at("audio/" + odd.lowerString() + ".m4a"), "audio of Second text.");
    EXPECT_EQ(kinds(document(removed)), (std::map<std::string, std::string>{{"raw", "raw Third text."},
                                                                            {"cleaned", "Third text."}}));
    EXPECT_EQ(entries.count("audio/" + removed.lowerString() + ".m4a"), 0u);
    const auto manifest = ExportArchiveManifest::fromJson(Json::parse(entries.at("manifest.json")));
    // The unreadable text is noted before the removed audio, and its note names the document
    // concerned while the audio note gives just a number. A count of 1 takes the singular
    // "recording".
    EXPECT_EQ(manifest.notes,
              (std::vector<std::string>{"Text of 1 recording could not be read on this computer and is not included: "
                                        "dictations/" + odd.lowerString() + ".json.",
                                        "The audio of 1 recording was removed from this computer during the export "
                                        "and is not included."}));
}

TEST_F(DataExportServiceTest, FoldersAre0700AndFiles0600) {
    // Sets up a staging root that already exists with mode 0755. The mode is set explicitly
    // because create_directory is subject to the umask.
    fs::create_directory(stagingRoot());
    fs::permissions(stagingRoot(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    std::map<std::string, fs::perms> seen;
    sink.onSet = [&](const DataExportProgress& p) {
        // By finishing the documents and the manifest are both written and the folder is not yet
        // removed, so this is the time to read their modes.
        if (p != DataExportProgress::finishing()) return;
        seen["staging"] = mode(staging());
        for (const auto& entry : fs::directory_iterator(staging())) seen[entry.path().filename().string()] = mode(entry.path());
    };

    const fs::path archive = service.exportArchive({local("10000000-0000-4000-8000-000000000000", "audio")}, {}, sink);

    // The map is compared whole, so an extra file in staging fails too. There is no audio in it:
    // the recording is not copied to the staging folder.
    EXPECT_EQ(seen, (std::map<std::string, fs::perms>{{"staging", kPrivateFolder},
                                                      {"10000000-0000-4000-8000-000000000000.json", kPrivateFile},
                                                      {"manifest.json", kPrivateFile}}));
    EXPECT_EQ(mode(stagingRoot()), kPrivateFolder);  // an own folder left open is closed
    EXPECT_EQ(mode(exports()), kPrivateFolder);
    EXPECT_EQ(mode(archive), kPrivateFile);
    EXPECT_TRUE(testing::passesStandardTools(archive));
}

TEST_F(DataExportServiceTest, ALinkInPlaceOfAFolderIsRefused) {
    const fs::path elsewhere = directory / "elsewhere";
    fs::create_directory(elsewhere);
    // The link leads to an existing, writable folder, so an export that followed it would succeed
    // and leave its archive there.
    fs::create_directory_symlink(elsewhere, exports());

    auto error = caught<fs::filesystem_error>(
        [&] { service.exportArchive({local("10000000-0000-4000-8000-000000000000")}, {}, sink); });

    ASSERT_TRUE(error);
    // This is ELOOP, the code an open with O_NOFOLLOW gives when it meets a link.
    EXPECT_EQ(error->code(), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(count(elsewhere), 0u);
    EXPECT_EQ(count(stagingRoot()), 0u);  // the staging folder made for this export is gone again
}

// The staging texts are read back once and removed with their folder; only the archive and its
// name go to storage, so an export's flushes do not grow with its documents.
TEST_F(DataExportServiceTest, FlushesToStorageDoNotGrowWithTheDocuments) {
    // Exports the given number of saved items plus one local item with audio, and returns the
    // flushes of that export alone.
    const auto flushesFor = [&](int documents) {
        std::vector<DecryptedExportItem> savedItems;
        for (int i = 0; i < documents; ++i) {
            savedItems.push_back(saved("A0000000-0000-4000-8000-000000000000"));
            // saved() is given the same id each time, so a random one replaces it to keep the
            // documents and their entry names distinct.
            savedItems.back().id = Uuid::random();
        }
        const int before = fsyncCalls;
        const fs::path archive = service.exportArchive({local("30000000-0000-4000-8000-000000000000", "audio")},
                                                       savedItems, sink);
        // Taken before the archive is removed, so flushes made by the removal are not included.
        const int flushes = fsyncCalls - before;
        EXPECT_EQ(testing::readArchive(archive).size(), static_cast<size_t>(documents) + 3);  // + local, manifest, audio
        // Both runs share one archive name; removing it means the second run does not replace an
        // existing file and is comparable with the first.
        service.removeOwnedArchive(archive);
        return flushes;
    };
    const int few = flushesFor(2);
    EXPECT_GE(few, 1);  // the archive itself
    // 40 documents against 2: even one flush per document would add 38 here.
    EXPECT_EQ(flushesFor(40), few);
}

TEST_F(DataExportServiceTest, AFolderOfAnotherUserIsRefused) {
    // Giving a folder away takes root. Root could also write into the folder regardless of its
    // owner, so the error must come from a look at the owner and not from a denied write.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another user";
    fs::create_directory(stagingRoot());
    ASSERT_EQ(::chown(stagingRoot().c_str(), 65534, 65534), 0);

    auto error = caught<fs::filesystem_error>([&] { service.exportArchive({}, {}, sink); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), std::errc::operation_not_permitted);
    EXPECT_EQ(count(stagingRoot()), 0u);
    // The refusal comes before the exports folder is made.
    EXPECT_FALSE(fs::exists(exports()));
}

TEST_F(DataExportServiceTest, OnlyFinishedArchivesOfTheExportsFolderAreRemoved) {
    const fs::path archive = service.exportArchive({}, {}, sink);
    EXPECT_TRUE(testing::passesStandardTools(archive));
    fs::create_directory(exports() / "sub");
    // Creates the file and returns its path, so the cases that must be refused have something on
    // disk that a wrong removal would delete.
    auto file = [&](const fs::path& path) {
        std::ofstream(path) << "x";
        return path;
    };
    const fs::path name = archive.filename();

    struct Case {
        std::string what;
        fs::path path;
        bool owned;
    };
    // The order matters: the path through . and .. leads to the archive itself and removes it,
    // which is what makes the next case "already gone". The last case shows that prefix and
    // extension are enough for a name to qualify, without a time or an id.
    const std::vector<Case> cases{
        {"in a sub-folder", file(exports() / "sub" / name), false},
        {"extension in capitals", file(exports() / "orvane-export-x.ZIP"), false},
        {"another extension", file(exports() / "orvane-export-x.zip.partial"), false},
        {"another name", file(exports() / "other-export-x.zip"), false},
        {"beside the exports folder", file(temporary / name), false},
        {"a relative path", fs::path("orvane-exports") / name, false},
        {"through . and ..", exports() / "." / "sub" / ".." / name, true},
        {"already gone", archive, true},
        {"never existed", exports() / "orvane-export-never.zip", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Recorded before the call, because the relative path was never created and for it
        // "unchanged" means still absent.
        const bool existed = fs::exists(c.path);
        auto error = caught<DataExportError>([&] { service.removeOwnedArchive(c.path); });
        if (c.owned) {
            // An owned path that is already missing counts as success, so removing twice is not an
            // error.
            EXPECT_FALSE(error);
            EXPECT_FALSE(fs::exists(c.path));
        } else {
            EXPECT_EQ(error, DataExportError(DataExportError::Case::invalidOwnedArchive));
            EXPECT_EQ(fs::exists(c.path), existed);  // touched nothing
        }
    }
}

TEST_F(DataExportServiceTest, AFailedRemovalIsThrown) {
    const fs::path archive = service.exportArchive({}, {}, sink);
    EXPECT_TRUE(testing::passesStandardTools(archive));
    // Set only after the export, since it refuses every removal and the export has to remove its
    // own staging folder.
    files->beforeRemove = [](const fs::path& path) { diskFull(path); };
    auto error = caught<fs::filesystem_error>([&] { service.removeOwnedArchive(archive); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->path1(), archive);
}

}  // namespace
}  // namespace orvane
