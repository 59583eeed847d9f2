#pragma once
// A speech engine that plays a script: availability, supported locales, a sequence of asset
// statuses, an installation whose progress and end the test controls, an audio file of a
// given number of samples, and the results and errors of each analysis. It records what the
// adapter asked of it.

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech/SpeechEngine.h"

namespace orvane::testing {

class FakeSpeechEngine final : public SpeechEngine {
public:
    static constexpr int kSampleRate = 16000;

    // --- script ---
    void setTranscriberAvailable(bool available);
    // `requested` maps to `supported`; locales never mapped have no supported equivalent.
    void mapLocale(const std::string& requested, std::optional<std::string> supported);
    // Each assetStatus call takes the next status; the last one repeats.
    void setAssetStatuses(std::vector<SpeechAssetStatus> statuses);
    // Whether assetInstallationRequest offers a request (default true), or throws.
    void setOffersInstallation(bool offers);
    void setInstallationRequestError(std::exception_ptr error);
    // While held, downloadAndInstall blocks until finishDownload() or cancellation.
    void holdDownload();
    void setDownloadFraction(double fraction);
    void finishDownload(std::exception_ptr error = nullptr);
    // Real time, up to a few seconds: false when no download started.
    bool waitForDownloadToStart();
    // Audio: how many samples the file holds, or the error opening it throws.
    void setAudioSamples(size_t samples);
    void setOpenError(std::exception_ptr error);
    // Results yielded while the audio is read, and where analysis or its end fails.
    void setResults(std::vector<SpeechTranscriptionResult> results);
    void setAnalyzeError(std::exception_ptr error);
    void setFinalizeError(std::exception_ptr error);
    // The result stream fails with this after the results.
    void setStreamError(std::exception_ptr error);

    // --- record ---
    int assetStatusCalls() const;
    int installationRequests() const;
    int downloads() const;
    std::vector<std::string> transcriberLocales() const;
    std::vector<std::filesystem::path> openedFiles() const;
    // "analyze", "finalize@<seconds>", "cancel", in order.
    std::vector<std::string> analyzerEvents() const;
    int samplesRead() const;

    // --- SpeechEngine ---
    bool isTranscriberAvailable() const override;
    std::optional<std::string> supportedLocale(std::string_view localeIdentifier) const override;
    SpeechAssetStatus assetStatus(const LocaleTranscriber& transcriber) const override;
    std::unique_ptr<SpeechAssetInstallationRequest> assetInstallationRequest(const LocaleTranscriber& transcriber) override;
    std::unique_ptr<SpeechAudioInput> openAudioFile(const std::filesystem::path& path) override;
    std::unique_ptr<SpeechAudioAnalysis> makeAnalyzer(LocaleTranscriber& transcriber) override;

private:
    friend class FakeInstallation;
    friend class FakeAnalyzer;
    friend class FakeAudioInput;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool transcriberAvailable_ = true;
    std::map<std::string, std::optional<std::string>> locales_;
    std::vector<SpeechAssetStatus> statuses_{SpeechAssetStatus::installed};
    mutable size_t statusIndex_ = 0;
    bool offersInstallation_ = true;
    std::exception_ptr installationRequestError_;
    bool downloadHeld_ = false;
    bool downloadReleased_ = false;
    bool downloadStarted_ = false;
    bool downloadFinished_ = false;
    double downloadFraction_ = 0;
    std::exception_ptr downloadError_;
    size_t audioSamples_ = kSampleRate;
    std::exception_ptr openError_;
    std::vector<SpeechTranscriptionResult> results_;
    std::exception_ptr analyzeError_, finalizeError_, streamError_;

    mutable int assetStatusCalls_ = 0;
    int installationRequests_ = 0;
    int downloads_ = 0;
    mutable std::vector<std::string> transcriberLocales_;
    std::vector<std::filesystem::path> openedFiles_;
    std::vector<std::string> analyzerEvents_;
    int samplesRead_ = 0;
};

}  // namespace orvane::testing
