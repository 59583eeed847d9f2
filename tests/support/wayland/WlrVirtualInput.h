#pragma once
// A pointer and a keyboard for a wlroots compositor (sway) that has no input devices: a small
// Wayland client, speaking the wire protocol itself (no libwayland here), that creates a
// virtual pointer (zwlr_virtual_pointer_v1) and a virtual keyboard (zwp_virtual_keyboard_v1)
// on the default seat. The compositor delivers their events as it does a device's, to native
// and XWayland clients alike; while they exist the seat has the pointer and keyboard
// capabilities, so `swaymsg seat seat0 cursor ...` reaches clients too.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace orvane::testing {

class WlrVirtualInput {
public:
    // `socket` is the compositor's Wayland socket. Throws std::runtime_error when it cannot
    // connect or the compositor lacks one of the two protocols.
    WlrVirtualInput(const std::filesystem::path& socket, int layoutWidth, int layoutHeight);
    ~WlrVirtualInput();
    WlrVirtualInput(const WlrVirtualInput&) = delete;
    WlrVirtualInput& operator=(const WlrVirtualInput&) = delete;

    // Moves the pointer to (x, y) of the output layout.
    void moveTo(int x, int y);
    // A button (evdev code, e.g. BTN_LEFT) pressed or released.
    void button(uint32_t code, bool pressed);
    // A key (evdev code, e.g. KEY_ESC) pressed or released.
    void key(uint32_t code, bool pressed);
    // Returns once the compositor has handled every request sent before.
    void roundTrip();

private:
    void send(uint32_t object, uint16_t opcode, const std::string& arguments, int fd = -1);
    void readEvents(uint32_t untilCallback);
    uint32_t newId() { return nextId_++; }
    uint32_t now() const;

    int socket_ = -1;
    uint32_t nextId_ = 2;
    uint32_t registry_ = 0;
    uint32_t seat_ = 0;
    uint32_t pointerManager_ = 0;
    uint32_t keyboardManager_ = 0;
    uint32_t pointer_ = 0;
    uint32_t keyboard_ = 0;
    int width_;
    int height_;
    std::string error_;
    std::map<std::string, std::pair<uint32_t, uint32_t>> globals_;  // interface: name, version
};

}  // namespace orvane::testing
