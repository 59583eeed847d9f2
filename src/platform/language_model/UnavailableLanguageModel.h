#pragma once
// The production language model on Debian 12: no on-device model can be installed there, so
// the model reports that this computer cannot run it, supports no locale and never answers.

#include "platform/language_model/LanguageModel.h"

namespace orvane {

class UnavailableLanguageModel final : public LanguageModel {
public:
    LanguageModelAvailability availability() const override;
    bool supportsLocale(std::string_view localeIdentifier) const override;
    int64_t contextSize() const override;
    // Throw LanguageModelError.
    int64_t promptTokenCount(std::string_view prompt) const override;
    int64_t instructionsTokenCount(std::string_view instructions) const override;
    std::unique_ptr<LanguageModelPromptSession> makeSession(std::string_view instructions) override;
};

class UnavailableLanguageModelProvider final : public LanguageModelProvider {
public:
    std::shared_ptr<LanguageModel> makeModel(const LanguageModelConfiguration& configuration) override;
};

}  // namespace orvane
