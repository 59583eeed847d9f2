/*
 * Turns a text into a cleaned or shortened one by sending it to a language model, and judges the
 * answer before accepting it. An operation first obtains a usable model, then tries the whole text
 * or goes segment by segment, and both routes end in the same single-text step. In clean mode that
 * step checks faithfulness and steps down from the clean instructions to the more literal ones and
 * then to the raw input. Running out of context is signalled by an exception, which the callers in
 * this code use to switch to segments or to give up on cleaning.
 */
#include "processing/ondevice/OnDeviceLanguageModelAdapter.h"

#include <optional>
#include <vector>

#include "common/UnicodeText.h"
#include "processing/ondevice/OnDeviceModelIdentifiers.h"
#include "text/FaithfulnessCheck.h"
#include "text/TextSegmentation.h"

namespace orvane {

namespace {

constexpr std::string_view kCleanInstructions =
    "You clean personal dictation. Fix grammar and punctuation, remove filler sounds and abandoned false starts, and preserve the speaker's voice. Preserve every idea, detail, name, number, negation, qualification, and instruction in its original order. Never summarize, condense, add facts, answer the speaker, or reinterpret the request. When repetition may be emphasis, keep it.";
// Serves two purposes: the instructions of the moreLiteral mode, and the second attempt when a
// clean answer is rejected.
constexpr std::string_view kMoreLiteralInstructions =
    "You punctuate personal dictation while staying maximally literal. Preserve every idea, detail, name, number, negation, qualification, instruction, repetition, and original order. Remove only filler sounds with no semantic content. Never summarize, condense, add facts, answer the speaker, or change meaning.";
constexpr std::string_view kReduceInstructions =
    "Create a shorter version of the supplied Clean text while preserving its actual ask, all essential constraints, names, numbers, negations, and qualifications. Add nothing and return only the shorter text.";
constexpr std::string_view kPromptLead = "Transform only the transcript between the markers. Return only the transformed transcript.";

// Carries the model's identifier although the text is the untouched input; the raw fallback value
// is what tells the two apart.
LocalTransformResult rawResult(std::string_view text, std::string identifier) {
    return {std::string(text), std::move(identifier), PipelineCleanupFallback::raw};
}

// The trimmed answer of one request. A cancellation always ends the operation: a request that
// fails while the caller is being cancelled counts as cancelled, never as a failed answer.
// Any other failure comes back as nullopt when `absorbFailure` is set, else passes on.
std::optional<std::string> ask(LanguageModel& model, std::string_view instructions, const std::string& prompt,
                               const LanguageModelGenerationOptions& options, const CancellationToken& cancellation,
                               bool absorbFailure) {
    // Checked before a session is made, so a cancellation between the first and second attempt
    // stops the second from starting.
    cancellation.throwIfCancelled();
    try {
        // Each request gets its own session, which is released when the request returns or throws.
        const std::unique_ptr<LanguageModelPromptSession> session = model.makeSession(instructions);
        return trimWhitespaceAndNewlines(session->respond(prompt, options, cancellation));
    } catch (const CancellationError&) {
        // Needs its own handler ahead of the general one, where absorbFailure could turn a
        // cancellation into nullopt.
        throw;
    } catch (...) {
        if (cancellation.isCancelled()) throw CancellationError();
        if (!absorbFailure) throw;
        return std::nullopt;
    }
}

}  // namespace

std::string_view localTransformInstructions(LocalTransformMode mode) {
    switch (mode) {
        case LocalTransformMode::clean:
            return kCleanInstructions;
        case LocalTransformMode::moreLiteral:
            return kMoreLiteralInstructions;
        case LocalTransformMode::reduce:
            return kReduceInstructions;
    }
    // Reached only by a value outside the enum, since the switch returns for each named mode.
    return kCleanInstructions;
}

std::string localTransformPrompt(std::string_view text) {
    std::string prompt(kPromptLead);
    prompt += "\n<transcript>\n";
    prompt += text;
    prompt += "\n</transcript>";
    return prompt;
}

// Shared by the availability query and the transforms, so the reported state concerns the same
// configuration that a transform will ask for.
LanguageModelConfiguration localTransformModelConfiguration() {
    return {LanguageModelUseCase::general, LanguageModelGuardrails::permissiveContentTransformations};
}

LocalStageAvailability localCleanupAvailability(LanguageModelProvider& provider,
                                                std::string_view localeIdentifier) noexcept {
    // The function is noexcept, so an exception leaving it would end the program; the catch-all
    // below turns it into unavailable.
    try {
        const std::shared_ptr<LanguageModel> model = provider.makeModel(localTransformModelConfiguration());
        // The locale is tested first: an unsupported one gives unavailable even while the model is
        // still getting ready, because waiting would not help.
        if (!model->supportsLocale(localeIdentifier)) return LocalStageAvailability::unavailable();
        const LanguageModelAvailability availability = model->availability();
        if (availability.isAvailable()) return LocalStageAvailability::available(foundationModelIdentifier());
        if (availability.unavailableReason == LanguageModelUnavailableReason::modelNotReady)
            return LocalStageAvailability::preparing();
    } catch (...) {
        // A model that cannot even answer cannot clean.
    }
    return LocalStageAvailability::unavailable();
}

OnDeviceLanguageModelAdapter::OnDeviceLanguageModelAdapter(std::shared_ptr<LanguageModelProvider> provider)
    : provider_(std::move(provider)) {}

// A model that is not ready yet and an unsupported locale both end in modelUnavailable; callers
// that need to tell "preparing" apart use localCleanupAvailability.
std::shared_ptr<LanguageModel> OnDeviceLanguageModelAdapter::makeUsableModel(std::string_view localeIdentifier) const {
    std::shared_ptr<LanguageModel> model = provider_->makeModel(localTransformModelConfiguration());
    if (!model->availability().isAvailable() || !model->supportsLocale(localeIdentifier))
        throw OnDevicePipelineError::modelUnavailable();
    return model;
}

// Counts the bare text, without the prompt's lead and markers or the instructions, which
// transformText adds to its own budget.
int64_t OnDeviceLanguageModelAdapter::tokenCount(std::string_view text, std::string_view localeIdentifier) const {
    return makeUsableModel(localeIdentifier)->promptTokenCount(text);
}

LocalTransformResult OnDeviceLanguageModelAdapter::transform(std::string_view text, LocalTransformMode mode,
                                                            std::string_view localeIdentifier,
                                                            bool requiresSegmentation,
                                                            const CancellationToken& cancellation) const {
    const std::shared_ptr<LanguageModel> model = makeUsableModel(localeIdentifier);
    // The caller already knows the text is too large, so the attempt on the whole text is skipped.
    if (requiresSegmentation) return transformInSegments(text, mode, *model, cancellation);
    try {
        return transformText(text, mode, *model, cancellation);
    } catch (const OnDevicePipelineError& error) {
        // Only clean mode retries in segments. In the other modes contextTooLarge goes to the
        // caller, as does any other pipeline error.
        if (error.errorCase() != OnDevicePipelineError::Case::contextTooLarge || mode != LocalTransformMode::clean)
            throw;
    }
    return transformInSegments(text, LocalTransformMode::clean, *model, cancellation);
}

LocalTransformResult OnDeviceLanguageModelAdapter::transformText(std::string_view text, LocalTransformMode mode,
                                                                LanguageModel& model,
                                                                const CancellationToken& cancellation) const {
    const std::string_view instructions = localTransformInstructions(mode);
    const std::string prompt = localTransformPrompt(text);

    const int64_t promptTokens = model.promptTokenCount(prompt);
    const int64_t textTokens = model.promptTokenCount(text);
    const int64_t instructionsTokens = model.instructionsTokenCount(instructions);
    // What the context leaves for the answer. With a context of 4000 tokens, a prompt of 2100 and
    // instructions of 100, the budget is 1800. If the text alone is 2050 tokens, clean mode throws
    // contextTooLarge, while reduce goes ahead with 1800.
    const int64_t budget = model.contextSize() - promptTokens - instructionsTokens;
    // A clean answer needs room for at least as many tokens as the text it cleans.
    if (budget < 1 || (mode == LocalTransformMode::clean && budget < textTokens))
        throw OnDevicePipelineError::contextTooLarge();

    LanguageModelGenerationOptions options;
    // Greedy sampling takes the likeliest token at each step, so no temperature is set.
    options.sampling = LanguageModelSampling::greedy;
    options.temperature = std::nullopt;
    options.maximumResponseTokens = budget;

    const std::string identifier = foundationModelIdentifier();
    if (mode != LocalTransformMode::clean) {
        // Failures are not absorbed here, so the optional holds a value whenever the call returns
        // and can be read without a check. These modes have no faithfulness check; only an empty
        // answer is refused.
        std::optional<std::string> answer = ask(model, instructions, prompt, options, cancellation, false);
        if (answer->empty()) throw OnDevicePipelineError::emptyResult();
        return {std::move(*answer), identifier, PipelineCleanupFallback::none};
    }

    // A failed request is absorbed and treated like an empty or unfaithful answer: each leads to
    // the second attempt.
    std::optional<std::string> answer = ask(model, instructions, prompt, options, cancellation, true);
    if (answer && !answer->empty() && isFaithfulTransformation(text, *answer))
        return {std::move(*answer), identifier, PipelineCleanupFallback::none};

    // Same prompt and options as before; only the instructions change. The answer is again
    // compared with the original text, not with the first answer.
    answer = ask(model, kMoreLiteralInstructions, prompt, options, cancellation, true);
    if (answer && !answer->empty() && isFaithfulTransformation(text, *answer))
        return {std::move(*answer), identifier, PipelineCleanupFallback::moreLiteral};

    // Clean mode ends here instead of throwing emptyResult, so the speaker's words survive two
    // unusable answers.
    return rawResult(text, identifier);
}

LocalTransformResult OnDeviceLanguageModelAdapter::transformInSegments(std::string_view text, LocalTransformMode mode,
                                                                      LanguageModel& model,
                                                                      const CancellationToken& cancellation) const {
    const std::vector<std::string> segments = splitIntoSegments(text, kSegmentCharacters);
    // No segments means there is nothing to send, and an empty join must not pass for a result.
    if (segments.empty()) throw OnDevicePipelineError::emptyResult();

    const std::string identifier = foundationModelIdentifier();
    std::string joined;
    PipelineCleanupFallback fallback = PipelineCleanupFallback::none;
    for (const std::string& segment : segments) {
        LocalTransformResult result;
        try {
            result = transformText(segment, mode, model, cancellation);
        } catch (const OnDevicePipelineError& error) {
            // A segment can still exceed the budget, since segments are measured in characters and
            // the budget in tokens. Clean mode then returns the whole input raw; other modes pass
            // the error on.
            if (error.errorCase() == OnDevicePipelineError::Case::contextTooLarge && mode == LocalTransformMode::clean)
                return rawResult(text, identifier);
            throw;
        }
        // Returns at once: pieces already cleaned are dropped and the remaining segments are not
        // requested, so the result never mixes raw and cleaned text.
        if (result.fallback == PipelineCleanupFallback::raw) return rawResult(text, identifier);
        // The value only moves from none to moreLiteral, so one such segment out of five marks the
        // whole result.
        if (result.fallback == PipelineCleanupFallback::moreLiteral) fallback = PipelineCleanupFallback::moreLiteral;
        // Answers come back trimmed, so without this space the last word of one piece would run
        // into the first word of the next.
        if (!joined.empty()) joined += ' ';
        joined += result.text;
    }

    // The pieces may each be faithful and still lose something of the whole.
    if (mode == LocalTransformMode::clean && !isFaithfulTransformation(text, joined)) return rawResult(text, identifier);
    // Outside clean mode the joined text is returned without a check against the input, as for a
    // single text.
    return {std::move(joined), identifier, fallback};
}

}  // namespace orvane
