#pragma once
// The on-device speech recogniser as the speech adapter sees it: whether it runs on this
// device, which supported locale stands for a requested one, the state of its assets and
// their installation, and an analyser that reads an audio file into a transcriber's results.
//
// Engines are shared by every caller at once: each operation must be safe to call from any
// thread. One transcriber and one analyser serve one transcription.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/Cancellation.h"
#include "platform/speech/SpeechResultStream.h"

namespace orvane {

enum class SpeechAssetStatus { unsupported, supported, downloading, installed };

enum class TranscriberPreset { transcription };

// Transcribes speech of one supported locale; its results arrive on `results()` while an
// analyser works on it.
class LocaleTranscriber {
public:
    LocaleTranscriber(std::string localeIdentifier, TranscriberPreset preset)
        : localeIdentifier_(std::move(localeIdentifier)), preset_(preset) {}

    const std::string& localeIdentifier() const noexcept { return localeIdentifier_; }
    TranscriberPreset preset() const noexcept { return preset_; }
    SpeechResultStream& results() noexcept { return results_; }

private:
    std::string localeIdentifier_;
    TranscriberPreset preset_;
    SpeechResultStream results_;
};

// Progress of an asset installation, readable from any thread.
class SpeechInstallationProgress {
public:
    virtual ~SpeechInstallationProgress() = default;
    // Between 0 and 1.
    virtual double fractionCompleted() const = 0;
    virtual bool isFinished() const = 0;
};

// Downloads and installs the assets a transcriber needs.
class SpeechAssetInstallationRequest {
public:
    virtual ~SpeechAssetInstallationRequest() = default;
    virtual const SpeechInstallationProgress& progress() const = 0;
    // Blocks until the assets are installed; throws the engine's error on failure and
    // CancellationError when `cancellation` fires first.
    virtual void downloadAndInstall(const CancellationToken& cancellation) = 0;
};

// An audio file opened for analysis: mono samples at the rate the engine asked for.
class SpeechAudioInput {
public:
    virtual ~SpeechAudioInput() = default;
    virtual int sampleRate() const = 0;
    // Fills `buffer` from the start; returns how many samples it wrote, 0 at the end.
    virtual size_t read(std::span<int16_t> buffer) = 0;
};

// Runs one transcriber over audio. finalizeAndFinish or cancelAndFinish ends the analysis and
// the transcriber's result stream; once it has ended, both do nothing.
class SpeechAudioAnalysis {
public:
    virtual ~SpeechAudioAnalysis() = default;
    // Reads the whole input; returns the time of the last sample read in seconds, or nullopt
    // when the input held no samples. Throws the engine's error, or CancellationError.
    virtual std::optional<double> analyzeSequence(SpeechAudioInput& input, const CancellationToken& cancellation) = 0;
    // Delivers the final results up to `lastSampleSeconds` and ends the analysis.
    virtual void finalizeAndFinish(double lastSampleSeconds) = 0;
    // Ends the analysis at once, dropping whatever is pending.
    virtual void cancelAndFinish() noexcept = 0;
};

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    virtual bool isTranscriberAvailable() const = 0;
    // The supported locale that the engine treats as equivalent to `localeIdentifier`.
    virtual std::optional<std::string> supportedLocale(std::string_view localeIdentifier) const = 0;
    virtual SpeechAssetStatus assetStatus(const LocaleTranscriber& transcriber) const = 0;
    // A request that installs the transcriber's assets, or nullptr when the engine offers none.
    virtual std::unique_ptr<SpeechAssetInstallationRequest> assetInstallationRequest(
        const LocaleTranscriber& transcriber) = 0;
    // Throws when the file cannot be opened as audio.
    virtual std::unique_ptr<SpeechAudioInput> openAudioFile(const std::filesystem::path& path) = 0;
    // The analyser delivers its results to `transcriber`, which must outlive it.
    virtual std::unique_ptr<SpeechAudioAnalysis> makeAnalyzer(LocaleTranscriber& transcriber) = 0;
};

}  // namespace orvane
