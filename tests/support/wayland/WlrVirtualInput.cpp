/*
 * Speaks the Wayland wire protocol by hand over a Unix socket to give a compositor's seat a
 * virtual pointer and a virtual keyboard. The constructor connects, collects the compositor's
 * globals, binds the seat and the two device managers, creates both devices and uploads a keymap,
 * in that order, since each step uses ids from the one before. After that, moveTo, button and key
 * each pack their arguments, pass them to send and finish with roundTrip. That wait makes the
 * calls synchronous: on return the compositor has handled the requests, and a refusal it reported
 * has become an exception. Incoming data is read only during such a wait, in readEvents.
 */
#include "support/wayland/WlrVirtualInput.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "support/common/WaitBudget.h"

namespace orvane::testing {

namespace {

// Wire format: [object id][size << 16 | opcode][arguments, each padded to 4 bytes].
void putUint(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

// The length on the wire counts the terminating NUL but not the padding. "wl_seat" (7 characters)
// goes out as length 8, the text and one NUL; a text of 8 characters gets length 9 and four NULs,
// so there is always at least one.
void putString(std::string& out, const std::string& text) {
    putUint(out, static_cast<uint32_t>(text.size() + 1));
    out += text;
    out.append(4 - text.size() % 4, '\0');  // the terminating NUL and the padding
}

// The caller must have checked that four bytes are there. The copy avoids a misaligned read, and
// no byte swapping is needed because Wayland uses the host's byte order.
uint32_t getUint(const char* data) {
    uint32_t value;
    std::memcpy(&value, data, 4);
    return value;
}

// `available` counts the length field too. A null string (length 0) and a length that runs past
// the message both give an empty result; otherwise the NUL is left off.
std::string getString(const char* data, size_t available) {
    if (available < 4) return {};
    const uint32_t length = getUint(data);
    if (length == 0 || length > available - 4) return {};
    return std::string(data + 4, length - 1);
}

// The display is object 1 on every Wayland connection, without being created.
constexpr uint32_t kDisplay = 1;
// Requests and events by opcode (wayland.xml, wlr-virtual-pointer-unstable-v1.xml,
// virtual-keyboard-unstable-v1.xml).
constexpr uint16_t kDisplaySync = 0, kDisplayGetRegistry = 1;
constexpr uint16_t kDisplayError = 0;
// Requests and events are numbered separately, so both can be 0: bind is what we send to the
// registry, global is what it sends us.
constexpr uint16_t kRegistryBind = 0, kRegistryGlobal = 0;
constexpr uint16_t kCallbackDone = 0;
constexpr uint16_t kCreateVirtualPointer = 0, kPointerMotionAbsolute = 1, kPointerButton = 2, kPointerFrame = 4;
constexpr uint16_t kCreateVirtualKeyboard = 0, kKeyboardKeymap = 0, kKeyboardKey = 1;

std::string keymapText() {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                          xkb_context_unref);
    if (!context) throw std::runtime_error("xkb_context_new failed");
    xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
    if (!keymap) throw std::runtime_error("no xkb keymap for us/pc105");
    char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    std::string result(text);
    // xkbcommon hands over a malloc'ed string that the caller must free, hence the copy into
    // `result` first.
    std::free(text);
    return result;
}

}  // namespace

WlrVirtualInput::WlrVirtualInput(const std::filesystem::path& socketPath, int layoutWidth, int layoutHeight)
    : width_(layoutWidth), height_(layoutHeight) {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw std::runtime_error("socket failed");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.string().size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::strcpy(address.sun_path, socketPath.c_str());
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket_);
        throw std::runtime_error("cannot connect to " + socketPath.string());
    }
    try {
        // Stored before the request goes out because readEvents recognises the global events by
        // this id.
        registry_ = newId();
        std::string arguments;
        putUint(arguments, registry_);
        send(kDisplay, kDisplayGetRegistry, arguments);
        roundTrip();  // the globals arrive before the answer to a sync

        // The bind request names no fixed interface, so the interface name and version travel
        // ahead of the new id. The first argument is the number the compositor announced for the
        // global, which readEvents keeps as the first half of the pair.
        const auto bind = [&](const char* interface, uint32_t version) {
            const auto global = globals_.find(interface);
            if (global == globals_.end()) throw std::runtime_error(std::string("the compositor offers no ") + interface);
            const uint32_t id = newId();
            std::string bindArguments;
            putUint(bindArguments, global->second.first);
            putString(bindArguments, interface);
            putUint(bindArguments, version);
            putUint(bindArguments, id);
            send(registry_, kRegistryBind, bindArguments);
            return id;
        };
        seat_ = bind("wl_seat", 1);
        pointerManager_ = bind("zwlr_virtual_pointer_manager_v1", 1);
        keyboardManager_ = bind("zwp_virtual_keyboard_manager_v1", 1);

        pointer_ = newId();
        arguments.clear();
        putUint(arguments, seat_);
        putUint(arguments, pointer_);
        send(pointerManager_, kCreateVirtualPointer, arguments);

        keyboard_ = newId();
        arguments.clear();
        putUint(arguments, seat_);
        putUint(arguments, keyboard_);
        send(keyboardManager_, kCreateVirtualKeyboard, arguments);

        // The keymap goes as a file descriptor beside the message.
        const std::string keymap = keymapText();
        const int file = ::memfd_create("orvane-keymap", MFD_CLOEXEC);
        if (file < 0) throw std::runtime_error("memfd_create failed");
        // The size written, and announced below, includes the terminating NUL.
        const bool written = ::write(file, keymap.c_str(), keymap.size() + 1) == static_cast<ssize_t>(keymap.size() + 1);
        if (!written) {
            ::close(file);
            throw std::runtime_error("cannot write the keymap");
        }
        arguments.clear();
        putUint(arguments, 1);  // XKB_V1
        putUint(arguments, static_cast<uint32_t>(keymap.size() + 1));
        // The kernel puts its own reference to the file into the message, so our descriptor can be
        // closed once this returns. The keymap has to precede the first key request.
        send(keyboard_, kKeyboardKeymap, arguments, file);
        ::close(file);
        // Brings a refusal of the devices or the keymap out here instead of at the first input.
        roundTrip();
    } catch (...) {
        ::close(socket_);
        // The destructor does not run when a constructor throws, so the socket has to be closed in
        // this handler.
        socket_ = -1;
        throw;
    }
}

