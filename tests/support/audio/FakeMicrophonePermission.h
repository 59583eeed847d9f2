#pragma once
// A microphone permission the test controls: any state, and a request that stays open until
// the test answers it (or is answered at once when `immediateAnswer` is set).

#include <functional>
#include <optional>
#include <vector>

#include "platform/audio/MicrophonePermission.h"

namespace orvane::testing {

class FakeMicrophonePermission final : public MicrophonePermission {
public:
    MicrophonePermissionState current = MicrophonePermissionState::undetermined;
    // When set, request() answers with it before returning and moves `current` accordingly.
    std::optional<bool> immediateAnswer;

    int requests = 0;

    MicrophonePermissionState state() const override { return current; }
    void request(std::function<void(bool granted)> completion) override;

    bool hasPendingRequest() const { return !pending_.empty(); }
    // Answers every open request (as the user would in the system prompt) and sets `current`
    // to granted or denied. Call it on the test's main thread.
    void answer(bool granted);

private:
    std::vector<std::function<void(bool)>> pending_;
};

}  // namespace orvane::testing
