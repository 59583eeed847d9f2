#pragma once
// The X server a nested compositor runs in (sway with WLR_BACKENDS=x11): a private Xvfb whose
// pointer and keyboard are the compositor's real input devices. The pointer moves and presses
// through xdotool, as a person's hand would; keys go through XTest. The compositor's output is
// a window at the Xvfb screen's top left, so screen coordinates are the same on both.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvane::testing {

class ChildProcess;

class HostXServer {
public:
    // Starts Xvfb (width x height) with its log in `log`; any local user may connect (the
    // compositor runs as another user). Throws std::runtime_error when it does not come up.
    HostXServer(int width, int height, const std::filesystem::path& log);
    ~HostXServer();
    HostXServer(const HostXServer&) = delete;
    HostXServer& operator=(const HostXServer&) = delete;

    const std::string& name() const { return name_; }  // ":N"

    void moveTo(int x, int y);
    void button(int number, bool pressed);
    // A press and its release sent together (xdotool's click), as a touchpad's tap gives them.
    void click(int number);
    // A key by its evdev code (linux/input-event-codes.h).
    void key(unsigned code, bool pressed);

private:
    void xdotool(const std::vector<std::string>& arguments);

    std::unique_ptr<ChildProcess> server_;
    std::string name_;
    void* connection_ = nullptr;
};

}  // namespace orvane::testing
