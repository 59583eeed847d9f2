#pragma once
// A processor wired to real parts: an outbox on disk, the service client over HTTPS to the
// loopback test service, the chunker (real FFmpeg, or a scripted exporter), and the on-device
// adapters over the fake speech engine and language model. Time comes from a fake clock.

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/AtomicFile.h"
#include "outbox/OutboxStore.h"
#include "pipeline/PipelineClient.h"
#include "pipeline/PipelineIdentity.h"
#include "platform/audio/FileSizeSource.h"
#include "processing/chunker/AudioChunker.h"
#include "processing/ondevice/OnDeviceLanguageModelAdapter.h"
#include "processing/ondevice/OnDeviceSpeechAdapter.h"
#include "processing/processor/OutboxProcessor.h"
#include "support/audio/FakeAudioExporter.h"
#include "support/common/FakeClock.h"
#include "support/common/ReservedPort.h"
#include "support/common/TemporaryDirectory.h"
#include "support/ondevice/FakeLanguageModel.h"
#include "support/ondevice/FakeSpeechEngine.h"
#include "support/pipeline/NoSavedAccountIdentity.h"
#include "support/service/ProcessingTestService.h"
#include "support/service/TestService.h"

namespace orvane::testing {

// Inference tokens that change with every credential reset, as a new installation's would.
class RotatingIdentity final : public NoSavedAccountIdentity {
public:
    std::string inferenceServiceToken(const CancellationToken& = {}) override {
        std::lock_guard lock(mutex_);
        return "inference-token-" + std::to_string(generation_);
    }
    std::string savedServiceToken(const CancellationToken& = {}) override { return "saved-token"; }
    void invalidateServiceSessions() override {}
    void resetInstallationCredentials() override {
        std::lock_guard lock(mutex_);
        ++resets_;
        if (failResets_) throw std::runtime_error("keychain unavailable");
        ++generation_;
    }
    AccountDeletionReceipt deleteAccount() override { throw std::logic_error("not used"); }
    void resetAfterAccountDeletion() override {}
    void deleteAllContentKeys() override {}

    int resets() const {
        std::lock_guard lock(mutex_);
        return resets_;
    }
    void setFailResets(bool fail) {
        std::lock_guard lock(mutex_);
        failResets_ = fail;
    }

private:
    mutable std::mutex mutex_;
    int generation_ = 0;
    int resets_ = 0;
    bool failResets_ = false;
};

// The real HTTP session, switched by the test to a closed port (the network is unusable) or to
// a short time-out.
class SwitchableSession final : public HttpSession {
public:
    SwitchableSession(std::shared_ptr<HttpSession> inner, std::string liveBase)
        : inner_(std::move(inner)), liveBase_(std::move(liveBase)) {}

    HttpResponse send(const HttpRequest& request) override {
        HttpRequest copy = request;
        // No network: what the transport reports when there is no route to the service.
        if (offline.load() && copy.url.rfind(liveBase_, 0) == 0)
            throw HttpTransportError(HttpTransportError::Kind::offline, "no route to host");
        if (refusing.load() && copy.url.rfind(liveBase_, 0) == 0) {
            copy.url = closedBase_ + copy.url.substr(liveBase_.size());
        }
        if (auto timeout = timeoutMs.load(); timeout > 0) copy.timeout = std::chrono::milliseconds{timeout};
        return inner_->send(copy);
    }
    void cancelAll() override {
        ++cancelAllCalls;
        inner_->cancelAll();
    }

