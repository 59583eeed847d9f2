/*
 * Simulates speech asset installation, audio input and transcription from settings made by a test,
 * and records the calls it receives. The engine hands out helper objects that refer back to it and
 * share its mutex and state, so it must outlive them. For a transcription, analyzeSequence drains
 * an opened input and yields the configured results into the transcriber's stream, which
 * finalizeAndFinish or cancelAndFinish then ends. An installation request's downloadAndInstall can
 * be held until finishDownload releases it.
 */
#include "support/ondevice/FakeSpeechEngine.h"

#include <algorithm>
#include <array>
#include <sstream>

namespace orvane::testing {

// Serves as both the request and its progress. The download state lives in the engine, so a test
// can change it while a download waits, and a later request sees what an earlier one left.
class FakeInstallation final : public SpeechAssetInstallationRequest, public SpeechInstallationProgress {
public:
    explicit FakeInstallation(FakeSpeechEngine& engine) : engine_(engine) {}

    const SpeechInstallationProgress& progress() const override { return *this; }

    double fractionCompleted() const override {
        std::lock_guard lock(engine_.mutex_);
        return engine_.downloadFraction_;
    }

    bool isFinished() const override {
        std::lock_guard lock(engine_.mutex_);
        return engine_.downloadFinished_;
    }

    void downloadAndInstall(const CancellationToken& cancellation) override {
        std::unique_lock lock(engine_.mutex_);
        ++engine_.downloads_;
        engine_.downloadStarted_ = true;
        engine_.changed_.notify_all();
        // Waiting releases the mutex, which lets finishDownload and the progress readers in. The
        // one-millisecond limit makes the loop look at the token again, since a cancellation does
        // not notify changed_.
        while (engine_.downloadHeld_ && !engine_.downloadReleased_ && !cancellation.isCancelled())
            engine_.changed_.wait_for(lock, std::chrono::milliseconds{1});
        // Still unreleased here means the loop ended through cancellation. If release and
        // cancellation coincide, the release wins; a download that is not held never looks at the
        // token.
        if (engine_.downloadHeld_ && !engine_.downloadReleased_) throw CancellationError();
        // Set before the error is thrown, so a failed download also reports itself finished.
        engine_.downloadFinished_ = true;
        if (engine_.downloadError_) std::rethrow_exception(engine_.downloadError_);
    }

private:
    FakeSpeechEngine& engine_;
};

class FakeAudioInput final : public SpeechAudioInput {
public:
    FakeAudioInput(FakeSpeechEngine& engine, size_t samples) : engine_(engine), remaining_(samples) {}
    int sampleRate() const override { return FakeSpeechEngine::kSampleRate; }
    // Delivers silence until the sample count is used up, then returns 0. With 2500 samples and a
    // buffer of 1000, the reads return 1000, 1000, 500 and 0.
    size_t read(std::span<int16_t> buffer) override {
        const size_t count = std::min(buffer.size(), remaining_);
        std::fill_n(buffer.begin(), count, int16_t{0});
        remaining_ -= count;
        std::lock_guard lock(engine_.mutex_);
        engine_.samplesRead_ += static_cast<int>(count);
        return count;
    }

private:
    FakeSpeechEngine& engine_;
    size_t remaining_;
};

class FakeAnalyzer final : public SpeechAudioAnalysis {
public:
    FakeAnalyzer(FakeSpeechEngine& engine, LocaleTranscriber& transcriber) : engine_(engine), transcriber_(transcriber) {}
    // Ends the result stream when neither finalizeAndFinish nor cancelAndFinish got that far, for
    // example after analyzeSequence threw.
    ~FakeAnalyzer() override {
        if (!finished_) transcriber_.results().finish();
    }

