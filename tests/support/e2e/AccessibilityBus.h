#pragma once
// What a screen reader sees of a program on the test's desktop: the accessibility bus of the
// session (at-spi-bus-launcher on the private session bus) and the accessible elements of a
// program's windows, read over it. The tests find the panel's buttons and texts by the names a
// person hears, and click them where the program says they are drawn.
//
// The program exposes its elements only when started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
// while this bus runs (Qt looks for the bus at start-up).

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e/ChildProcess.h"

namespace orvane::testing {

struct AccessibleElement {
    std::string service;  // the program's connection on the accessibility bus
    std::string path;
    std::string name;
    std::string role;     // AT-SPI's role name: "push button", "label", "dialog", ...
    std::string description;
    // Part of what the window shows, though perhaps scrolled out of view (AT-SPI's "visible").
    bool visible = false;
    // On the screen now: visible and not scrolled or clipped away (AT-SPI's "showing").
    bool showing = false;
    int depth = 0;
};

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

class AccessibilityBus {
public:
    // Starts the bus launcher on the session bus of this process's environment; `log` takes
    // its output. Throws std::runtime_error when the bus does not come up.
    explicit AccessibilityBus(const std::filesystem::path& log);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // Every element of the program with process `pid`, in tree order (windows first); empty
    // while the program is not registered.
    std::vector<AccessibleElement> elements(pid_t pid) const;
    // Where the element is on the screen; none when it does not say.
    std::optional<ScreenRect> extents(const AccessibleElement& element) const;
    // The text the element holds (a field's), through AT-SPI's Text interface; none without it.
    std::optional<std::string> text(const AccessibleElement& element) const;
    // Carries out the element's action named `action` (as AT-SPI names it, e.g. "Increase" of a
    // scroll bar); false when it has no such action.
    bool doAction(const AccessibleElement& element, const std::string& action) const;

private:
    struct Connection;
    // The launcher's runtime folder, where it makes the bus's socket: its own, since the
    // launcher names the socket alike for every session of a user, and a test beside this one
    // would take it over.
    std::filesystem::path runtime_;
    std::unique_ptr<ChildProcess> launcher_;
    std::unique_ptr<Connection> connection_;
};

// The first showing element with `name` (and `role`, unless empty).
std::optional<AccessibleElement> findShowing(const std::vector<AccessibleElement>& elements, const std::string& name,
                                             const std::string& role = {});
// The first showing element whose name starts with `prefix` (and of `role`, unless empty).
std::optional<AccessibleElement> findShowingStartingWith(const std::vector<AccessibleElement>& elements,
                                                         const std::string& prefix, const std::string& role = {});
// The names of the showing elements, one a line with their roles: for failure messages.
std::string describe(const std::vector<AccessibleElement>& elements);

}  // namespace orvane::testing
