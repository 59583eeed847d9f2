#pragma once
// May this application paste into others? Under X11 no permission is needed: trusted. Without
// an X11 display pasting is impossible: not trusted, so results are copied instead.

namespace orvane {

class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    // The silent check.
    virtual bool isTrusted() = 0;
    // The check that may ask the user; the controller does not use its answer.
    virtual bool requestTrust() = 0;
};

class DisplayAccessibilityTrust final : public AccessibilityTrust {
public:
    bool isTrusted() override;
    bool requestTrust() override { return isTrusted(); }
};

}  // namespace orvane
