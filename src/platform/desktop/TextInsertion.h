#pragma once
// Putting text at the cursor of the application the user was typing in. The controller asks
// the provider for the current target, shows its application's name while it delivers, awaits
// `insert` and copies the text instead when that answers false. Main thread only; the paste is
// awaited, never run in a nested event loop.

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>

namespace orvane {

class TextInsertionTarget {
public:
    virtual ~TextInsertionTarget() = default;
    // Pastes `text` (UTF-8) into the target. True when the text was on the clipboard and the
    // paste keystroke was sent to the target; false for an empty text, a target that is gone or
    // is this application, or a failed write (the clipboard then holds what it held before).
    // After true the previous clipboard comes back later by itself, unless it changed meanwhile.
    virtual QCoro::Task<bool> insert(std::string text) = 0;
    // Whether `other` stands for the same window as this target, so that text dictated into
    // one window is never pasted into another that has the focus by the time it is ready.
    virtual bool isSameTarget(const TextInsertionTarget& other) const = 0;
    // False where the session does not say which window has the focus, so that every target
    // looks the same as every other: such a target is trusted only for a result that comes
    // straight after its own dictation.
    virtual bool tellsWindowsApart() const { return true; }
};

struct FoundTextInsertionTarget {
    std::shared_ptr<TextInsertionTarget> target;
    std::optional<std::string> applicationName;
};

class TextInsertionTargetProviding {
public:
    virtual ~TextInsertionTargetProviding() = default;
    // The window of another application that has the focus, with that application's name when
    // it can be found; none when pasting is impossible or the focus is on one of our windows.
    virtual std::optional<FoundTextInsertionTarget> currentTarget() = 0;
};

// The phrase the panel shows while delivering: the name as it stands, or "the app you were
// typing in" when it is absent, blank, or this application's own name ("orvane").
std::string deliveryTargetDisplayName(const std::optional<std::string>& applicationName);

}  // namespace orvane
