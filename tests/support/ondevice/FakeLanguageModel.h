#pragma once
// A language model that plays a script. Its tokeniser counts whitespace-separated words, so
// budgets are easy to reason about; its context size, availability and locales are set by the
// test; each request's answer is taken from a queue kept per instructions text (an echo of
// the transcript when the queue is empty). It records every model made, every count and every
// request with its options.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/language_model/LanguageModel.h"

namespace orvane::testing {

struct FakeModelRequest {
    std::string instructions;
    std::string prompt;
    LanguageModelGenerationOptions options;
};

// One scripted answer: what the session returns or throws.
struct FakeModelAnswer {
    std::function<std::string(const FakeModelRequest&, const CancellationToken&)> respond;

    static FakeModelAnswer text(std::string answer);
    // Throws LanguageModelError.
    static FakeModelAnswer failure(std::string message = "generation failed");
    // Throws CancellationError at once, as a cancelled request does.
    static FakeModelAnswer cancelled();
    // Runs `sideEffect` (e.g. cancelling the caller), then answers as `then` does.
    static FakeModelAnswer after(std::function<void()> sideEffect, FakeModelAnswer then);
};

class FakeLanguageModel final : public LanguageModel, public LanguageModelProvider {
public:
    // --- script ---
    void setAvailability(LanguageModelAvailability availability);
    // Default: every locale.
    void setSupportedLocales(std::set<std::string> locales);
    void setContextSize(int64_t tokens);
    // Counting throws LanguageModelError with this message.
    void setCountingError(std::optional<std::string> message);
    // Answers for sessions with exactly these instructions, in order.
    void script(const std::string& instructions, std::vector<FakeModelAnswer> answers);
    // Answer when a queue is empty (default: echo the transcript of the prompt).
    void setDefaultAnswer(std::function<std::string(const FakeModelRequest&)> answer);

    // --- record ---
    std::vector<FakeModelRequest> requests() const;
    std::vector<LanguageModelConfiguration> configurations() const;
    // Texts counted, tagged "prompt:" or "instructions:", in order.
    std::vector<std::string> counts() const;

    // The deterministic tokeniser: whitespace-separated words.
    static int64_t wordCount(std::string_view text);
    // The text between the transcript markers of a prompt.
    static std::string transcriptOf(std::string_view prompt);

    // --- LanguageModelProvider ---
    std::shared_ptr<LanguageModel> makeModel(const LanguageModelConfiguration& configuration) override;

    // --- LanguageModel ---
    LanguageModelAvailability availability() const override;
    bool supportsLocale(std::string_view localeIdentifier) const override;
    int64_t contextSize() const override;
    int64_t promptTokenCount(std::string_view prompt) const override;
    int64_t instructionsTokenCount(std::string_view instructions) const override;
    std::unique_ptr<LanguageModelPromptSession> makeSession(std::string_view instructions) override;

private:
    friend class FakeSession;
    std::string answer(const FakeModelRequest& request, const CancellationToken& cancellation);

    mutable std::mutex mutex_;
    LanguageModelAvailability availability_ = LanguageModelAvailability::available();
    std::optional<std::set<std::string>> locales_;
    int64_t contextSize_ = 4096;
    std::optional<std::string> countingError_;
    std::map<std::string, std::deque<FakeModelAnswer>> scripts_;
    std::function<std::string(const FakeModelRequest&)> defaultAnswer_;
    std::vector<FakeModelRequest> requests_;
    std::vector<LanguageModelConfiguration> configurations_;
    mutable std::vector<std::string> counts_;
};

}  // namespace orvane::testing
