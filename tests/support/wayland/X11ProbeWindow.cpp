// An X11 window of its own process that says what reaches it, one line each on standard output:
// "window <id>" once mapped, "press <x> <y> <rootX> <rootY>" (button 1..3, window and root
// coordinates as the X server reports them), "release", "focus in" / "focus out" (the X input
// focus, grabs left out), "key <keycode>", and "sync <n>" for a client message of type
// ORVANE_PROBE_SYNC carrying n: the X server hands a client its events in order, so by then every
// event sent to the window before that message has had its line.
//
//   --title T          WM_NAME and _NET_WM_NAME; the class is "orvane-probe"
//   --size WxH         400x300 unless told
//   --floating         a dialog with fixed size hints: tiling window managers float it
//   --at X,Y           where it asks to be (0,0 unless told)
//   --override-redirect  never managed and never focused, above the other windows where it asks
//                      to be: as an input method's candidate list
//   --no-input         managed, its hints saying it takes no input: as an on-screen keyboard
//   --take-focus ignore|accept  lists WM_TAKE_FOCUS; "accept" sets the focus on itself when the
//                      window manager asks or a press comes, as a client that takes it itself

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string title = "orvane probe";
    unsigned width = 400, height = 300;
    bool floating = false, overrideRedirect = false, input = true;
    std::string takeFocus;
    int x = 0, y = 0;
    bool placed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--title" && i + 1 < argc) title = argv[++i];
        else if (argument == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%ux%u", &width, &height);
        else if (argument == "--floating") floating = true;
        else if (argument == "--at" && i + 1 < argc) placed = std::sscanf(argv[++i], "%d,%d", &x, &y) == 2;
        else if (argument == "--override-redirect") overrideRedirect = true;
        else if (argument == "--no-input") input = false;
        else if (argument == "--take-focus" && i + 1 < argc) takeFocus = argv[++i];
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0, 0xffffff);
    if (overrideRedirect) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
    }
    XStoreName(display, window, title.c_str());
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.c_str()), static_cast<int>(title.size()));
    char name[] = "orvane-probe";
    XClassHint classHint{name, name};
    XSetClassHint(display, window, &classHint);
    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = input ? True : False;
    XSetWMHints(display, window, &hints);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom takeFocusAtom = XInternAtom(display, "WM_TAKE_FOCUS", False);
    if (!takeFocus.empty()) {
        Atom listed = takeFocusAtom;
        XSetWMProtocols(display, window, &listed, 1);
    }
    XSizeHints size{};
    if (placed) {
        size.flags |= USPosition;
        size.x = x;
        size.y = y;
    }
    if (floating) {
        const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
        size.flags |= PMinSize | PMaxSize;
        size.min_width = size.max_width = static_cast<int>(width);
        size.min_height = size.max_height = static_cast<int>(height);
    }
    if (size.flags) XSetWMNormalHints(display, window, &size);
    XSelectInput(display, window,
                 ButtonPressMask | ButtonReleaseMask | FocusChangeMask | StructureNotifyMask | KeyPressMask);
    const Atom sync = XInternAtom(display, "ORVANE_PROBE_SYNC", False);
    if (overrideRedirect)
        XMapRaised(display, window);
    else
        XMapWindow(display, window);
    bool announced = false;
    while (true) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case MapNotify:
            if (!announced) say("window " + std::to_string(window));
            announced = true;
            break;
        case ButtonPress:
            // Taken before the press is told, so a test that reads the line knows it was asked.
            if (takeFocus == "accept") {
                XSetInputFocus(display, window, RevertToParent, event.xbutton.time);
                XSync(display, False);
            }
            say("press " + std::to_string(event.xbutton.x) + " " + std::to_string(event.xbutton.y) + " " +
                std::to_string(event.xbutton.x_root) + " " + std::to_string(event.xbutton.y_root));
            break;
        case ButtonRelease:
            say("release");
            break;
        case FocusIn:
            if (event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed) say("focus in");
            break;
        case FocusOut:
            if (event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed) say("focus out");
            break;
        case KeyPress:
            say("key " + std::to_string(event.xkey.keycode));
            break;
        case ClientMessage:
            if (event.xclient.message_type == sync) say("sync " + std::to_string(event.xclient.data.l[0]));
            if (event.xclient.message_type == protocols && Atom(event.xclient.data.l[0]) == takeFocusAtom &&
                takeFocus == "accept")
                XSetInputFocus(display, window, RevertToParent, Time(event.xclient.data.l[1]));
            break;
        default:
            break;
        }
    }
}
