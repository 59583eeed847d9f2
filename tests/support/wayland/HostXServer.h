#pragma once
// The X server a nested compositor runs in (sway with WLR_BACKENDS=x11, weston's x11 backend):
// a private Xvfb whose pointer and keyboard are the compositor's real input devices. The pointer
// moves and presses through xdotool, as a person's hand would; keys go through XTest. The
// compositor's output is a window at the Xvfb screen's top left, so screen coordinates are the
// same on both, and the Xvfb's screen is what the person sees.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvane::testing {

class ChildProcess;

// Pixels as 0xRRGGBB, row by row.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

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
    // Moves the pointer a pixel aside and back: weston repaints its output at the next input
    // event, not when a window of XWayland's changes.
    void nudgePointer();
    void button(int number, bool pressed);
    // A press and its release sent together (xdotool's click), as a touchpad's tap gives them.
    void click(int number);
    // A key by its evdev code (linux/input-event-codes.h).
    void key(unsigned code, bool pressed);
    // What the screen shows now: the compositor's output.
    Picture screen() const;

private:
    void xdotool(const std::vector<std::string>& arguments);

    std::unique_ptr<ChildProcess> server_;
    std::string name_;
    void* connection_ = nullptr;
};

}  // namespace orvane::testing
