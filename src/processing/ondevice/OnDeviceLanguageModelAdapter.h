#pragma once
// Cleans a raw transcript, or shortens a clean text, with the on-device language model. A
// clean text must pass the faithfulness check; otherwise the model is asked again with more
// literal instructions, and failing that the raw transcript comes back unchanged. A transcript
// too large for the model's context is cleaned in segments. The adapter keeps no state; each
// operation takes a fresh handle on the model.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/Cancellation.h"
#include "pipeline/records/PipelineProvenance.h"
#include "pipeline/routing/PipelineRoutingDecision.h"
#include "platform/language_model/LanguageModel.h"
#include "processing/ondevice/OnDevicePipelineError.h"

namespace orvane {

enum class LocalTransformMode { clean, moreLiteral, reduce };

struct LocalTransformResult {
    // The transformed text, or the input text when the fallback is raw.
    std::string text;
    std::string modelIdentifier;
    PipelineCleanupFallback fallback = PipelineCleanupFallback::none;

    friend bool operator==(const LocalTransformResult&, const LocalTransformResult&) = default;
};

// The session instructions of each mode, word for word.
std::string_view localTransformInstructions(LocalTransformMode mode);
// The prompt around a text, the same in every mode.
std::string localTransformPrompt(std::string_view text);

// The model every on-device operation asks for.
LanguageModelConfiguration localTransformModelConfiguration();

// Whether cleanup can run on this computer for the locale now: available(snapshot),
// preparing (the model is not ready yet) or unavailable. Never throws; callable from any thread.
LocalStageAvailability localCleanupAvailability(LanguageModelProvider& provider, std::string_view localeIdentifier) noexcept;

class OnDeviceLanguageModelAdapter {
public:
    // Segment size, in characters, of a transcript cleaned piece by piece.
    static constexpr size_t kSegmentCharacters = 3000;

    explicit OnDeviceLanguageModelAdapter(std::shared_ptr<LanguageModelProvider> provider);

    // The provider this adapter asks, for localCleanupAvailability.
    LanguageModelProvider& modelProvider() const noexcept { return *provider_; }

    // The model's token count of the text taken as a prompt. Throws
    // OnDevicePipelineError::modelUnavailable or the model's error.
    int64_t tokenCount(std::string_view text, std::string_view localeIdentifier) const;

    // Throws OnDevicePipelineError (modelUnavailable, contextTooLarge, emptyResult),
    // CancellationError (never turned into a fallback), or the model's error.
    LocalTransformResult transform(std::string_view text, LocalTransformMode mode, std::string_view localeIdentifier,
                                   bool requiresSegmentation, const CancellationToken& cancellation = {}) const;

    // Segments of at most kSegmentCharacters, one after another; the first raw segment makes the
    // whole result raw.
    LocalTransformResult transformInSegments(std::string_view text, LocalTransformMode mode, LanguageModel& model,
                                             const CancellationToken& cancellation = {}) const;

    // One request (two in mode clean when the first answer is not faithful) within the token
    // budget the context leaves.
    LocalTransformResult transformText(std::string_view text, LocalTransformMode mode, LanguageModel& model,
                                       const CancellationToken& cancellation = {}) const;

private:
    std::shared_ptr<LanguageModel> makeUsableModel(std::string_view localeIdentifier) const;

    std::shared_ptr<LanguageModelProvider> provider_;
};

}  // namespace orvane