    std::optional<double> analyzeSequence(SpeechAudioInput& input, const CancellationToken& cancellation) override {
        std::vector<SpeechTranscriptionResult> results;
        std::exception_ptr error;
        {
            // Copies the settings and lets go of the mutex before the read loop, because
            // FakeAudioInput::read locks it for each block.
            std::lock_guard lock(engine_.mutex_);
            engine_.analyzerEvents_.push_back("analyze");
            results = engine_.results_;
            error = engine_.analyzeError_;
        }
        std::array<int16_t, 1000> block{};
        size_t samples = 0;
        while (size_t count = input.read(block)) {
            cancellation.throwIfCancelled();
            samples += count;
        }
        // Results go out only after the whole input is read, and before any configured error is
        // thrown, so a test can have partial results followed by a failure.
        for (auto& result : results) transcriber_.results().yield(result);
        if (error) std::rethrow_exception(error);
        if (samples == 0) return std::nullopt;
        // The duration in seconds; the cast avoids integer division, so half of kSampleRate
        // samples gives 0.5 instead of 0.
        return static_cast<double>(samples) / input.sampleRate();
    }

    void finalizeAndFinish(double lastSampleSeconds) override {
        std::exception_ptr error, streamError;
        {
            std::lock_guard lock(engine_.mutex_);
            std::ostringstream event;
            event << "finalize@" << lastSampleSeconds;
            engine_.analyzerEvents_.push_back(event.str());
            error = engine_.finalizeError_;
            streamError = engine_.streamError_;
        }
        // Thrown before finished_ is set, so the stream stays open for cancelAndFinish or the
        // destructor to end.
        if (error) std::rethrow_exception(error);
        finished_ = true;
        // A stream error reaches only the reader of the results; this call itself returns
        // normally.
        if (streamError) transcriber_.results().fail(streamError);
        else transcriber_.results().finish();
    }

    void cancelAndFinish() noexcept override {
        {
            std::lock_guard lock(engine_.mutex_);
            engine_.analyzerEvents_.push_back("cancel");
        }
        finished_ = true;
        transcriber_.results().finish();
    }

private:
    FakeSpeechEngine& engine_;
    LocaleTranscriber& transcriber_;
    bool finished_ = false;
};

void FakeSpeechEngine::setTranscriberAvailable(bool available) {
    std::lock_guard lock(mutex_);
    transcriberAvailable_ = available;
}

void FakeSpeechEngine::mapLocale(const std::string& requested, std::optional<std::string> supported) {
    std::lock_guard lock(mutex_);
    locales_[requested] = std::move(supported);
}

void FakeSpeechEngine::setAssetStatuses(std::vector<SpeechAssetStatus> statuses) {
    std::lock_guard lock(mutex_);
    statuses_ = std::move(statuses);
    statusIndex_ = 0;
}

void FakeSpeechEngine::setOffersInstallation(bool offers) {
    std::lock_guard lock(mutex_);
    offersInstallation_ = offers;
}

void FakeSpeechEngine::setInstallationRequestError(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    installationRequestError_ = std::move(error);
}

void FakeSpeechEngine::holdDownload() {
    std::lock_guard lock(mutex_);
    downloadHeld_ = true;
}

void FakeSpeechEngine::setDownloadFraction(double fraction) {
    std::lock_guard lock(mutex_);
    downloadFraction_ = fraction;
}

// A null error means success. Error and release are set under one lock, so a waking download sees
// both. Calling this before the download starts lets a held one pass straight through.
void FakeSpeechEngine::finishDownload(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        downloadError_ = std::move(error);
        downloadReleased_ = true;
    }
    changed_.notify_all();
}

bool FakeSpeechEngine::waitForDownloadToStart() {
    std::unique_lock lock(mutex_);
    // The flag stays set, so a download that started before this call counts too. Returns false
    // after ten seconds without one.
    return changed_.wait_for(lock, std::chrono::seconds{10}, [&] { return downloadStarted_; });
}

void FakeSpeechEngine::setAudioSamples(size_t samples) {
    std::lock_guard lock(mutex_);
    audioSamples_ = samples;
}

