#pragma once
// Haptic feedback. Linux desktops have no haptic trackpads to drive: the production performer
// does nothing; the controller's tests use a recording fake.

namespace orvane {

enum class HapticPattern { levelChange, alignment };

class HapticFeedback {
public:
    virtual ~HapticFeedback() = default;
    virtual void perform(HapticPattern pattern) = 0;
};

class NoHapticFeedback final : public HapticFeedback {
public:
    void perform(HapticPattern) override {}
};

}  // namespace orvane
