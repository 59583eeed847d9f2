#pragma once
// Turns a recording into a raw transcript on this computer through the speech engine: whether
// a locale can be transcribed now, installing the engine's assets with progress, and
// transcription itself. The adapter keeps no state between calls; every operation asks the
// engine afresh, so calls from several threads are safe when the engine's are.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/Cancellation.h"
#include "common/Clock.h"
#include "pipeline/routing/PipelineRoutingDecision.h"
#include "platform/speech/SpeechEngine.h"
#include "processing/ondevice/OnDevicePipelineError.h"

namespace orvane {

struct LocalSpeechTranscription {
    // Without leading or trailing whitespace; never empty.
    std::string text;
    std::string modelIdentifier;

    friend bool operator==(const LocalSpeechTranscription&, const LocalSpeechTranscription&) = default;
};

class OnDeviceSpeechAdapter {
public:
    using ProgressHandler = std::function<void(double fraction)>;
    // Runs a function on the main thread (the owner of the progress handler's state).
    using MainThreadRunner = std::function<void(std::function<void()>)>;

    // The period of progress reports during an asset installation.
    static constexpr std::chrono::milliseconds kProgressInterval{150};

    // `runOnMainThread` defaults to running in place, for callers without a main thread.
    OnDeviceSpeechAdapter(std::shared_ptr<SpeechEngine> engine, Clock& clock, MainThreadRunner runOnMainThread = {});

    // available(snapshot) with the model identifier, assetRequired or unavailable; never throws.
    LocalStageAvailability availability(std::string_view localeIdentifier) const noexcept;

    // Installs the locale's assets when needed. `progress` receives fractions between 0 and 1
    // on the main thread: the first at once, then one every 0.15 s while a download runs, and
    // 1.0 once the assets are installed. Throws OnDevicePipelineError::modelUnavailable,
    // the engine's errors unchanged, or CancellationError.
    void prepareAssets(std::string_view localeIdentifier, const ProgressHandler& progress,
                       const CancellationToken& cancellation = {});

    // The trimmed transcript of the file and the model identifier. Never downloads assets.
    // Throws OnDevicePipelineError (assetsNotInstalled, emptyAudio, emptyResult,
    // modelUnavailable), the engine's errors unchanged, or CancellationError.
    LocalSpeechTranscription transcribe(const std::filesystem::path& audioFile, std::string_view localeIdentifier,
                                        const CancellationToken& cancellation = {});

    // A transcriber for the engine's supported locale equivalent to the given one. Throws
    // OnDevicePipelineError::modelUnavailable.
    std::unique_ptr<LocaleTranscriber> makeTranscriber(std::string_view localeIdentifier) const;

    // The text of the final results in order; volatile results are skipped. Throws what the
    // stream throws, and CancellationError when `cancellation` fires first.
    static std::string collectFinalText(LocaleTranscriber& transcriber, const CancellationToken& cancellation = {});

private:
    void report(const ProgressHandler& progress, double fraction) const;

    std::shared_ptr<SpeechEngine> engine_;
    Clock& clock_;
    MainThreadRunner runOnMainThread_;
};

}  // namespace orvane