void FakeSpeechEngine::setOpenError(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    openError_ = std::move(error);
}

void FakeSpeechEngine::setResults(std::vector<SpeechTranscriptionResult> results) {
    std::lock_guard lock(mutex_);
    results_ = std::move(results);
}

void FakeSpeechEngine::setAnalyzeError(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    analyzeError_ = std::move(error);
}

void FakeSpeechEngine::setFinalizeError(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    finalizeError_ = std::move(error);
}

void FakeSpeechEngine::setStreamError(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    streamError_ = std::move(error);
}

int FakeSpeechEngine::assetStatusCalls() const {
    std::lock_guard lock(mutex_);
    return assetStatusCalls_;
}

int FakeSpeechEngine::installationRequests() const {
    std::lock_guard lock(mutex_);
    return installationRequests_;
}

int FakeSpeechEngine::downloads() const {
    std::lock_guard lock(mutex_);
    return downloads_;
}

std::vector<std::string> FakeSpeechEngine::transcriberLocales() const {
    std::lock_guard lock(mutex_);
    return transcriberLocales_;
}

std::vector<std::filesystem::path> FakeSpeechEngine::openedFiles() const {
    std::lock_guard lock(mutex_);
    return openedFiles_;
}

std::vector<std::string> FakeSpeechEngine::analyzerEvents() const {
    std::lock_guard lock(mutex_);
    return analyzerEvents_;
}

int FakeSpeechEngine::samplesRead() const {
    std::lock_guard lock(mutex_);
    return samplesRead_;
}

bool FakeSpeechEngine::isTranscriberAvailable() const {
    std::lock_guard lock(mutex_);
    return transcriberAvailable_;
}

std::optional<std::string> FakeSpeechEngine::supportedLocale(std::string_view localeIdentifier) const {
    std::lock_guard lock(mutex_);
    auto found = locales_.find(std::string(localeIdentifier));
    if (found == locales_.end()) return std::nullopt;
    // A locale mapped to nullopt gives the same answer as one that was never mapped.
    return found->second;
}

SpeechAssetStatus FakeSpeechEngine::assetStatus(const LocaleTranscriber& transcriber) const {
    std::lock_guard lock(mutex_);
    ++assetStatusCalls_;
    transcriberLocales_.push_back(transcriber.localeIdentifier());
    // Plays the statuses in order and then repeats the last: with two set, calls one to three use
    // index 0, 1 and 1. An empty list makes at() throw std::out_of_range.
    const SpeechAssetStatus status = statuses_.at(std::min(statusIndex_, statuses_.size() - 1));
    ++statusIndex_;
    return status;
}

std::unique_ptr<SpeechAssetInstallationRequest> FakeSpeechEngine::assetInstallationRequest(const LocaleTranscriber&) {
    std::lock_guard lock(mutex_);
    ++installationRequests_;
    // The request is already counted, and a configured error takes precedence over offering no
    // installation.
    if (installationRequestError_) std::rethrow_exception(installationRequestError_);
    if (!offersInstallation_) return nullptr;
    return std::make_unique<FakeInstallation>(*this);
}

std::unique_ptr<SpeechAudioInput> FakeSpeechEngine::openAudioFile(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    openedFiles_.push_back(path);
    if (openError_) std::rethrow_exception(openError_);
    // The path is only recorded, never opened on disk. The sample count is fixed here, so a later
    // setAudioSamples affects just the inputs opened after it.
    return std::make_unique<FakeAudioInput>(*this, audioSamples_);
}

std::unique_ptr<SpeechAudioAnalysis> FakeSpeechEngine::makeAnalyzer(LocaleTranscriber& transcriber) {
    // The analyzer keeps a reference to the transcriber and may end its stream on destruction, so
    // the transcriber must outlive it.
    return std::make_unique<FakeAnalyzer>(*this, transcriber);
}

}  // namespace orvane::testing