    std::atomic<bool> offline{false};
    // The service's host answers but nothing listens: the connection is refused.
    std::atomic<bool> refusing{false};
    std::atomic<int64_t> timeoutMs{0};
    std::atomic<int> cancelAllCalls{0};

private:
    std::shared_ptr<HttpSession> inner_;
    std::string liveBase_;
    // A port held for the harness where nothing listens: it refuses connections.
    ReservedPort closed_;
    std::string closedBase_ = "https://127.0.0.1:" + std::to_string(closed_.port()) + "/";
};

// Events as the handler saw them, in order.
class EventLog {
public:
    void operator()(const OutboxProcessorEvent& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::vector<OutboxProcessorEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // describe() of the events of one job, progress of model downloads left out when asked.
    std::vector<std::string> names(const Uuid& jobID) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& event : events_)
            if (event.jobID == jobID) out.push_back(describe(event));
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<OutboxProcessorEvent> events_;
};

struct QueuedJobOptions {
    OutboxJob::Retention retention = OutboxJob::Retention::notSaved;
    OutboxJob::RequestedOutput output = OutboxJob::RequestedOutput::clean;
    ProcessingPrivacy privacy = ProcessingPrivacy::automatic;
    std::string locale = "en_US";
    double durationSeconds = 5;
};

class ProcessorHarness {
    // What the test service answers to a reduction: its first half of words.
    static std::string firstHalfOfWords(const std::string& text) {
        std::istringstream words(text);
        std::vector<std::string> all;
        for (std::string word; words >> word;) all.push_back(word);
        std::string out;
        for (size_t i = 0; i < std::max<size_t>(1, all.size() / 2) && i < all.size(); ++i) {
            if (!out.empty()) out += ' ';
            out += all[i];
        }
        return out.empty() ? std::string("short") : out;
    }

public:
    // `exporter` null: the chunker exports with FFmpeg.
    explicit ProcessorHarness(std::shared_ptr<FakeAudioExporter> exporter = nullptr) : exporter_(std::move(exporter)) {
        identity = std::make_shared<RotatingIdentity>();
        processing.acceptToken(identity->inferenceServiceToken());
        // The scripted exporter writes placeholder bytes, and tests queue one recording as
        // several jobs.
        processing.setAudioChecks(false);
        processing.setTranscripts([](int64_t count, int64_t index) {
            return "chunk " + std::to_string(index) + " of " + std::to_string(count);
        });
        processing.setCleaner([](const std::string& raw) { return ProcessingTestService::CleanAnswer{raw, "none"}; });
        processing.setReducer(firstHalfOfWords);
        session = std::make_shared<SwitchableSession>(service.makeClientSession(), service.baseURL());
        store = std::make_shared<OutboxStore>(directory / "outbox", [](const std::filesystem::path&) {
            return int64_t{1} << 40;
        }, clock);
        client = std::make_shared<PipelineClient>(
            identity, PipelineClientSettings{*parseServiceURL(service.baseURL()), "1.0.0", directory / "support"}, session);
        chunker = exporter_ ? std::make_shared<AudioChunker>(exporter_, std::make_shared<FilesystemFileSizeSource>())
                            : std::make_shared<AudioChunker>();
        speechEngine = std::make_shared<FakeSpeechEngine>();
        speech = std::make_shared<OnDeviceSpeechAdapter>(speechEngine, clock);
        model = std::make_shared<FakeLanguageModel>();
        text = std::make_shared<OnDeviceLanguageModelAdapter>(model);
        processor = std::make_unique<OutboxProcessor>(store, client, chunker, speech, text, model, clock);
    }

    // The handlers run on the service's threads and use the harness.
    ~ProcessorHarness() { service.stop(); }
    ProcessorHarness(const ProcessorHarness&) = delete;
    ProcessorHarness& operator=(const ProcessorHarness&) = delete;

    // A recording queued as the recorder leaves it: a job waiting for the network with its
    // audio copied from `audio`.
    OutboxJob queue(const std::filesystem::path& audio, const QueuedJobOptions& options = {}) {
        PreparedRecording prepared = store->prepareRecording(options.retention, options.output, options.privacy,
                                                             options.locale, PipelineRoutingPolicy::builtIn());
        std::filesystem::copy_file(audio, prepared.audioURL, std::filesystem::copy_options::overwrite_existing);
        store->markWaitingForNetwork(prepared.job.id, options.durationSeconds, std::nullopt,
                                     OutboxJob::ProcessingReason::queued);
        return store->loadJob(prepared.job.id);
    }

    std::optional<Date> pass(bool isConnected = true, const CancellationToken& task = {}) {
        return processor->processPendingJobs(isConnected, [this](const OutboxProcessorEvent& e) { events(e); }, task);
    }

    // The bytes of a file, for byte-for-byte comparisons.
    static std::string bytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TemporaryDirectory directory;
    FakeClock clock;

    TestService service;
    ProcessingTestService processing{service, nullptr};
    std::shared_ptr<RotatingIdentity> identity;
    std::shared_ptr<SwitchableSession> session;
    std::shared_ptr<OutboxStore> store;
    std::shared_ptr<PipelineClient> client;

private:
    std::shared_ptr<FakeAudioExporter> exporter_;

public:
    std::shared_ptr<AudioChunker> chunker;
    std::shared_ptr<FakeSpeechEngine> speechEngine;
    std::shared_ptr<OnDeviceSpeechAdapter> speech;
    std::shared_ptr<FakeLanguageModel> model;
    std::shared_ptr<OnDeviceLanguageModelAdapter> text;
    std::unique_ptr<OutboxProcessor> processor;
    EventLog events;
};

}  // namespace orvane::testing
