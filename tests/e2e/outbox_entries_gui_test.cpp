// What other processes of the same user can put in the outbox: a FIFO, a socket, a link to a
// device, to a file or to a FIFO outside the outbox, a folder where a file belongs. Put in place
// of a job's record, its audio, a temporary the launch clears away, or of a job folder itself,
// and met on each road the program reads the outbox by (the launch's recovery and sweep, a
// listing while it runs, the timed try of a folder left out), none of them holds the program
// up or changes a file outside the outbox: a dictation made beside them is delivered, the
// program ends on SIGTERM, and the files outside are as they were.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/AtomicFile.h"
#include "e2e/ApplicationScenario.h"
#include "export/ArchiveCheck.h"
#include "export/ExportDocument.h"
#include "outbox/OutboxStore.h"
#include "support/audio/AudioFixture.h"
#include "support/common/OddEntries.h"

namespace orvane {
namespace {

using namespace e2e;

enum class Road {
    launch,    // there before the program starts
    listing,   // put there while it runs, before a dictation lists the outbox
    timedTry,  // put in folders the program left out, before it tries them again
};

enum class Kind { fifo, socket, deviceLink, fileLink, fifoLink, folder };
enum class Place { record, audio, temporary, jobFolder };

struct Entry {
    Kind kind;
    Place place;
    Uuid folder;  // the job folder it is in, or whose place it takes
};

std::string describe(const Entry& entry) {
    static const char* const kinds[] = {"a FIFO", "a socket", "a link to /dev/zero", "a link to a file outside",
                                        "a link to a FIFO outside", "a folder"};
    static const char* const places[] = {"job.json", "audio.m4a", "a temporary of job.json", "the job folder"};
    return std::string(kinds[static_cast<int>(entry.kind)]) + " as " + places[static_cast<int>(entry.place)] + " of " +
           entry.folder.upperString();
}

// Every kind in every place, but a folder as a job folder; the folders are named in this order,
// all before the recording the timed try is watched by.
std::vector<Entry> table() {
    std::vector<Entry> entries;
    int n = 0;
    for (Place place : {Place::record, Place::audio, Place::temporary, Place::jobFolder})
        for (Kind kind : {Kind::fifo, Kind::socket, Kind::deviceLink, Kind::fileLink, Kind::fifoLink, Kind::folder}) {
            if (place == Place::jobFolder && kind == Kind::folder) continue;
            char name[37];
            std::snprintf(name, sizeof name, "00000000-0000-4000-8000-%012d", ++n);
            entries.push_back({kind, place, *Uuid::parse(name)});
        }
    return entries;
}

// What a file outside the outbox is: any change to it shows.
struct Look {
    mode_t mode = 0;
    int64_t modifiedNs = 0;
    std::string contents;
    bool operator==(const Look&) const = default;
};

Look lookAt(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    Look look{info.st_mode, int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec, {}};
    if (S_ISREG(info.st_mode)) look.contents = orvane::readFile(path);
    return look;
}

void PrintTo(const Look& look, std::ostream* out) {
    *out << "mode " << std::oct << look.mode << std::dec << ", modified " << look.modifiedNs << " ns, "
         << look.contents.size() << " bytes";
}

class OutboxEntries : public Application, public ::testing::WithParamInterface<Road> {
protected:
    fs::path inOutbox(const Uuid& id) const { return bed->outboxFolder() / id.upperString(); }
    // Beside the outbox, in the person's data folder.
    fs::path beside(const std::string& name) const { return bed->outboxFolder().parent_path().parent_path() / name; }
    fs::path outside(const Entry& entry, const char* suffix) const {
        return beside("outside") / (entry.folder.upperString() + suffix);
    }
    // Where the entry goes when its job folder is at `folder`.
    fs::path pathOf(const Entry& entry, const fs::path& folder) {
        switch (entry.place) {
            case Place::record: return folder / "job.json";
            case Place::audio: return folder / "audio.m4a";
            case Place::temporary: {
                const std::string name = ".job.json." + Uuid::random().lowerString() + ".tmp";
                return folder / temporaries_.try_emplace(entry.folder, name).first->second;
            }
            case Place::jobFolder: break;
        }
        return folder;
    }
    // The FIFO a thread of the program could wait on, for a FIFO or a link to one.
    std::optional<fs::path> fifoOf(const Entry& entry) {
        if (entry.kind == Kind::fifo) return pathOf(entry, inOutbox(entry.folder));
        if (entry.kind == Kind::fifoLink) return outside(entry, ".fifo");
        return std::nullopt;
    }

