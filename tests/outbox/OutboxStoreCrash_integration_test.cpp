// A child process keeps creating jobs and moving them along while the parent kills it with
// SIGKILL at random moments. After every kill each record must decode, the listing must
// succeed, and every change the child saw succeed must be on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "common/AtomicFile.h"
#include "outbox/OutboxStore.h"
#include "support/common/TemporaryDirectory.h"

using namespace orvane;
using State = OutboxJob::State;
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

// Appends one line per completed operation; a write() reaches the page cache before the next
// operation starts, so a SIGKILL cannot lose it.
void logStep(int fd, const Uuid& id, State state) {
    std::string line = id.upperString() + " " + std::string(kOutboxJobStateRawValues.raw(state)) + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(3);
}

[[noreturn]] void runChild(const fs::path& root, const fs::path& log, unsigned seed) {
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) std::_Exit(2);
    OutboxStore store(root, [](const fs::path&) { return int64_t{1} << 40; });
    std::mt19937 random(seed);
    const OutboxStageMetadata stage{PipelineExecutionLocation::cloud, {}, {1, 2}};
    const PipelineVersionProvenance provenance{"acme", "m", std::nullopt, "p"};
    for (;;) {
        PreparedRecording prepared =
            store.prepareRecording(OutboxJob::Retention::saved, OutboxJob::RequestedOutput::reduce,
                                   ProcessingPrivacy::automatic, "en_US", PipelineRoutingPolicy::builtIn());
        const Uuid id = prepared.job.id;
        logStep(fd, id, State::recording);
        store.markWaitingForNetwork(id, 1.5, std::nullopt, OutboxJob::ProcessingReason::queued);
        logStep(fd, id, State::waitingForNetwork);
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
    }
}

}  // namespace

TEST(OutboxStoreCrash, SurvivesBeingKilledAtAnyMoment) {
    orvane::testing::TemporaryDirectory temp;
    const fs::path root = temp / "outbox";
    const fs::path log = temp / "steps.log";
    std::mt19937 random(20270115);
    const int kills = 220;
    size_t verifiedSteps = 0;

    for (int round = 0; round < kills; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) runChild(root, log, static_cast<unsigned>(round));

        // Let it run a random while (1 to 60 ms), so kills land at every point of an operation.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 60000)(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child stopped by itself, status " << status;

        // Every record decodes and the listing succeeds.
        OutboxStore store(root);
        std::vector<OutboxJob> jobs;
        ASSERT_NO_THROW(jobs = store.allJobs()) << "round " << round;
        std::map<Uuid, State> onDisk;
        for (const OutboxJob& job : jobs) onDisk[job.id] = job.state;

        // Nothing the child saw written is lost: each job stands at its last logged step or at
        // the one after (written, then killed before it was logged).
        std::map<Uuid, State> logged;
        // The child may be killed before it even opened its log.
        std::istringstream lines(readFileIfExists(log).value_or(""));
        std::string idText, stateText;
        verifiedSteps = 0;
        while (lines >> idText >> stateText) {
            logged[*Uuid::parse(idText)] = *kOutboxJobStateRawValues.parse(stateText);
            ++verifiedSteps;
        }
        for (const auto& [id, state] : logged) {
            auto found = onDisk.find(id);
            ASSERT_NE(found, onDisk.end()) << "round " << round << ": job " << id.upperString() << " lost";
            int step = stepOf(found->second), expected = stepOf(state);
            ASSERT_TRUE(step == expected || step == expected + 1)
                << "round " << round << ": job " << id.upperString() << " logged "
                << kOutboxJobStateRawValues.raw(state) << ", on disk " << kOutboxJobStateRawValues.raw(found->second);
            if (found->second == State::delivered) {
                ASSERT_NO_THROW(store.deliveredResult(id));
            }
        }
    }
    EXPECT_GT(verifiedSteps, size_t{kills});

    // The jobs cut off mid-way are picked up as at a launch.
    OutboxStore store(root);
    ASSERT_NO_THROW(store.recoverInterruptedJobs());
    for (const OutboxJob& job : store.allJobs())
        EXPECT_TRUE(job.state == State::waitingForNetwork || job.state == State::actionRequired ||
                    job.state == State::delivered)
            << kOutboxJobStateRawValues.raw(job.state);
}
