/*
 * Stands in for a language model where none can run: availability and locale answers turn callers
 * away, and token counts throw. A session can still be made, but its respond never returns text.
 */
#include "platform/language_model/UnavailableLanguageModel.h"

namespace orvane {

namespace {

constexpr const char* kNoModel = "No on-device language model is installed";

class UnavailableSession final : public LanguageModelPromptSession {
public:
    std::string respond(std::string_view, const LanguageModelGenerationOptions&,
                        const CancellationToken& cancellation) override {
        // Checked first, so a request that was already cancelled ends as a cancellation and not as
        // a missing model.
        cancellation.throwIfCancelled();
        throw LanguageModelError(kNoModel);
    }
};

}  // namespace

LanguageModelAvailability UnavailableLanguageModel::availability() const {
    return LanguageModelAvailability::unavailable(LanguageModelUnavailableReason::deviceNotEligible);
}

bool UnavailableLanguageModel::supportsLocale(std::string_view) const { return false; }

// Zero rather than an exception, unlike the token counts below.
int64_t UnavailableLanguageModel::contextSize() const { return 0; }

int64_t UnavailableLanguageModel::promptTokenCount(std::string_view) const { throw LanguageModelError(kNoModel); }

int64_t UnavailableLanguageModel::instructionsTokenCount(std::string_view) const { throw LanguageModelError(kNoModel); }

// Succeeds even without a model; the LanguageModelError comes only when the session is asked to
// respond.
std::unique_ptr<LanguageModelPromptSession> UnavailableLanguageModel::makeSession(std::string_view) {
    return std::make_unique<UnavailableSession>();
}

std::shared_ptr<LanguageModel> UnavailableLanguageModelProvider::makeModel(const LanguageModelConfiguration&) {
    return std::make_shared<UnavailableLanguageModel>();
}

}  // namespace orvane