    // At `folder`, a job of `id` as an earlier run left it: waiting to be sent, its recording
    // `seconds` long (speech when asked), or, without seconds, a capture that came out empty
    // (no pass takes it up).
    void leaveJob(const Uuid& id, const fs::path& folder, std::optional<double> seconds, bool speech = false) {
        OutboxStore earlierRun(folder.parent_path());
        const auto prepared = earlierRun.prepareRecording(OutboxJob::Retention::notSaved, OutboxJob::RequestedOutput::clean,
                                                          ProcessingPrivacy::automatic, "en_US",
                                                          PipelineRoutingPolicy::builtIn());
        const Uuid made = prepared.job.id;
        if (seconds) {
            if (speech) testing::copyAudioFixture(testing::speechFixture(*seconds), prepared.audioURL);
            earlierRun.markWaitingForNetwork(made, *seconds, std::nullopt, OutboxJob::ProcessingReason::queued);
        } else {
            earlierRun.markEmptyCapture(made, 0);
        }
        // Under the name asked for, its record saying so; made an hour ago, so a dictation of the
        // test is the last one made (records keep whole seconds).
        const fs::path from = folder.parent_path() / made.upperString();
        OutboxJob job = OutboxJob::decodeJson(orvane::readFile(from / "job.json"));
        job.id = id;
        job.createdAt -= std::chrono::hours(1);
        job.updatedAt = job.createdAt;
        writeFileAtomically(from / "job.json", job.encodeJson());
        fs::rename(from, folder);
    }

    // The entry's job folder at `folder` without the entry: a job for its audio or a temporary
    // beside its record, an empty folder for its record.
    void makeFolder(const Entry& entry, const fs::path& folder) {
        if (entry.place == Place::audio || entry.place == Place::temporary)
            leaveJob(entry.folder, folder, entry.place == Place::audio ? std::optional(6.0) : std::nullopt);
        else
            fs::create_directories(folder);
    }

    void put(const Entry& entry, const fs::path& folder) {
        fs::create_directories(beside("outside"));
        const fs::path at = pathOf(entry, folder);
        if (entry.place == Place::jobFolder) fs::remove_all(at);
        if (entry.place == Place::audio) fs::remove(at);
        switch (entry.kind) {
            case Kind::fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at; break;
            case Kind::socket: {
                // Bound under a short name (a socket's path is short), then moved in place.
                const fs::path bound = beside("socket");
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                ASSERT_LT(bound.native().size(), sizeof address.sun_path) << bound;
                std::strcpy(address.sun_path, bound.c_str());
                EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << bound;
                ::close(fd);
                fs::rename(bound, at);
                break;
            }
            case Kind::deviceLink: fs::create_symlink("/dev/zero", at); break;
            case Kind::fileLink: {
                const fs::path file = outside(entry, ".txt");
                writeFileAtomically(file, "A file of the person's, outside the outbox.\n");
                fs::permissions(file, fs::perms(0644));
                fs::create_symlink(file, at);
                break;
            }
            case Kind::fifoLink: {
                const fs::path fifo = outside(entry, ".fifo");
                ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << fifo;
                ASSERT_EQ(::chmod(fifo.c_str(), 0644), 0);
                fs::create_symlink(fifo, at);
                break;
            }
            case Kind::folder: fs::create_directory(at); break;
        }
        if (entry.kind == Kind::fileLink || entry.kind == Kind::fifoLink) {
            // Long ago: a change of any kind moves the time on.
            const fs::path target = outside(entry, entry.kind == Kind::fileLink ? ".txt" : ".fifo");
            const timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
            outsideBefore_[target] = lookAt(target);
        }
    }

    // The entry with its job folder, made beside the outbox and moved in whole, so the program
    // meets the folder with the entry in it.
    void putWithItsFolder(const Entry& entry) {
        if (entry.place == Place::jobFolder) return put(entry, inOutbox(entry.folder));
        const fs::path staged = beside("staging") / entry.folder.upperString();
        makeFolder(entry, staged);
        put(entry, staged);
        fs::rename(staged, inOutbox(entry.folder));
    }

    // Whether a thread of the program waits in the open of the FIFO for a writer: such an open
    // counts as a reader, and only then does a writer's non-blocking open succeed (it also lets
    // that open go on).
    static bool someoneWaitsToRead(const fs::path& fifo) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }

