#pragma once
// Presses of any pointer button anywhere on the X display, as XInput 2 raw events report them
// to every client that asks. Nothing is grabbed or taken from the window the press goes to:
// the panel learns of a click on another application or on the bare desktop background (where
// no window takes the focus) and closes. Events arrive on the shared X11Display connection,
// on the main thread, each with the server's time of the press (the time the events it gave
// other connections carry too).

#include <functional>
#include <memory>

namespace orvane {

class X11Display;

class PointerPressWatch {
public:
    // Starts watching; nullptr without a display or without XInput 2 on the server.
    static std::unique_ptr<PointerPressWatch> start(std::shared_ptr<X11Display> display, std::function<void(unsigned long time)> onPress);
    ~PointerPressWatch();
    PointerPressWatch(const PointerPressWatch&) = delete;
    PointerPressWatch& operator=(const PointerPressWatch&) = delete;

private:
    PointerPressWatch(std::shared_ptr<X11Display> display, int opcode, std::function<void(unsigned long time)> onPress);
    void select(bool on);

    std::shared_ptr<X11Display> display_;
    int opcode_ = 0;
    int listener_ = 0;
    std::function<void(unsigned long time)> onPress_;
};

}  // namespace orvane
