/*
 * Answers prompts from a script and records what was asked. A session holds just its instructions
 * and a reference to the model, so its respond call goes to FakeLanguageModel::answer, which
 * records the request, picks a queued answer, the default or a transcript echo, and runs it. One
 * mutex guards settings, scripts and records; answers run after it is released, so they may call
 * back into the model. Neither sessions nor the handles from makeModel own the model, so it must
 * outlive them.
 */
#include "support/ondevice/FakeLanguageModel.h"

#include <cctype>

namespace orvane::testing {

FakeModelAnswer FakeModelAnswer::text(std::string answer) {
    return {[answer = std::move(answer)](const FakeModelRequest&, const CancellationToken&) { return answer; }};
}

FakeModelAnswer FakeModelAnswer::failure(std::string message) {
    // The return type is spelled out because a lambda that only throws would otherwise return
    // void, which std::function returning a string does not accept.
    return {[message = std::move(message)](const FakeModelRequest&, const CancellationToken&) -> std::string {
        throw LanguageModelError(message);
    }};
}

FakeModelAnswer FakeModelAnswer::cancelled() {
    return {[](const FakeModelRequest&, const CancellationToken&) -> std::string { throw CancellationError(); }};
}

FakeModelAnswer FakeModelAnswer::after(std::function<void()> sideEffect, FakeModelAnswer then) {
    // The side effect can cancel the token that `then` receives, but a text answer ignores the
    // token and still returns its text.
    return {[sideEffect = std::move(sideEffect), then = std::move(then)](const FakeModelRequest& request,
                                                                          const CancellationToken& cancellation) {
        sideEffect();
        return then.respond(request, cancellation);
    }};
}

// Keeps no history between prompts: each request carries the instructions and the current prompt
// alone. The instructions select the answer queue.
class FakeSession final : public LanguageModelPromptSession {
public:
    FakeSession(FakeLanguageModel& model, std::string instructions)
        : model_(model), instructions_(std::move(instructions)) {}

    std::string respond(std::string_view prompt, const LanguageModelGenerationOptions& options,
                        const CancellationToken& cancellation) override {
        return model_.answer({instructions_, std::string(prompt), options}, cancellation);
    }

private:
    FakeLanguageModel& model_;
    std::string instructions_;
};

void FakeLanguageModel::setAvailability(LanguageModelAvailability availability) {
    std::lock_guard lock(mutex_);
    availability_ = availability;
}

void FakeLanguageModel::setSupportedLocales(std::set<std::string> locales) {
    std::lock_guard lock(mutex_);
    locales_ = std::move(locales);
}

void FakeLanguageModel::setContextSize(int64_t tokens) {
    std::lock_guard lock(mutex_);
    contextSize_ = tokens;
}

void FakeLanguageModel::setCountingError(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    countingError_ = std::move(message);
}

void FakeLanguageModel::script(const std::string& instructions, std::vector<FakeModelAnswer> answers) {
    std::lock_guard lock(mutex_);
    // Repeated calls for the same instructions append, so scripting x and later y answers x, then
    // y.
    auto& queue = scripts_[instructions];
    for (auto& answer : answers) queue.push_back(std::move(answer));
}

void FakeLanguageModel::setDefaultAnswer(std::function<std::string(const FakeModelRequest&)> answer) {
    std::lock_guard lock(mutex_);
    defaultAnswer_ = std::move(answer);
}

std::vector<FakeModelRequest> FakeLanguageModel::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<LanguageModelConfiguration> FakeLanguageModel::configurations() const {
    std::lock_guard lock(mutex_);
    return configurations_;
}

std::vector<std::string> FakeLanguageModel::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

int64_t FakeLanguageModel::wordCount(std::string_view text) {
    int64_t words = 0;
    bool inWord = false;
    for (char c : text) {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        // A word is counted at its first character, so runs of spaces add nothing: "a  b" gives 2.
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words;
}

std::string FakeLanguageModel::transcriptOf(std::string_view prompt) {
    constexpr std::string_view open = "<transcript>\n", close = "\n</transcript>";
    const size_t start = prompt.find(open);
    const size_t end = prompt.rfind(close);
    // The two markers may share one newline: in "<transcript>\n</transcript>" the closing one is
    // found at 12, before the opening one ends at 13, so the result is empty instead of a wrapped
    // length.
    if (start == std::string_view::npos || end == std::string_view::npos || end < start + open.size()) return {};
    return std::string(prompt.substr(start + open.size(), end - start - open.size()));
}

std::shared_ptr<LanguageModel> FakeLanguageModel::makeModel(const LanguageModelConfiguration& configuration) {
    {
        std::lock_guard lock(mutex_);
        configurations_.push_back(configuration);
    }
    // A handle on this one model; the test owns it for longer than the adapter uses it.
    return std::shared_ptr<LanguageModel>(std::shared_ptr<void>(), this);
}

LanguageModelAvailability FakeLanguageModel::availability() const {
    std::lock_guard lock(mutex_);
    return availability_;
}

bool FakeLanguageModel::supportsLocale(std::string_view localeIdentifier) const {
    std::lock_guard lock(mutex_);
    // With no set configured every locale passes, while an empty set rejects them all.
    return !locales_ || locales_->count(std::string(localeIdentifier)) > 0;
}

int64_t FakeLanguageModel::contextSize() const {
    std::lock_guard lock(mutex_);
    return contextSize_;
}

int64_t FakeLanguageModel::promptTokenCount(std::string_view prompt) const {
    std::lock_guard lock(mutex_);
    // Recorded before the error check, so a count that throws still appears in counts().
    counts_.push_back("prompt:" + std::string(prompt));
    if (countingError_) throw LanguageModelError(*countingError_);
    return wordCount(prompt);
}

int64_t FakeLanguageModel::instructionsTokenCount(std::string_view instructions) const {
    std::lock_guard lock(mutex_);
    counts_.push_back("instructions:" + std::string(instructions));
    if (countingError_) throw LanguageModelError(*countingError_);
    return wordCount(instructions);
}

std::unique_ptr<LanguageModelPromptSession> FakeLanguageModel::makeSession(std::string_view instructions) {
    return std::make_unique<FakeSession>(*this, std::string(instructions));
}

std::string FakeLanguageModel::answer(const FakeModelRequest& request, const CancellationToken& cancellation) {
    std::optional<FakeModelAnswer> scripted;
    std::function<std::string(const FakeModelRequest&)> fallback;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        auto& queue = scripts_[request.instructions];
        if (!queue.empty()) {
            // Moved out under the lock, so two concurrent requests cannot take the same answer.
            scripted = std::move(queue.front());
            queue.pop_front();
        }
        fallback = defaultAnswer_;
    }
    // Checked after recording and dequeuing, so an already cancelled request is still listed and
    // uses up its scripted answer.
    cancellation.throwIfCancelled();
    if (scripted) return scripted->respond(request, cancellation);
    if (fallback) return fallback(request);
    return transcriptOf(request.prompt);
}

}  // namespace orvane::testing
