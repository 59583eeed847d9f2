// A child process keeps creating jobs, moving them along, deleting delivered jobs, purging,
// removing single jobs and removing all data, while the parent kills it with SIGKILL at random
// moments. After every kill each record must decode, the listing must leave nothing out, every change
// the child saw succeed must be on disk, and every removal the child saw succeed must hold;
// after launch recovery nothing the crashes left behind remains.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "common/AtomicFile.h"
#include "outbox/OutboxStore.h"
#include "support/common/TemporaryDirectory.h"

using namespace orvane;
using State = OutboxJob::State;
using Retention = OutboxJob::Retention;
namespace fs = std::filesystem;

namespace {

// The road every job of the child takes, one store operation per step.
const State kRoad[] = {State::recording,    State::waitingForNetwork, State::uploading, State::transcribing,
                       State::cleaning,     State::delivered};

int stepOf(State state) {
    for (int i = 0; i < static_cast<int>(std::size(kRoad)); ++i)
        if (kRoad[i] == state) return i;
    return -1;
}

// Appends one line per completed (or begun) operation; a write() reaches the page cache before
// the next operation starts, so a SIGKILL cannot lose it.
void logLine(int fd, const std::string& subject, const std::string& what) {
    std::string line = subject + " " + what + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(3);
}

void logStep(int fd, const Uuid& id, State state) {
    logLine(fd, id.upperString(), std::string(kOutboxJobStateRawValues.raw(state)));
}

// The child tells the parent through this pipe (never blocking) that a removal begins (1) and
// that it ended (2).
int removalSignal = -1;

void signalParent(char byte) {
    if (::write(removalSignal, &byte, 1) < 0 && errno != EAGAIN) std::_Exit(4);
}

// Logs the beginning and the end of a removal around it.
template <class F>
void logged(int fd, const std::string& subject, const char* begin, const char* end, F&& operation) {
    logLine(fd, subject, begin);
    signalParent(1);
    operation();
    logLine(fd, subject, end);
    signalParent(2);
}

enum class Removal { removeJob, deleteDelivered, purge, removeAll };

// The child runs `first` early (after one new job), then anything at random.
[[noreturn]] void runChild(const fs::path& root, const fs::path& log, unsigned seed, int signal, Removal first) {
    removalSignal = signal;
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) std::_Exit(2);
    OutboxStore store(root, [](const fs::path&) { return int64_t{1} << 40; });
    std::mt19937 random(seed);
    const OutboxStageMetadata stage{PipelineExecutionLocation::cloud, {}, {1, 2}};
    const PipelineVersionProvenance provenance{"acme", "m", std::nullopt, "p"};
    // Walks one new job from creation to delivery; the user may discard it on the way.
    auto walkNewJob = [&] {
        const Retention retention = random() % 2 ? Retention::saved : Retention::notSaved;
        PreparedRecording prepared =
            store.prepareRecording(retention, OutboxJob::RequestedOutput::reduce, ProcessingPrivacy::automatic,
                                   "en_US", PipelineRoutingPolicy::builtIn());
        const Uuid id = prepared.job.id;
        const std::string subject = id.upperString();
        writeFileAtomically(prepared.audioURL, "aac bytes");
        logLine(fd, subject, std::string(kOutboxJobStateRawValues.raw(State::recording)) + " " +
                                 std::string(kOutboxJobRetentionRawValues.raw(retention)));
        store.markWaitingForNetwork(id, 1.5, std::nullopt, OutboxJob::ProcessingReason::queued);
        logStep(fd, id, State::waitingForNetwork);
        if (random() % 8 == 0) {
            logged(fd, subject, "removing", "removed", [&] { store.removeJobDirectory(id); });
            return;
        }
        store.markUploading(id);
        logStep(fd, id, State::uploading);
        store.saveChunkCheckpoint({"chunk text", stage}, id, 0, 1);
        store.markTranscribing(id);
        logStep(fd, id, State::transcribing);
        store.saveRawTranscript("raw text " + std::to_string(random()), stage, id);
        logStep(fd, id, State::cleaning);
        store.markDelivered("clean text", "short", OutboxTextVersion::Kind::reduced, provenance,
                            OutboxTextVersion::SyncState::pending, stage, PipelineCleanupFallback::none, id);
        logStep(fd, id, State::delivered);
        // A base upload that has begun: its deletion is queued when the job is deleted.
        if (retention == Retention::saved && random() % 2) store.storeBaseMutation(Bytes{1, 2, 3}, id);
    };
    auto remove = [&](Removal removal) {
        switch (removal) {
            case Removal::removeJob:
            case Removal::deleteDelivered: {
                // Deletes a delivered job or removes any job, as the Activity page does.
                std::vector<OutboxJob> all = store.allJobs();
                if (all.empty()) break;
                const OutboxJob& job = all[random() % all.size()];
                const bool deleteDelivered = job.state == State::delivered && removal == Removal::deleteDelivered;
                logged(fd, job.id.upperString(), "removing", "removed", [&] {
                    if (deleteDelivered) store.deleteDeliveredJob(job.id);
                    else store.removeJobDirectory(job.id);
                });
                break;
            }
            case Removal::purge:
                // Everything delivered so far is due two days on.
                logged(fd, "*", "purging", "purged",
                       [&] { store.purgeExpiredLocalData(SystemClock::shared().now() + std::chrono::hours(48)); });
                break;
            case Removal::removeAll: logged(fd, "*", "wiping", "wiped", [&] { store.removeAllData(); }); break;
        }
    };
    walkNewJob();
    remove(first);
    for (;;) {
        switch (random() % 12) {
            case 0: case 1: case 2: case 3: case 4: case 5: walkNewJob(); break;
            case 6: case 7: remove(Removal::deleteDelivered); break;
            case 8: remove(Removal::removeJob); break;
            case 9: case 10: remove(Removal::purge); break;
            case 11: remove(Removal::removeAll); break;
        }
    }
}

