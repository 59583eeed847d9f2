#pragma once
// The on-device language model as the cleanup adapter sees it: whether it can run now (and
// whether it is merely not ready yet), which locales it supports, the size of its context,
// token counts, and sessions that answer a prompt under fixed instructions.
//
// Models and providers are called from any thread and must be safe to share.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/Cancellation.h"

namespace orvane {

enum class LanguageModelUnavailableReason {
    // This computer cannot run the model at all.
    deviceNotEligible,
    // The model exists but the user has not turned it on.
    notEnabled,
    // The model is still being made ready; asking again later may succeed.
    modelNotReady,
};

struct LanguageModelAvailability {
    // Set when the model cannot run now.
    std::optional<LanguageModelUnavailableReason> unavailableReason;

    bool isAvailable() const noexcept { return !unavailableReason; }
    static LanguageModelAvailability available() { return {}; }
    static LanguageModelAvailability unavailable(LanguageModelUnavailableReason reason) { return {reason}; }

    friend bool operator==(const LanguageModelAvailability&, const LanguageModelAvailability&) = default;
};

enum class LanguageModelUseCase { general };
enum class LanguageModelGuardrails { permissiveContentTransformations };

struct LanguageModelConfiguration {
    LanguageModelUseCase useCase = LanguageModelUseCase::general;
    LanguageModelGuardrails guardrails = LanguageModelGuardrails::permissiveContentTransformations;

    friend bool operator==(const LanguageModelConfiguration&, const LanguageModelConfiguration&) = default;
};

enum class LanguageModelSampling { greedy };

struct LanguageModelGenerationOptions {
    LanguageModelSampling sampling = LanguageModelSampling::greedy;
    // Absent: the model's own choice.
    std::optional<double> temperature;
    // The answer is cut off after this many tokens.
    int64_t maximumResponseTokens = 0;

    friend bool operator==(const LanguageModelGenerationOptions&, const LanguageModelGenerationOptions&) = default;
};

// A failure of the model itself: counting, generating, or a model that cannot be used.
class LanguageModelError : public std::runtime_error {
public:
    explicit LanguageModelError(const std::string& message) : std::runtime_error(message) {}
};

class LanguageModelPromptSession {
public:
    virtual ~LanguageModelPromptSession() = default;
    // The model's answer to `prompt`. Throws LanguageModelError, or CancellationError when
    // `cancellation` fires first.
    virtual std::string respond(std::string_view prompt, const LanguageModelGenerationOptions& options,
                                const CancellationToken& cancellation) = 0;
};

class LanguageModel {
public:
    virtual ~LanguageModel() = default;

    virtual LanguageModelAvailability availability() const = 0;
    virtual bool supportsLocale(std::string_view localeIdentifier) const = 0;
    // Tokens that instructions, prompt and answer share.
    virtual int64_t contextSize() const = 0;
    // The token count of a text taken as a prompt. Throws LanguageModelError.
    virtual int64_t promptTokenCount(std::string_view prompt) const = 0;
    // The token count of a text taken as a session's instructions. Throws LanguageModelError.
    virtual int64_t instructionsTokenCount(std::string_view instructions) const = 0;
    // A new session without tools that follows `instructions`.
    virtual std::unique_ptr<LanguageModelPromptSession> makeSession(std::string_view instructions) = 0;
};

// Makes a fresh handle on the system's model for each use.
class LanguageModelProvider {
public:
    virtual ~LanguageModelProvider() = default;
    virtual std::shared_ptr<LanguageModel> makeModel(const LanguageModelConfiguration& configuration) = 0;
};

}  // namespace orvane