    std::map<Uuid, std::string> temporaries_;  // by job folder
    std::map<fs::path, Look> outsideBefore_;
};

TEST_P(OutboxEntries, NoneHoldsTheProgramUpOrChangesAFileOutside) {
    const Road road = GetParam();
    ApplicationTestBedOptions options;
    options.startApplication = false;
    options.fileModesHold = true;
    start(options);
    fs::create_directories(bed->outboxFolder());
    fs::create_directories(beside("staging"));
    const std::vector<Entry> entries = table();
    // Last of all folders: once the timed try has sent it, it went past every other one.
    const Uuid watched = *Uuid::parse("FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF");
    if (road == Road::launch)
        for (const Entry& entry : entries) putWithItsFolder(entry);
    if (road == Road::timedTry) {
        // Left out at launch: a folder without a record; the others the program cannot open.
        for (const Entry& entry : entries) {
            makeFolder(entry, inOutbox(entry.folder));
            if (entry.place != Place::record) fs::permissions(inOutbox(entry.folder), fs::perms::none);
        }
        leaveJob(watched, inOutbox(watched), 7.0, true);
        fs::permissions(inOutbox(watched), fs::perms::none);
    }

    bed->startApplication();
    if (road == Road::listing)
        for (const Entry& entry : entries) putWithItsFolder(entry);
    if (road == Road::timedTry) {
        const fs::path folder = inOutbox(watched);
        ASSERT_TRUE(
            bed->waitUntil([&] { return bed->applicationLog().find(folder.string()) != std::string::npos; }, kStart))
            << "the folders are left out";
        for (const Entry& entry : entries) {
            put(entry, inOutbox(entry.folder));
            if (entry.place != Place::jobFolder) fs::permissions(inOutbox(entry.folder), fs::perms::owner_all);
        }
        fs::permissions(folder, fs::perms::owner_all);
        EXPECT_TRUE(waitForState(watched, {State::delivered}, kProcessing)) << "the timed try went past them all";
    }

    auto& field = bed->openTextWindow();
    field.focus();
    const size_t before = bed->jobs().size();
    try {
        const OutboxJob dictated = dictate("alt+space", before);
        EXPECT_TRUE(waitForState(dictated.id, {State::delivered}, kProcessing))
            << "a dictation beside them is delivered";
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }

    bed->application().signal(SIGTERM);
    const auto status = bed->application().waitForExit(kProcessing);
    EXPECT_TRUE(status) << "the program ends on SIGTERM";
    // Told apart entry by entry: once the program ended, nothing waits on any of them.
    for (const Entry& entry : entries) {
        if (const auto fifo = fifoOf(entry)) {
            EXPECT_FALSE(someoneWaitsToRead(*fifo)) << "a thread waits on " << describe(entry);
        }
    }
    for (const auto& [path, look] : outsideBefore_) EXPECT_EQ(lookAt(path), look) << path << " changed";
}

std::string roadName(const ::testing::TestParamInfo<Road>& road) {
    static const char* const names[] = {"AtLaunch", "ByAListing", "ByTheTimedTry"};
    return names[static_cast<int>(road.param)];
}

INSTANTIATE_TEST_SUITE_P(Roads, OutboxEntries, ::testing::Values(Road::launch, Road::listing, Road::timedTry),
                         roadName);

// One text of one finished dictation that the program cannot use, there at launch: Activity
// lists the other dictations and that one as a result it cannot show, nothing says the history
// failed, and the export carries everything else and names what it left out.
class OutboxEntriesOddText : public Application, public ::testing::WithParamInterface<testing::OddEntry> {};

TEST_P(OutboxEntriesOddText, HidesOnlyItsOwnDictationFromActivityAndTheExport) {
    ApplicationTestBedOptions options;
    options.startApplication = false;
    options.accessibility = true;
    options.fileModesHold = true;
    start(options);
    const std::vector<Uuid> ids = bed->seedDeliveredResults({"First text.", "Second text.", "Third text."});
    const fs::path data = bed->outboxFolder().parent_path().parent_path();
    fs::create_directories(data / "outside");
    const fs::path odd = bed->outboxFolder() / ids[1].upperString() / "cleaned.txt";
    fs::remove(odd);
    testing::putOddEntry(GetParam(), odd, data / "outside");
    bed->startApplication();

    ASSERT_TRUE(openPanel()) << describe(bed->accessibleElements());
    const auto activity = waitForShowingStartingWith("Open Activity", "push button");
    ASSERT_TRUE(activity) << describe(bed->accessibleElements());
    bed->click(*activity);
    const auto select = bed->waitForElement("Select Activity items", "push button", kStart);
    ASSERT_TRUE(select) << describe(bed->accessibleElements());
    if (GetParam() == testing::OddEntry::fifo) bed->screenshot("activity-with-a-result-it-cannot-show");
    bed->click(*select);
    std::multiset<std::string> rows;
    EXPECT_TRUE(bed->waitUntil(
        [&] {
            rows = activityRows();
            return rows == std::multiset<std::string>{"Result unavailable", "finished dictation", "finished dictation"};
        },
        kProcessing))
        << "rows: " << ::testing::PrintToString(rows) << "\n" << describe(bed->accessibleElements());

    const auto done = bed->waitForElement("Done", "push button", kStart);
    ASSERT_TRUE(done) << describe(bed->accessibleElements());
    bed->click(*done);
    const auto chip = waitForShowingStartingWith("Retention: ", "push button");
    ASSERT_TRUE(chip) << describe(bed->accessibleElements());
    EXPECT_FALSE(findShowingStartingWith(bed->accessibleElements(), "Recent clean text could not be loaded", ""))
        << "the home page says nothing failed";
    bed->click(*chip);
    // The data section is at the end of the settings page: scrolled to in steps, as a screen
    // reader would.
    ASSERT_TRUE(bed->waitForElement("Done", "push button", kStart)) << describe(bed->accessibleElements());
    for (int step = 0; step < 12; ++step)
        for (const auto& element : bed->accessibleElements())
            if (element.showing && element.role == "scroll bar") bed->doAction(element, "Increase");
    const auto exportData = bed->waitForElement("Export data", "push button", kStart);
    ASSERT_TRUE(exportData) << describe(bed->accessibleElements());
    bed->click(*exportData);
    if (GetParam() == testing::OddEntry::fifo) bed->screenshot("settings-exporting-beside-a-result-it-cannot-show");
    // Ready once the archive is moved into place under its final name.
    const fs::path exports = data.parent_path() / "cache" / "orvane" / "tmp" / "orvane-exports";
    std::vector<fs::path> archives;
    const bool ready = bed->waitUntil(
        [&] {
            archives.clear();
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(exports, error))
                if (entry.path().extension() == ".zip") archives.push_back(entry.path());
            return !archives.empty();
        },
        kProcessing);
    ASSERT_TRUE(ready) << "the export is ready; elements: " << [&] {
        std::string names;
        for (const auto& element : bed->accessibleElements()) names += element.role + " \"" + element.name + "\"\n";
        return names;
    }();
    ASSERT_EQ(archives.size(), 1u) << exports;
    std::map<std::string, std::string> entries;
    for (const auto& entry : testing::readArchive(archives[0])) entries[entry.name] = entry.data;
    const auto cleaned = [&](const Uuid& id) -> std::optional<std::string> {
        const auto document = entries.find("dictations/" + id.lowerString() + ".json");
        if (document == entries.end()) return "(no document)";
        for (const auto& version : ExportDocument::fromJson(Json::parse(document->second)).versions)
            if (version.kind == "cleaned") return version.text;
        return std::nullopt;
    };
    EXPECT_EQ(cleaned(ids[0]), "First text.");
    EXPECT_EQ(cleaned(ids[1]), std::nullopt) << "left out";
    EXPECT_EQ(cleaned(ids[2]), "Third text.");
    const auto manifest = ExportArchiveManifest::fromJson(Json::parse(entries.at("manifest.json")));
    EXPECT_EQ(manifest.notes, std::vector<std::string>{"Text of 1 recording could not be read on this computer and is "
                                                       "not included: dictations/" + ids[1].lowerString() + ".json."});
}

