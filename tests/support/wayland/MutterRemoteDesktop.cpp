/*
 * Feeds pointer and keyboard events to mutter through blocking D-Bus calls on a private bus
 * connection. The constructor waits for mutter's bus name, creates a session, keeps its object
 * path, starts it and sends a few throwaway events, so that a test's first real key or click
 * counts. After that, each input method packs its arguments into a GVariant and passes them to one
 * shared helper, which throws std::runtime_error when mutter answers with an error or not in time.
 * The destructor stops the session before it closes the connection.
 */
#include "support/wayland/MutterRemoteDesktop.h"

#include <gio/gio.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/common/WaitBudget.h"

namespace orvane::testing {

namespace {

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

// Frees the error after copying its text, so the caller must not touch the pointer again.
std::string takeMessage(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

}  // namespace

MutterRemoteDesktop::MutterRemoteDesktop(const std::string& busAddress) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) throw std::runtime_error("cannot join the session bus: " + takeMessage(error));
    // mutter takes its names on the bus a moment after its Wayland socket appears; no signal
    // tells this connection about a name it has not watched yet, so ask again and again.
    const auto deadline = std::chrono::steady_clock::now() + kWaitBudget;
    while (true) {
        // A failed query returns null and counts as "no owner yet": it is simply repeated until
        // the deadline.
        GVariant* owner = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // g_variant_get writes a gboolean, which is an int; a C++ bool here would be too small for
        // it.
        gboolean has = FALSE;
        if (owner) {
            g_variant_get(owner, "(b)", &has);
            g_variant_unref(owner);
        }
        if (has) break;
        if (std::chrono::steady_clock::now() > deadline) {
            g_object_unref(connection_);
            throw std::runtime_error("mutter never offered its remote-desktop interface");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    GVariant* created = g_dbus_connection_call_sync(connection_, kService, "/org/gnome/Mutter/RemoteDesktop", kService,
                                                    "CreateSession", nullptr, G_VARIANT_TYPE("(o)"),
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!created) {
        g_object_unref(connection_);
        throw std::runtime_error("mutter's CreateSession failed: " + takeMessage(error));
    }
    const gchar* path = nullptr;
    // "&o" borrows the string from the reply, so it has to be copied into session_ before the
    // reply is released.
    g_variant_get(created, "(&o)", &path);
    session_ = path;
    g_variant_unref(created);
    try {
        call("Start", nullptr);
        // mutter drops the first key of a new session's keyboard; let that be a lone Shift.
        key(KEY_RIGHTSHIFT, true);
        key(KEY_RIGHTSHIFT, false);
        // The same may hold for the pointer: a first click on the still empty desktop, which
        // mutter ignores.
        moveTo(1, 1);
        button(BTN_LEFT, true);
        button(BTN_LEFT, false);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the connection is
        // released here.
        g_object_unref(connection_);
        throw;
    }
}

MutterRemoteDesktop::~MutterRemoteDesktop() {
    // Calls D-Bus directly instead of through call(), which throws: a destructor must not, and
    // mutter may already be gone. The result is ignored, and the wait ends after 5000 ms.
    GVariant* result = g_dbus_connection_call_sync(connection_, kService, session_.c_str(), kSessionInterface, "Stop",
                                                   nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (result) g_variant_unref(result);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

// Takes a GVariant fresh from g_variant_new, or null for a method without arguments. The D-Bus
// call takes over its floating reference, so callers must not unref it. The reply's content is
// dropped; only its arrival matters.
void MutterRemoteDesktop::call(const char* method, void* arguments) {
    GError* error = nullptr;
    GVariant* result =
        g_dbus_connection_call_sync(connection_, kService, session_.c_str(), kSessionInterface, method,
                                    static_cast<GVariant*>(arguments), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                    static_cast<int>(kWaitBudget.count()), nullptr, &error);
    if (!result) throw std::runtime_error(std::string("mutter's ") + method + " failed: " + takeMessage(error));
    g_variant_unref(result);
}

void MutterRemoteDesktop::moveTo(int x, int y) {
    // From the corner: mutter clamps the pointer to the screen, so this lands at (0, 0).
    call("NotifyPointerMotionRelative", g_variant_new("(dd)", -100000.0, -100000.0));
    // With the pointer at (0, 0), a relative motion of (x, y) ends at exactly that screen
    // position: moveTo(1, 1) sends (-100000, -100000), then (1, 1).
    call("NotifyPointerMotionRelative", g_variant_new("(dd)", static_cast<double>(x), static_cast<double>(y)));
}

void MutterRemoteDesktop::moveBy(int dx, int dy) {
    call("NotifyPointerMotionRelative", g_variant_new("(dd)", static_cast<double>(dx), static_cast<double>(dy)));
}

void MutterRemoteDesktop::button(uint32_t code, bool pressed) {
    // Buttons travel as a signed integer ("i") and keys as an unsigned one ("u"); the format
    // string must match both mutter's signature and the C type passed.
    call("NotifyPointerButton", g_variant_new("(ib)", static_cast<gint32>(code), pressed ? TRUE : FALSE));
}

void MutterRemoteDesktop::key(uint32_t code, bool pressed) {
    call("NotifyKeyboardKeycode", g_variant_new("(ub)", code, pressed ? TRUE : FALSE));
}

}  // namespace orvane::testing
