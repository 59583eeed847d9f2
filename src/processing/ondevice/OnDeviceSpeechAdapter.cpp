/*
 * Drives the speech engine for three operations: telling whether a locale is ready, installing its
 * assets and transcribing a file. The last two begin with makeTranscriber, which resolves the
 * locale through the engine, and then check the asset status. Each also runs a helper thread in a
 * ScopedTask: one polls download progress, the other collects results while the calling thread
 * feeds audio to the analyser. The helpers borrow locals of the calling function, so declaration
 * order and joining before those locals go are what keep the references valid.
 */
#include "processing/ondevice/OnDeviceSpeechAdapter.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "common/UnicodeText.h"
#include "processing/ondevice/OnDeviceModelIdentifiers.h"

namespace orvane {

namespace {

// Runs `work` on its own thread and, on every way out of the scope, cancels it and waits for
// it, so nothing it touches outlives the call.
class ScopedTask {
public:
    // The new thread may run before this constructor returns. It reads source_, which is ready by
    // then because thread_ is declared last; keep that order. The captured `this` is also why the
    // class must not be copied.
    template <class Work>
    explicit ScopedTask(Work work) : thread_([this, work = std::move(work)] { work(source_.token()); }) {}
    ~ScopedTask() { end(); }
    ScopedTask(const ScopedTask&) = delete;
    ScopedTask& operator=(const ScopedTask&) = delete;

    // Cancelling `cancellation` cancels the task too.
    void cancelWith(const CancellationToken& cancellation) {
        // The callback holds its own copy of the source instead of `this`, so it does not reach
        // into a ScopedTask that has gone.
        cancelRegistration_ = cancellation.registerCallback([source = source_]() mutable { source.cancel(); });
    }