WlrVirtualInput::~WlrVirtualInput() {
    if (socket_ >= 0) ::close(socket_);  // the compositor removes both devices with the client
}

// Milliseconds from a clock that never goes back, cut to the 32 bits the protocol has for them;
// the value wraps about every 49.7 days.
uint32_t WlrVirtualInput::now() const {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void WlrVirtualInput::send(uint32_t object, uint16_t opcode, const std::string& arguments, int fd) {
    std::string message;
    putUint(message, object);
    // The size covers the 8-byte header: get_registry, with one 4-byte argument and opcode 1,
    // gives 12 << 16 | 1.
    putUint(message, static_cast<uint32_t>((arguments.size() + 8) << 16 | opcode));
    message += arguments;
    iovec part{message.data(), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* entry = CMSG_FIRSTHDR(&header);
        entry->cmsg_level = SOL_SOCKET;
        entry->cmsg_type = SCM_RIGHTS;
        entry->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(entry), &fd, sizeof(int));
    }
    // MSG_NOSIGNAL turns a vanished compositor into an error return rather than a SIGPIPE that
    // would end the test process. A short write counts as failure too.
    if (::sendmsg(socket_, &header, MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
        throw std::runtime_error("the compositor closed the connection" + (error_.empty() ? "" : ": " + error_));
}

// The compositor handles requests in order, so its answer to this sync comes after its reaction to
// everything sent earlier.
void WlrVirtualInput::roundTrip() {
    const uint32_t callback = newId();
    std::string arguments;
    putUint(arguments, callback);
    send(kDisplay, kDisplaySync, arguments);
    readEvents(callback);
}

void WlrVirtualInput::readEvents(uint32_t untilCallback) {
    // One deadline for the whole call, so a steady stream of unrelated events cannot extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + kWaitBudget;
    // Messages may arrive split or several at once, so bytes gather here until a whole one is
    // present.
    std::string pending;
    while (true) {
        while (pending.size() >= 8) {
            const uint32_t object = getUint(pending.data());
            const uint32_t sizeAndOpcode = getUint(pending.data() + 4);
            const uint32_t size = sizeAndOpcode >> 16;
            const uint32_t opcode = sizeAndOpcode & 0xffff;
            if (size < 8) throw std::runtime_error("a malformed Wayland message");
            if (pending.size() < size) break;
            const char* body = pending.data() + 8;
            const size_t bodySize = size - 8;
            if (object == kDisplay && opcode == kDisplayError && bodySize >= 8) {
                // An error event carries the object id and the error code, 8 bytes in all, before
                // its text.
                error_ = getString(body + 8, bodySize - 8);
                throw std::runtime_error("the compositor refused a request: " + error_);
            }
            if (object == registry_ && opcode == kRegistryGlobal && bodySize >= 8) {
                const std::string interface = getString(body + 4, bodySize - 4);
                // Length field plus padded text: "wl_seat" takes 4 + 8 = 12 bytes, so its version
                // sits at offset 16 of the body, after the 4-byte global number.
                const size_t stringSize = 4 + ((interface.size() + 1 + 3) / 4) * 4;
                if (bodySize >= 4 + stringSize + 4)
                    globals_[interface] = {getUint(body), getUint(body + 4 + stringSize)};
            }
            const bool done = object == untilCallback && opcode == kCallbackDone;
            // `body` points into `pending` and is invalid from here on.
            pending.erase(0, size);
            if (done) return;  // other events (the seat's, delete_id) need no answer
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("the compositor did not answer");
        pollfd entry{socket_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline decides.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        // Events that carry a file descriptor (none of those asked for here) are dropped with it.
        char buffer[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 28)];
        iovec part{buffer, sizeof buffer};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t count = ::recvmsg(socket_, &header, MSG_CMSG_CLOEXEC);
        if (count <= 0) throw std::runtime_error("the compositor closed the connection");
        for (cmsghdr* entry = CMSG_FIRSTHDR(&header); entry; entry = CMSG_NXTHDR(&header, entry))
            if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SCM_RIGHTS) {
                // The entry's length includes its header; with that taken off, 8 bytes left mean
                // two descriptors.
                const size_t fds = (entry->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < fds; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(entry) + i * sizeof(int), sizeof(int));
                    ::close(fd);
                }
            }
        pending.append(buffer, static_cast<size_t>(count));
    }
}

// The position is sent together with the layout's size as its extent, so 960 of 1920 is the
// middle. Coordinates must not be negative: the wire type is unsigned, and -1 would become
// 4294967295.
void WlrVirtualInput::moveTo(int x, int y) {
    std::string arguments;
    putUint(arguments, now());
    putUint(arguments, static_cast<uint32_t>(x));
    putUint(arguments, static_cast<uint32_t>(y));
    putUint(arguments, static_cast<uint32_t>(width_));
    putUint(arguments, static_cast<uint32_t>(height_));
    send(pointer_, kPointerMotionAbsolute, arguments);
    // A frame closes a group of pointer events that belong together, here just the one motion.
    send(pointer_, kPointerFrame, {});
    roundTrip();
}

// One call is one half of a click; the caller sends the matching release.
void WlrVirtualInput::button(uint32_t code, bool pressed) {
    std::string arguments;
    putUint(arguments, now());
    putUint(arguments, code);
    putUint(arguments, pressed ? 1 : 0);
    send(pointer_, kPointerButton, arguments);
    send(pointer_, kPointerFrame, {});
    roundTrip();
}

// Keyboard requests have no frame, so the key stands alone. It stays down until a call with
// `pressed` false.
void WlrVirtualInput::key(uint32_t code, bool pressed) {
    std::string arguments;
    putUint(arguments, now());
    putUint(arguments, code);
    putUint(arguments, pressed ? 1 : 0);
    send(keyboard_, kKeyboardKey, arguments);
    roundTrip();
}

}  // namespace orvane::testing