INSTANTIATE_TEST_SUITE_P(Roads, OutboxEntriesOddText, ::testing::ValuesIn(testing::kOddKinds),
                         [](const ::testing::TestParamInfo<testing::OddEntry>& kind) {
                             return "AtLaunchAs" + testing::oddEntryName(kind.param);
                         });

// A recording longer than 55 s is sent in chunks from its folder's upload-chunks/. What other
// hands put at the chunks' names (or in the chunk folder's own place), most of it leading to
// recordings outside the outbox: each recording is sent in chunks made again from its own
// audio, nothing outside is uploaded or changed, and nothing waits on a FIFO.
class OutboxChunkEntries : public OutboxEntries {};

TEST_P(OutboxChunkEntries, ALongRecordingIsSentOnlyAsChunksOfItsOwnAudio) {
    using testing::OddEntry;
    const Road road = GetParam();
    ApplicationTestBedOptions options;
    options.startApplication = false;
    options.fileModesHold = true;
    start(options);
    fs::create_directories(bed->outboxFolder());
    fs::create_directories(beside("staging"));
    const std::string outsideRecordings[] = {orvane::readFile(testing::cachedAudioFixture(testing::speechFixture(3))),
                                             orvane::readFile(testing::cachedAudioFixture(testing::speechFixture(4)))};

    struct Row {
        std::optional<OddEntry> entry;  // at both chunks' names; none: the chunk folder a link to a folder outside
        Uuid job;
        std::string what;
    };
    std::vector<Row> rows;
    for (const OddEntry entry : testing::kOddEntries) rows.push_back({entry, {}, testing::describe(entry) + " as each chunk"});
    rows.push_back({std::nullopt, {}, "the chunk folder a link to a folder outside holding a chunk set"});
    std::vector<fs::path> fifos;
    for (size_t n = 0; n < rows.size(); ++n) {
        Row& row = rows[n];
        char name[48];
        std::snprintf(name, sizeof name, "00000000-0000-4000-8000-2%011zu", n);
        row.job = *Uuid::parse(name);
        const fs::path staged = beside("staging") / row.job.upperString();
        const fs::path outside = beside("outside") / row.job.upperString();
        // Of different lengths, all past 55 s: the service takes the same audio under another key for a fault.
        leaveJob(row.job, staged, 61.0 + static_cast<double>(n), true);
        const fs::path chunks = staged / "upload-chunks";
        if (row.entry) {
            fs::create_directory(chunks);
            for (size_t i = 0; i < 2; ++i) {
                const fs::path at = chunks / ("chunk-00" + std::to_string(i) + ".m4a");
                testing::putOddEntry(*row.entry, at, outside, outsideRecordings[i]);
                if (const fs::path fifo = testing::fifoOf(*row.entry, at, outside); !fifo.empty()) fifos.push_back(fifo);
            }
        } else {
            fs::create_directories(outside);
            for (size_t i = 0; i < 2; ++i)
                writeFileAtomically(outside / ("chunk-00" + std::to_string(i) + ".m4a"), outsideRecordings[i]);
            fs::create_directory_symlink(outside, chunks);
        }
        for (const auto& each : fs::recursive_directory_iterator(outside)) outsideBefore_[each.path()] = lookAt(each.path());
    }
    const auto moveIn = [&] {
        for (const Row& row : rows) fs::rename(beside("staging") / row.job.upperString(), inOutbox(row.job));
    };

    if (road == Road::launch) moveIn();
    bed->startApplication();
    if (road == Road::listing) moveIn();
    auto& field = bed->openTextWindow();
    field.focus();
    try {
        const OutboxJob dictated = dictate("alt+space", bed->jobs().size());
        EXPECT_TRUE(waitForState(dictated.id, {State::delivered}, kProcessing)) << "a dictation beside them is delivered";
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    for (const Row& row : rows) {
        EXPECT_TRUE(waitForState(row.job, {State::delivered}, kProcessing))
            << "the recording with " << row.what << " is not delivered: "
            << (job(row.job) ? kOutboxJobStateRawValues.raw(job(row.job)->state) : "gone");
    }
    for (const auto& upload : bed->service().requests(ProcessingTestService::kTranscriptionsPath))
        for (size_t i = 0; i < 2; ++i)
            EXPECT_NE(upload.body, outsideRecordings[i]) << "a recording outside was uploaded as chunk " << i;

    bed->application().signal(SIGTERM);
    EXPECT_TRUE(bed->application().waitForExit(kProcessing)) << "the program ends on SIGTERM";
    for (const fs::path& fifo : fifos) EXPECT_FALSE(someoneWaitsToRead(fifo)) << "a thread waits on " << fifo;
    for (const auto& [path, look] : outsideBefore_) EXPECT_EQ(lookAt(path), look) << path << " changed";
}

INSTANTIATE_TEST_SUITE_P(Roads, OutboxChunkEntries, ::testing::Values(Road::launch, Road::listing), roadName);

}  // namespace
}  // namespace orvane
