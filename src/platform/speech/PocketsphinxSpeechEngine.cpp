/*
 * Feeds 16 kHz mono audio block by block to a pocketsphinx decoder and passes what it hears to the
 * transcriber's result stream. While speech lasts, each changed partial text is yielded as
 * volatile; a pause closes the utterance, yields its words as final and opens the next. The engine
 * keeps just the model directory, and each analyser loads its own decoder from it. analyzeSequence
 * leaves the last utterance open, so finalizeAndFinish has to follow for its words to be
 * delivered.
 */
#include "platform/speech/PocketsphinxSpeechEngine.h"

#include <sphinxbase/err.h>
#include <pocketsphinx.h>

#include <array>
#include <mutex>
#include <string>
#include <unicode/locid.h>
#include <vector>

#include "platform/speech/FfmpegSpeechAudioReader.h"
#include "platform/speech/SpeechEngineError.h"

namespace orvane {

namespace {

constexpr int kSampleRate = 16000;
// 4096 samples are 0.256 s at 16 kHz: cancellation is checked, and a partial result can appear,
// once per block.
constexpr size_t kBlockSamples = 4096;

struct ModelFiles {
    std::filesystem::path acousticModel, languageModel, dictionary;
};

ModelFiles modelFiles(const std::filesystem::path& directory) {
    return {directory / "en-us", directory / "en-us.lm.bin", directory / "cmudict-en-us.dict"};
}

bool modelIsPresent(const std::filesystem::path& directory) {
    const ModelFiles files = modelFiles(directory);
    // With an error code, a path that cannot be examined counts as absent instead of throwing.
    std::error_code error;
    for (const char* name : {"mdef", "means", "variances", "transition_matrices", "feat.params", "noisedict"})
        if (!std::filesystem::is_regular_file(files.acousticModel / name, error)) return false;
    return std::filesystem::is_regular_file(files.languageModel, error) &&
           std::filesystem::is_regular_file(files.dictionary, error);
}

// The decoder writes its progress to stderr unless told otherwise; this application writes no log.
void silenceDecoderLog() {
    // Analysers may be made on several threads at once; one makes the call and the others wait for
    // it.
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

bool isEnglish(std::string_view localeIdentifier) {
    // c_str() below would end at an embedded NUL, so "en" followed by a NUL and other text would
    // pass as "en".
    if (localeIdentifier.find('\0') != std::string_view::npos) return false;
    const std::string identifier(localeIdentifier);
    icu::Locale locale(identifier.c_str());
    return !locale.isBogus() && std::string_view(locale.getLanguage()) == "en";
}

// Words of a hypothesis, without the decoder's filler and pronunciation-variant marks.
std::string cleanHypothesis(const char* hypothesis) {
    if (!hypothesis) return {};
    std::string text, word;
    auto flush = [&] {
        if (word.empty()) return;
        // Judged before the variant mark is cut: "<sil> read(2) this" gives "read this".
        const bool filler = word.front() == '<' || word.front() == '[' || word.front() == '+';
        if (auto variant = word.find('('); variant != std::string::npos && variant > 0) word.erase(variant);
        if (!filler && !word.empty()) {
            if (!text.empty()) text += ' ';
            text += word;
        }
        word.clear();
    };
    for (const char* c = hypothesis; *c; ++c) {
        if (*c == ' ') flush();
        else word += *c;
    }
    // The last word has no space after it to trigger the flush.
    flush();
    return text;
}

class PocketsphinxAnalyzer final : public SpeechAudioAnalysis {
public:
    PocketsphinxAnalyzer(const std::filesystem::path& modelDirectory, LocaleTranscriber& transcriber)
        : transcriber_(transcriber) {
        silenceDecoderLog();
        const ModelFiles files = modelFiles(modelDirectory);
        config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files.acousticModel.c_str(), "-lm",
                              files.languageModel.c_str(), "-dict", files.dictionary.c_str(), nullptr);
        if (!config_) throw SpeechEngineError("Cannot configure the speech recogniser");
        decoder_ = ps_init(config_);
        if (!decoder_) {
            // The destructor does not run when the constructor throws, so the configuration is
            // released here.
            cmd_ln_free_r(config_);
            throw SpeechEngineError("Cannot load the speech model");
        }
    }

    ~PocketsphinxAnalyzer() override {
        // An analysis abandoned without either finishing call, for instance after an exception,
        // still ends the result stream.
        if (!finished_) transcriber_.results().finish();
        ps_free(decoder_);
        cmd_ln_free_r(config_);
    }

    std::optional<double> analyzeSequence(SpeechAudioInput& input, const CancellationToken& cancellation) override {
        if (input.sampleRate() != kSampleRate) throw SpeechEngineError("Audio must be read at 16 kHz");
        std::array<int16_t, kBlockSamples> block{};
        int64_t samples = 0;
        startUtterance();
        for (;;) {
            cancellation.throwIfCancelled();
            const size_t count = input.read(block);
            if (count == 0) break;
            samples += static_cast<int64_t>(count);
            // The two FALSE flags mean: search now, and treat the block as a piece of a longer
            // utterance.
            if (ps_process_raw(decoder_, block.data(), count, FALSE, FALSE) < 0)
                throw SpeechEngineError("Speech recognition failed");
            const bool inSpeech = ps_get_in_speech(decoder_) != 0;
            if (inSpeech) {
                heardSpeech_ = true;
                const std::string partial = cleanHypothesis(ps_get_hyp(decoder_, nullptr));
                // Hypotheses often stay the same from block to block; repeats are not sent.
                if (!partial.empty() && partial != lastVolatile_) {
                    lastVolatile_ = partial;
                    transcriber_.results().yield({partial, false});
                }
            } else if (heardSpeech_) {
                // A pause after speech closes the utterance: its words are final.
                endUtterance();
                startUtterance();
            }
        }
        if (samples == 0) return std::nullopt;
        // 40000 samples give 2.5 s.
        return static_cast<double>(samples) / kSampleRate;
    }

    // The time is ignored: all audio read so far is finalised. If endUtterance throws, finished_
    // is still false, so cancelAndFinish or the destructor ends the stream.
    void finalizeAndFinish(double) override {
        if (finished_) return;
        if (inUtterance_) endUtterance();
        finished_ = true;
        transcriber_.results().finish();
    }

    void cancelAndFinish() noexcept override {
        if (finished_) return;
        finished_ = true;
        transcriber_.results().finish();
    }

private:
    void startUtterance() {
        if (ps_start_utt(decoder_) < 0) throw SpeechEngineError("Speech recognition failed to start");
        inUtterance_ = true;
        // Cleared so that silence before the first word does not close the new utterance.
        heardSpeech_ = false;
        lastVolatile_.clear();
    }

    void endUtterance() {
        // Cleared before the call that may fail, so finalizeAndFinish does not end the same
        // utterance twice.
        inUtterance_ = false;
        if (ps_end_utt(decoder_) < 0) throw SpeechEngineError("Speech recognition failed");
        const std::string text = cleanHypothesis(ps_get_hyp(decoder_, nullptr));
        // The trailing space keeps consecutive final results apart when they are joined.
        if (!text.empty()) transcriber_.results().yield({text + " ", true});
    }

    LocaleTranscriber& transcriber_;
    cmd_ln_t* config_ = nullptr;
    ps_decoder_t* decoder_ = nullptr;
    bool inUtterance_ = false;
    bool heardSpeech_ = false;
    bool finished_ = false;
    std::string lastVolatile_;
};

}  // namespace

std::filesystem::path PocketsphinxSpeechEngine::defaultModelDirectory() {
    return "/usr/share/pocketsphinx/model/en-us";
}

PocketsphinxSpeechEngine::PocketsphinxSpeechEngine(std::filesystem::path modelDirectory)
    : modelDirectory_(std::move(modelDirectory)) {}

// Missing model files show in assetStatus, not here.
bool PocketsphinxSpeechEngine::isTranscriberAvailable() const { return true; }

std::optional<std::string> PocketsphinxSpeechEngine::supportedLocale(std::string_view localeIdentifier) const {
    if (!isEnglish(localeIdentifier)) return std::nullopt;
    return std::string(kModelLocale);
}

// Compares exactly, so the transcriber must carry the answer of supportedLocale: "en_GB" maps to
// "en_US" there but is unsupported here. A right locale without model files is "supported".
SpeechAssetStatus PocketsphinxSpeechEngine::assetStatus(const LocaleTranscriber& transcriber) const {
    if (transcriber.localeIdentifier() != kModelLocale) return SpeechAssetStatus::unsupported;
    return modelIsPresent(modelDirectory_) ? SpeechAssetStatus::installed : SpeechAssetStatus::supported;
}

std::unique_ptr<SpeechAssetInstallationRequest> PocketsphinxSpeechEngine::assetInstallationRequest(
    const LocaleTranscriber&) {
    return nullptr;
}

// Opened at the one rate analyzeSequence accepts.
std::unique_ptr<SpeechAudioInput> PocketsphinxSpeechEngine::openAudioFile(const std::filesystem::path& path) {
    return std::make_unique<FfmpegSpeechAudioReader>(path, kSampleRate);
}

std::unique_ptr<SpeechAudioAnalysis> PocketsphinxSpeechEngine::makeAnalyzer(LocaleTranscriber& transcriber) {
    // Only the locale is checked here; absent model files surface as the constructor's
    // SpeechEngineError.
    if (transcriber.localeIdentifier() != kModelLocale) throw SpeechEngineError("Unsupported speech locale");
    return std::make_unique<PocketsphinxAnalyzer>(modelDirectory_, transcriber);
}

}  // namespace orvane