    // Does no harm after join(): the thread is then no longer joinable, so the destructor only
    // cancels a source that nobody is waiting on.
    void end() {
        source_.cancel();
        if (thread_.joinable()) thread_.join();
    }
    // Waits for the work to finish by itself.
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    CancellationSource source_;
    CancellationRegistration cancelRegistration_;  // the caller's token may outlive this task
    std::thread thread_;
};

}  // namespace

OnDeviceSpeechAdapter::OnDeviceSpeechAdapter(std::shared_ptr<SpeechEngine> engine, Clock& clock,
                                       MainThreadRunner runOnMainThread)
    : engine_(std::move(engine)), clock_(clock), runOnMainThread_(std::move(runOnMainThread)) {
    // The default argument is an empty std::function, and calling one throws
    // std::bad_function_call, so report() relies on this replacement.
    if (!runOnMainThread_) runOnMainThread_ = [](std::function<void()> work) { work(); };
}

LocalStageAvailability OnDeviceSpeechAdapter::availability(std::string_view localeIdentifier) const noexcept {
    try {
        if (!engine_->isTranscriberAvailable()) return LocalStageAvailability::unavailable();
        const std::optional<std::string> supported = engine_->supportedLocale(localeIdentifier);
        if (!supported) return LocalStageAvailability::unavailable();
        const LocaleTranscriber transcriber(*supported, TranscriberPreset::transcription);
        switch (engine_->assetStatus(transcriber)) {
            case SpeechAssetStatus::installed:
                // The identifier carries the engine's own locale, not the caller's spelling, just
                // as transcribe() does when the engine names one.
                return LocalStageAvailability::available(speechModelIdentifier(*supported));
            case SpeechAssetStatus::supported:
            case SpeechAssetStatus::downloading:
                return LocalStageAvailability::assetRequired();
            case SpeechAssetStatus::unsupported:
                break;
        }
    } catch (...) {
        // An engine that cannot even answer cannot transcribe.
    }
    return LocalStageAvailability::unavailable();
}

std::unique_ptr<LocaleTranscriber> OnDeviceSpeechAdapter::makeTranscriber(std::string_view localeIdentifier) const {
    if (!engine_->isTranscriberAvailable()) throw OnDevicePipelineError::modelUnavailable();
    const std::optional<std::string> supported = engine_->supportedLocale(localeIdentifier);
    if (!supported) throw OnDevicePipelineError::modelUnavailable();
    return std::make_unique<LocaleTranscriber>(*supported, TranscriberPreset::transcription);
}

void OnDeviceSpeechAdapter::report(const ProgressHandler& progress, double fraction) const {
    if (!progress) return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Handler and fraction are captured by value because the runner may run this after report()
    // has returned.
    runOnMainThread_([progress, fraction] { progress(fraction); });
}

void OnDeviceSpeechAdapter::prepareAssets(std::string_view localeIdentifier, const ProgressHandler& progress,
                                       const CancellationToken& cancellation) {
    const std::unique_ptr<LocaleTranscriber> transcriber = makeTranscriber(localeIdentifier);
    const SpeechAssetStatus status = engine_->assetStatus(*transcriber);
    if (status == SpeechAssetStatus::unsupported) throw OnDevicePipelineError::modelUnavailable();
    if (status == SpeechAssetStatus::installed) {
        report(progress, 1.0);
        return;
    }

    // With no request there is nothing to download, and the status check after this block decides
    // the outcome.
    if (std::unique_ptr<SpeechAssetInstallationRequest> request = engine_->assetInstallationRequest(*transcriber)) {
        const SpeechInstallationProgress& installation = request->progress();
        // The poller reports at once, then after every period, until the download is over.
        ScopedTask poller([&](const CancellationToken& stop) {
            // An exception leaving a thread's function would end the whole process through
            // std::terminate, so none may pass this block.
            try {
                while (!stop.isCancelled() && !installation.isFinished()) {
                    report(progress, installation.fractionCompleted());
                    clock_.sleepFor(kProgressInterval, stop);
                }
            } catch (...) {
                // Interrupted sleep, or a report that failed: polling simply ends.
            }
        });
        request->downloadAndInstall(cancellation);  // the poller ends with the scope either way
    }

    // Asks again instead of trusting that the download returned; this also covers the case where
    // the engine offered no request.
    if (engine_->assetStatus(*transcriber) != SpeechAssetStatus::installed)
        throw OnDevicePipelineError::modelUnavailable();
    // The poller was joined when the block above ended, so each of its reports reached the runner
    // before this one.
    report(progress, 1.0);
}

std::string OnDeviceSpeechAdapter::collectFinalText(LocaleTranscriber& transcriber,
                                                 const CancellationToken& cancellation) {
    std::string text;
    // Runs until the stream gives no further result. Final texts are appended with no separator,
    // so "Hello " and "world" give "Hello world" and any spacing must come from the results
    // themselves.
    while (std::optional<SpeechTranscriptionResult> result = transcriber.results().next(cancellation))
        if (result->isFinal) text += result->text;
    return text;
}

LocalSpeechTranscription OnDeviceSpeechAdapter::transcribe(const std::filesystem::path& audioFile,
                                                        std::string_view localeIdentifier,
                                                        const CancellationToken& cancellation) {
    const std::unique_ptr<LocaleTranscriber> transcriber = makeTranscriber(localeIdentifier);
    if (engine_->assetStatus(*transcriber) != SpeechAssetStatus::installed)
        throw OnDevicePipelineError::assetsNotInstalled();

    const std::unique_ptr<SpeechAudioInput> input = engine_->openAudioFile(audioFile);
    const std::unique_ptr<SpeechAudioAnalysis> analyzer = engine_->makeAnalyzer(*transcriber);

    // Written by the collector thread and read here only after join(), which makes the writes
    // visible without a lock. Both are declared before the collector, so they outlive it when an
    // exception unwinds.
    std::optional<std::string> collected;
    std::exception_ptr collectionError;
    // Declared after the analyser, so it is ended before the analyser goes.
    ScopedTask collector([&](const CancellationToken& stop) {
        try {
            collected = collectFinalText(*transcriber, stop);
        } catch (...) {
            collectionError = std::current_exception();
        }
    });
    collector.cancelWith(cancellation);

    try {
        const std::optional<double> lastSample = analyzer->analyzeSequence(*input, cancellation);
        if (!lastSample) {
            analyzer->cancelAndFinish();
            throw OnDevicePipelineError::emptyAudio();
        }
        analyzer->finalizeAndFinish(*lastSample);
        // Waits without cancelling, so results still arriving after finalizeAndFinish are
        // collected; end() here could cut the transcript short.
        collector.join();
        // Brings a failure from the collector thread to the caller. Without it, a broken result
        // stream would look like an empty transcript.
        if (collectionError) std::rethrow_exception(collectionError);
    } catch (const OnDevicePipelineError&) {
        // The emptyAudio branch has already called cancelAndFinish, so its error passes through
        // here without a second call.
        throw;
    } catch (...) {
        // The analyser is stopped first; the collector is cancelled and joined afterwards, as the
        // exception leaves the function.
        analyzer->cancelAndFinish();
        throw;
    }

    std::string text = trimWhitespaceAndNewlines(collected.value_or(std::string()));
    if (text.empty()) {
        analyzer->cancelAndFinish();
        throw OnDevicePipelineError::emptyResult();
    }
    // The locale is looked up again only for the identifier. If the engine no longer names one,
    // the caller's text is used and the finished transcript is kept.
    const std::optional<std::string> supported = engine_->supportedLocale(localeIdentifier);
    return {std::move(text), speechModelIdentifier(supported ? *supported : std::string(localeIdentifier))};
}

}  // namespace orvane
