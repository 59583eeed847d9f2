/*
 * Recognises two quick taps of a modifier set from a stream of modifier states. handleFlagsChanged
 * follows one hold from the moment the held set equals the required one until none of it is left,
 * then drops it if it was rejected or passes it to registerTap, which pairs it with an earlier
 * tap. Nothing is detected until setRequiredFlags has named a set.
 */
#include "platform/desktop/DoubleTapDetector.h"

#include <array>
#include <utility>

#include "platform/desktop/Shortcut.h"

namespace orvane {

namespace {
// Consulted in this order: option, control, shift, command.
constexpr std::array<std::pair<uint32_t, uint32_t>, 4> kMaskToFlags{{
    {shortcut_modifiers::option, modifier_flags::option},
    {shortcut_modifiers::control, modifier_flags::control},
    {shortcut_modifiers::shift, modifier_flags::shift},
    {shortcut_modifiers::command, modifier_flags::command},
}};
}  // namespace

uint32_t modifierFlagsFromMask(uint32_t mask) {
    uint32_t flags = 0;
    for (const auto& [bit, flag] : kMaskToFlags)
        if (mask & bit) flags |= flag;
    return flags;
}

bool modifiersStillHeld(uint32_t flags, uint32_t mask) {
    const uint32_t required = modifierFlagsFromMask(mask);
    // An empty mask needs its own test, because flags & 0 == 0 would otherwise count it as held.
    return required != 0 && (flags & required) == required;
}

void DoubleTapDetector::setRequiredFlags(uint32_t flags) {
    required_ = flags & modifier_flags::all;
    reset();
}

void DoubleTapDetector::reset() {
    isDown_ = false;
    rejected_ = false;
    lastTapAt_.reset();
}

bool DoubleTapDetector::hasPendingTap(Clock::MonotonicTime now) const {
    return lastTapAt_ && now - *lastTapAt_ <= kDoubleTapMaximumInterval;
}

bool DoubleTapDetector::handleFlagsChanged(uint32_t flags, Clock::MonotonicTime now) {
    if (required_ == 0) return false;
    const uint32_t held = flags & modifier_flags::all;
    if (held == required_) {
        isDown_ = true;
        return false;
    }
    if (!isDown_) return false;
    // Another modifier spoils the whole hold: with control required, the sequence control,
    // control+shift, control, none is no tap, and it also discards an earlier pending one.
    if (held & ~required_) rejected_ = true;
    if ((held & required_) != 0) return false;  // part of the set still held: same hold
    isDown_ = false;
    if (rejected_) {
        rejected_ = false;
        lastTapAt_.reset();
        return false;
    }
    return registerTap(now);
}

bool DoubleTapDetector::registerTap(Clock::MonotonicTime now) {
    // A first tap older than the window has expired; that is what a reset timer would do.
    if (hasPendingTap(now)) {
        // Forgetting the pending tap makes a third quick tap a new first one.
        reset();
        return true;
    }
    lastTapAt_ = now;
    return false;
}

}  // namespace orvane
