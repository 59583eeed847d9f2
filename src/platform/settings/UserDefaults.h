#pragma once
// The user's stored settings, by key. A key is absent, a Boolean, or a text; absent is told
// apart from false. Writes are kept in memory at once and made durable at once; a write that
// cannot reach the disk answers false (the value still holds for this run, unless it was
// written as one of the person's choices, below).

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    virtual bool hasValue(std::string_view key) const = 0;
    // The value as a Boolean: a Boolean as it stands, a number when not zero, a text when it
    // begins with y, Y, t, T or a digit 1-9; absent gives none.
    virtual std::optional<bool> boolValue(std::string_view key) const = 0;
    // A text value; absent, or a value of another type, gives none.
    virtual std::optional<std::string> stringValue(std::string_view key) const = 0;

    virtual bool setBool(std::string_view key, bool value) = 0;
    virtual bool setString(std::string_view key, std::string_view value) = 0;
    virtual bool remove(std::string_view key) = 0;

    // For the person's own choices: as setBool and setString, but a value that cannot be made
    // durable is not kept for this run either; what was stored before stays, so what they see
    // is what the next start reads. Answers whether the value was stored.
    virtual bool setBoolIfSaved(std::string_view key, bool value) = 0;
    virtual bool setStringIfSaved(std::string_view key, std::string_view value) = 0;

    // Stored settings that could not be read are set aside, so new ones can be kept; answers
    // where they now are (where they still are, when they cannot be moved). None when what was
    // stored could be read, or nothing was.
    virtual std::optional<std::string> setAsideUnreadableSettings() { return std::nullopt; }
    // Whether `text` is an answer that setAsideUnreadableSettings can give here. Decided on the
    // text alone, within a bound whatever its length: nothing on disk is looked at.
    virtual bool namesSetAsideSettings(std::string_view /*text*/) const { return false; }
};

}  // namespace orvane