// What the parent knows of a job from the child's log and from earlier recoveries.
struct Expected {
    State state = State::recording;
    bool notSaved = false;
    // Recovered at a launch: the child never moves it again, so it must stay exactly as it is.
    bool settled = false;
    bool mayBeGone = false;
    bool mustBeGone = false;
};

// Folds the log's complete lines from `offset` on into `jobs`; returns the new offset and
// counts the removals seen finished.
size_t readLog(const fs::path& log, size_t offset, std::map<Uuid, Expected>& jobs, std::map<std::string, int>& done) {
    const std::string text = readFileIfExists(log).value_or("");
    const size_t end = text.rfind('\n');
    if (end == std::string::npos || end + 1 <= offset) return offset;
    std::istringstream lines(text.substr(offset, end + 1 - offset));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string subject, what, retention;
        words >> subject >> what >> retention;
        if (subject == "*") {
            for (auto& [id, job] : jobs) {
                const bool purgeable = job.notSaved && (job.state == State::delivered ||
                                                        (!job.settled && job.state == State::cleaning));
                if (what == "wiping" || (what == "purging" && purgeable)) job.mayBeGone = true;
                if (what == "wiped" || (what == "purged" && job.notSaved && job.state == State::delivered))
                    job.mustBeGone = true;
            }
            ++done[what];
            continue;
        }
        const Uuid id = *Uuid::parse(subject);
        if (what == "removing") {
            jobs[id].mayBeGone = true;
        } else if (what == "removed") {
            jobs[id].mustBeGone = true;
            ++done[what];
        } else {
            Expected& job = jobs[id];
            job.state = *kOutboxJobStateRawValues.parse(what);
            if (!retention.empty()) job.notSaved = *kOutboxJobRetentionRawValues.parse(retention) != Retention::saved;
        }
    }
    return end + 1;
}

// Everything in the store's folders that a crash may leave: hidden entries of the root but the
// deletion queue, hidden entries of job directories and of the queue, the set-aside outbox.
std::vector<fs::path> leftovers(const fs::path& root) {
    std::vector<fs::path> found;
    auto hiddenIn = [&](const fs::path& directory, bool exceptQueue) {
        if (!fs::is_directory(directory)) return;
        for (const auto& entry : fs::directory_iterator(directory)) {
            const std::string name = entry.path().filename().string();
            if (name[0] == '.' && !(exceptQueue && name == ".deletions")) found.push_back(entry.path());
        }
    };
    hiddenIn(root, true);
    hiddenIn(root / ".deletions", false);
    if (fs::is_directory(root))
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.path().filename().string()[0] != '.' && entry.is_directory()) hiddenIn(entry.path(), false);
    for (const auto& entry : fs::directory_iterator(root.parent_path()))
        if (entry.path().filename().string().starts_with(".outbox.removing-")) found.push_back(entry.path());
    return found;
}

}  // namespace

