#pragma once
// A person's pointer and keyboard on a headless mutter, through its remote-desktop D-Bus
// interface (org.gnome.Mutter.RemoteDesktop): mutter delivers the events as it does a
// device's. The session lives as long as this object's own bus connection.
//
// Absolute motion needs a screen-cast stream, which needs a PipeWire daemon; this uses relative
// motion from the top-left corner instead (mutter clamps the pointer to the screen and applies
// no acceleration to a virtual device).

#include <cstdint>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace orvane::testing {

class MutterRemoteDesktop {
public:
    // Waits (within the wait budget) for mutter's name on the bus at `busAddress`, then creates
    // and starts a session. Throws std::runtime_error when it cannot.
    explicit MutterRemoteDesktop(const std::string& busAddress);
    ~MutterRemoteDesktop();
    MutterRemoteDesktop(const MutterRemoteDesktop&) = delete;
    MutterRemoteDesktop& operator=(const MutterRemoteDesktop&) = delete;

    void moveTo(int x, int y);
    void moveBy(int dx, int dy);
    void button(uint32_t code, bool pressed);  // evdev code, e.g. BTN_LEFT
    void key(uint32_t code, bool pressed);     // evdev code, e.g. KEY_ESC

private:
    void call(const char* method, void* arguments);

    GDBusConnection* connection_ = nullptr;
    std::string session_;
};

}  // namespace orvane::testing
