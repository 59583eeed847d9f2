#pragma once
// The production speech engine: pocketsphinx with the US English model that Debian packages.
// Every English locale maps to that model; other languages are unsupported. The model comes
// with its package, so its assets are installed exactly when its files are present, and no
// installation request is ever offered.

#include <filesystem>

#include "platform/speech/SpeechEngine.h"

namespace orvane {

class PocketsphinxSpeechEngine final : public SpeechEngine {
public:
    // The locale the model recognises.
    static constexpr std::string_view kModelLocale = "en_US";
    // Where the pocketsphinx-en-us package installs the model.
    static std::filesystem::path defaultModelDirectory();

    explicit PocketsphinxSpeechEngine(std::filesystem::path modelDirectory = defaultModelDirectory());

    bool isTranscriberAvailable() const override;
    std::optional<std::string> supportedLocale(std::string_view localeIdentifier) const override;
    SpeechAssetStatus assetStatus(const LocaleTranscriber& transcriber) const override;
    std::unique_ptr<SpeechAssetInstallationRequest> assetInstallationRequest(const LocaleTranscriber& transcriber) override;
    std::unique_ptr<SpeechAudioInput> openAudioFile(const std::filesystem::path& path) override;
    // Throws SpeechEngineError when the model cannot be loaded.
    std::unique_ptr<SpeechAudioAnalysis> makeAnalyzer(LocaleTranscriber& transcriber) override;

private:
    std::filesystem::path modelDirectory_;
};

}  // namespace orvane