TEST(OutboxStoreCrash, SurvivesBeingKilledAtAnyMomentAndRecoveryLeavesNothingBehind) {
    orvane::testing::TemporaryDirectory temp;
    const fs::path root = temp / "data" / "outbox";
    fs::create_directories(root.parent_path());
    const fs::path log = temp / "steps.log";
    std::mt19937 random(20270115);
    const int kills = 300;
    std::map<Uuid, Expected> jobs;
    std::map<std::string, int> done;
    size_t logOffset = 0, swept = 0;

    for (int round = 0; round < kills; ++round) {
        int signal[2];
        ASSERT_EQ(::pipe2(signal, O_CLOEXEC), 0);
        ASSERT_EQ(::fcntl(signal[1], F_SETFL, O_NONBLOCK), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(signal[0]);
            runChild(root, log, static_cast<unsigned>(round), signal[1], static_cast<Removal>((round / 3) % 4));
        }
        ::close(signal[1]);

        // A third of the kills land at any moment; a third aim at a removal, a random instant
        // after it begins; a third come a random while after the first removal has ended, so
        // every kind of removal runs to its end many times.
        auto waitFor = [&](char wanted) {
            char byte = 0;
            while (byte != wanted)
                if (::read(signal[0], &byte, 1) != 1) return false;
            return true;
        };
        auto anyMoment = [&] {
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 100000)(random)));
        };
        switch (round % 3) {
            case 0: anyMoment(); break;
            case 1:
                ASSERT_TRUE(waitFor(1)) << "the child ended before a removal";
                std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 300)(random)));
                break;
            case 2:
                ASSERT_TRUE(waitFor(2)) << "the child ended before a removal";
                anyMoment();
                break;
        }
        // The read end stays open until the child is reaped: a child writing to a closed pipe
        // would die of SIGPIPE before the kill lands.
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(signal[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child stopped by itself, status " << status;
        logOffset = readLog(log, logOffset, jobs, done);

        // Before any recovery: every record decodes and the listing succeeds.
        OutboxStore store(root);
        std::vector<OutboxJob> listed;
        ASSERT_NO_THROW(listed = store.allJobs()) << "round " << round;
        ASSERT_EQ(store.unreadableEntries(), std::vector<fs::path>{}) << "round " << round;
        std::map<Uuid, State> onDisk;
        for (const OutboxJob& job : listed) onDisk[job.id] = job.state;

        // Nothing the child saw written is lost, and nothing it saw removed is back: each job
        // stands at its last logged step or at the one after (written, then killed before it
        // was logged), or is gone when a removal of it had begun.
        for (const auto& [id, job] : jobs) {
            const std::string name = "round " + std::to_string(round) + ": job " + id.upperString();
            auto found = onDisk.find(id);
            if (job.mustBeGone) {
                ASSERT_EQ(found, onDisk.end()) << name << " was removed but is listed";
                continue;
            }
            if (found == onDisk.end()) {
                ASSERT_TRUE(job.mayBeGone) << name << " lost";
                continue;
            }
            const int step = stepOf(found->second), expected = stepOf(job.state);
            ASSERT_TRUE(found->second == job.state || (!job.settled && step == expected + 1))
                << name << " expected " << kOutboxJobStateRawValues.raw(job.state) << ", on disk "
                << kOutboxJobStateRawValues.raw(found->second);
            if (found->second == State::delivered) {
                ASSERT_NO_THROW(store.deliveredResult(id)) << name;
            }
        }

        // A launch: recovery sweeps what the kill left; a fresh store lists every job and
        // reads every delivered result, and no leftover remains.
        swept += leftovers(root).size();
        OutboxStore relaunched(root);
        ASSERT_NO_THROW(relaunched.recoverInterruptedJobs()) << "round " << round;
        ASSERT_NO_THROW(listed = relaunched.allJobs()) << "round " << round;
        ASSERT_EQ(relaunched.unreadableEntries(), std::vector<fs::path>{}) << "round " << round;
        ASSERT_NO_THROW(relaunched.deliveredResults()) << "round " << round;
        ASSERT_NO_THROW(relaunched.pendingSavedDeletions()) << "round " << round;
        const std::vector<fs::path> left = leftovers(root);
        ASSERT_TRUE(left.empty()) << "round " << round << ": " << left.front();

        // From here on the jobs stand still: the next child only makes new ones.
        std::map<Uuid, Expected> settled;
        for (const OutboxJob& job : listed)
            settled[job.id] = {job.state, job.retention != Retention::saved, true, false, false};
        jobs = std::move(settled);
    }
    // Every kind of removal ran to its end at least once.
    EXPECT_GT(done["removed"], 0);
    EXPECT_GT(done["purged"], 0);
    EXPECT_GT(done["wiped"], 0);
    std::cout << "removals " << done["removed"] << ", purges " << done["purged"] << ", wipes " << done["wiped"]
              << ", leftovers swept " << swept << ", jobs at the end " << jobs.size() << "\n";

    for (const auto& [id, job] : jobs)
        EXPECT_TRUE(job.state == State::waitingForNetwork || job.state == State::actionRequired ||
                    job.state == State::delivered)
            << kOutboxJobStateRawValues.raw(job.state);
}
