#pragma once
// Double-tap of a modifier combination, decided from modifier-state changes alone (no key
// listener). A tap: the held modifiers become exactly the required set, and later none of the
// required ones is held, with no other modifier held at any change in between. Releasing part
// of the set and pressing it again keeps the same hold. Taps are timed at their release; a
// second tap ending at most 0.52 s after the first (inclusive) fires. Three quick taps fire
// once, four fire twice. Pure state machine on an injected monotonic time.

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/Clock.h"

namespace orvane {

// Device-independent modifier flags the detector works on; the X11 layer maps the server's
// modifier bits onto them.
namespace modifier_flags {
inline constexpr uint32_t shift = 0x20000;
inline constexpr uint32_t control = 0x40000;
inline constexpr uint32_t option = 0x80000;    // Alt
inline constexpr uint32_t command = 0x100000;  // Super
inline constexpr uint32_t all = 0x1E0000;
}  // namespace modifier_flags

// Shortcut modifier mask to modifier flags, bit by bit (option, control, shift, command).
uint32_t modifierFlagsFromMask(uint32_t mask);
// True when every modifier of `mask` is held in `flags`; false for a mask without modifiers.
// So the keys of a hot key count as released once one of its modifiers is up.
bool modifiersStillHeld(uint32_t flags, uint32_t mask);

inline constexpr std::chrono::milliseconds kDoubleTapMaximumInterval{520};

class DoubleTapDetector {
public:
    DoubleTapDetector() = default;

    // Starts over with a new exact modifier set (flags from modifier_flags).
    void setRequiredFlags(uint32_t flags);
    uint32_t requiredFlags() const { return required_; }
    // Forgets the hold and any pending first tap.
    void reset();

    // One modifier-state change; true when it ends the second tap of a double-tap.
    bool handleFlagsChanged(uint32_t flags, Clock::MonotonicTime now);

    bool isDown() const { return isDown_; }
    bool isRejected() const { return rejected_; }
    // A first tap still waiting for its partner at `now`.
    bool hasPendingTap(Clock::MonotonicTime now) const;

private:
    bool registerTap(Clock::MonotonicTime now);

    uint32_t required_ = 0;
    bool isDown_ = false;
    bool rejected_ = false;
    std::optional<Clock::MonotonicTime> lastTapAt_;
};

}  // namespace orvane
