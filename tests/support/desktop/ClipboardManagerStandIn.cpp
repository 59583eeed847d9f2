// A clipboard manager as desktops run one: it owns CLIPBOARD_MANAGER, and when a program that
// owns the clipboard ends, that program asks it to save the contents (SAVE_TARGETS); it then
// fetches the text and owns the clipboard from then on. Prints "ready" once it owns the
// manager selection and "saved <text>" after each save. Text only, which is all tests read.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>

namespace {

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Fetches CLIPBOARD as UTF8_STRING from its owner; empty when it answers nothing.
std::string fetchClipboard(Display* display, Window window) {
    const Atom property = atom(display, "ORVANE_SAVED");
    XConvertSelection(display, atom(display, "CLIPBOARD"), atom(display, "UTF8_STRING"), property, window,
                      CurrentTime);
    XEvent event;
    do XNextEvent(display, &event);
    while (event.type != SelectionNotify);
    if (event.xselection.property == None) return {};
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                           &remaining, &data) == Success &&
        data && format == 8)
        text.assign(reinterpret_cast<const char*>(data), items);
    if (data) XFree(data);
    return text;
}

void answer(Display* display, const XSelectionRequestEvent& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom manager = atom(display, "CLIPBOARD_MANAGER");
    const Atom clipboard = atom(display, "CLIPBOARD");
    const Atom targets = atom(display, "TARGETS");
    const Atom utf8 = atom(display, "UTF8_STRING");
    XSetSelectionOwner(display, manager, window, CurrentTime);
    if (XGetSelectionOwner(display, manager) != window) return 1;
    std::printf("ready\n");
    std::fflush(stdout);

    std::string saved;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        if (request.selection == manager && request.target == atom(display, "SAVE_TARGETS")) {
            saved = fetchClipboard(display, window);
            XSetSelectionOwner(display, clipboard, window, CurrentTime);
            answer(display, request, request.property);
            std::printf("saved %s\n", saved.c_str());
            std::fflush(stdout);
        } else if (request.selection == clipboard && request.target == targets) {
            const Atom offered[] = {targets, utf8, XA_STRING};
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 3);
            answer(display, request, request.property);
        } else if (request.selection == clipboard && (request.target == utf8 || request.target == XA_STRING)) {
            XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(saved.data()), static_cast<int>(saved.size()));
            answer(display, request, request.property);
        } else {
            answer(display, request, None);
        }
    }
}
