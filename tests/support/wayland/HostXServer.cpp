/*
 * Runs a private Xvfb as a child process and drives it over two routes. Short-lived xdotool
 * processes send pointer motion and buttons, while one Xlib connection, held from constructor to
 * destructor, sends keys, finds the pointer and captures the screen. Both routes need the display
 * name that the constructor builds from the server's first line of output.
 */
#include "support/wayland/HostXServer.h"

#include <stdexcept>

#include "support/common/WaitBudget.h"
#include "support/e2e/ChildProcess.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace orvane::testing {

HostXServer::HostXServer(int width, int height, const std::filesystem::path& log) {
    // -displayfd picks a free display and writes its number to standard output.
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                                 "-noreset", "-ac"},
        ChildProcess::Options{{}, log, true});
    // Xvfb writes the number once it is ready for clients, so the single XOpenDisplay below needs
    // no retry. A line "5" gives the name ":5".
    const auto number = server_->waitForLine([](const std::string& line) { return !line.empty(); }, kWaitBudget);
    if (!number) throw std::runtime_error("the host Xvfb did not start");
    name_ = ":" + *number;
    connection_ = XOpenDisplay(name_.c_str());
    if (!connection_) throw std::runtime_error("cannot open the host Xvfb " + name_);
}

HostXServer::~HostXServer() {
    // Close the connection while the server still runs: by default Xlib ends the whole process
    // when it finds its server gone.
    if (connection_) XCloseDisplay(static_cast<Display*>(connection_));
    server_->stop();
}

void HostXServer::xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto result = runProgram(command, kWaitBudget, {"DISPLAY=" + name_});
    if (result.exitCode != 0) throw std::runtime_error("xdotool failed: " + result.output);
}

void HostXServer::moveTo(int x, int y) { xdotool({"mousemove", std::to_string(x), std::to_string(y)}); }

void HostXServer::nudgePointer() {
    auto* display = static_cast<Display*>(connection_);
    Window root = 0, child = 0;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &mask);
    // From x = 640 the pointer goes to 639 and back; at x = 0 nothing lies to the left, so it goes
    // to 1 instead.
    moveTo(x > 0 ? x - 1 : x + 1, y);
    moveTo(x, y);
}

void HostXServer::button(int number, bool pressed) {
    xdotool({pressed ? "mousedown" : "mouseup", std::to_string(number)});
}

void HostXServer::click(int number) { xdotool({"click", std::to_string(number)}); }

void HostXServer::key(unsigned code, bool pressed) {
    // The X server's keycodes are the evdev codes moved by 8.
    auto* display = static_cast<Display*>(connection_);
    // KEY_ESC, evdev code 1, becomes keycode 9. CurrentTime is 0, which as this call's delay means
    // at once.
    XTestFakeKeyEvent(display, code + 8, pressed ? True : False, CurrentTime);
    // Without this the request could stay in Xlib's buffer after the method returns.
    XSync(display, False);
}

Picture HostXServer::screen() const {
    auto* display = static_cast<Display*>(connection_);
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, root, &attributes)) throw std::runtime_error("the host Xvfb has no screen");
    XImage* image = XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                              ZPixmap);
    if (!image) throw std::runtime_error("cannot read the host Xvfb's screen");
    Picture picture{attributes.width, attributes.height, {}};
    picture.pixels.reserve(size_t(picture.width) * size_t(picture.height));
    // Row by row, because Picture::at reads index y * width + x; the mask keeps the 24 colour
    // bits.
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(uint32_t(XGetPixel(image, x, y)) & 0xffffffu);
    XDestroyImage(image);
    return picture;
}

}  // namespace orvane::testing
