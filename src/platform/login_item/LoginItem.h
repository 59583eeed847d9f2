#pragma once
// Starting the application at login. The production item is an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/orvane.desktop.

#include <stdexcept>
#include <string>

namespace orvane {

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

class LoginItemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LoginItem {
public:
    virtual ~LoginItem() = default;
    // Throws LoginItemError when the item cannot be written or removed.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
    // Throws LoginItemError when the status cannot be read (the controller's "could not be
    // read" case).
    virtual LoginItemStatus status() const = 0;
};

}  // namespace orvane
