#pragma once
// The ordered results of one transcription, handed from the analyser (producer) to whoever
// collects them (consumer) on another thread.

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "common/Cancellation.h"

namespace orvane {

struct SpeechTranscriptionResult {
    std::string text;
    // Volatile results are early guesses that a later final result replaces.
    bool isFinal = false;

    friend bool operator==(const SpeechTranscriptionResult&, const SpeechTranscriptionResult&) = default;
};

class SpeechResultStream {
public:
    SpeechResultStream();

    // Producer side. Results after the end are dropped.
    void yield(SpeechTranscriptionResult result);
    void finish();
    void fail(std::exception_ptr error);

    // Consumer side: the next result, nullopt once the stream has ended; rethrows a failure
    // after the results before it. Throws CancellationError when `cancellation` fires first.
    std::optional<SpeechTranscriptionResult> next(const CancellationToken& cancellation = {});

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace orvane
