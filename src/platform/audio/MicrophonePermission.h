#pragma once
// Whether the application may record. Linux has no such permission, so the real one always
// answers granted; the interface keeps the controller's every branch testable with a fake.

#include <functional>

namespace orvane {

enum class MicrophonePermissionState { undetermined, denied, granted };

class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;

    virtual MicrophonePermissionState state() const = 0;

    // Asks the user. `completion` is called exactly once, on the main thread, with whether
    // recording is allowed; it may be called before request() returns.
    virtual void request(std::function<void(bool granted)> completion) = 0;
};

class GrantedMicrophonePermission final : public MicrophonePermission {
public:
    MicrophonePermissionState state() const override { return MicrophonePermissionState::granted; }
    void request(std::function<void(bool granted)> completion) override { completion(true); }
};

}  // namespace orvane
