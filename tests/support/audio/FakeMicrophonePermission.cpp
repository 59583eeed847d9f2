/*
 * Settles permission requests at once from a preset answer, or queues their completions until the
 * test answers them all together.
 */
#include "support/audio/FakeMicrophonePermission.h"

namespace orvane::testing {

void FakeMicrophonePermission::request(std::function<void(bool granted)> completion) {
    ++requests;
    if (immediateAnswer) {
        current = *immediateAnswer ? MicrophonePermissionState::granted : MicrophonePermissionState::denied;
        completion(*immediateAnswer);
        return;
    }
    pending_.push_back(std::move(completion));
}

void FakeMicrophonePermission::answer(bool granted) {
    current = granted ? MicrophonePermissionState::granted : MicrophonePermissionState::denied;
    // Emptied before the loop, so a completion that calls request() again queues for the next
    // answer.
    auto waiting = std::move(pending_);
    pending_.clear();
    for (auto& completion : waiting) completion(granted);
}

}  // namespace orvane::testing
