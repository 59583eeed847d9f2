#pragma once
// What another process of the same user can leave where the program keeps a file: a FIFO, a
// socket, a folder, or a link to a FIFO, a file or a folder outside. A reader that waits for a
// FIFO's writer, follows a link or takes a folder for a file shows against them.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/AtomicFile.h"

namespace orvane::testing {

enum class OddKind { fifo, socket, folder, fifoLink, fileLink, folderLink };

inline std::vector<OddKind> allOddKinds() {
    return {OddKind::fifo,     OddKind::socket,   OddKind::folder,
            OddKind::fifoLink, OddKind::fileLink, OddKind::folderLink};
}

inline std::string oddKindName(OddKind kind) {
    static const char* const names[] = {"Fifo", "Socket", "Folder", "LinkToAFifo", "LinkToAFile", "LinkToAFolder"};
    return names[static_cast<int>(kind)];
}

// Puts `kind` at `at` (whatever was there goes); a link's target is made in `outside`, a folder
// that must exist. The target file holds text, so only a reader that follows the link gets any.
inline void putOddEntry(OddKind kind, const std::filesystem::path& at, const std::filesystem::path& outside) {
    namespace fs = std::filesystem;
    fs::remove_all(at);
    const auto fail = [&](const char* what) { throw std::runtime_error(std::string(what) + " " + at.string()); };
    switch (kind) {
        case OddKind::fifo:
            if (::mkfifo(at.c_str(), 0600) != 0) fail("mkfifo");
            break;
        case OddKind::socket: {
            // A socket's path is short: bound beside the link targets, then moved in place.
            const fs::path bound = outside / "s";
            fs::remove(bound);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (bound.native().size() >= sizeof address.sun_path) fail("socket path too long for");
            std::strcpy(address.sun_path, bound.c_str());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool bound_here = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (!bound_here) fail("bind");
            fs::rename(bound, at);
            break;
        }
        case OddKind::folder: fs::create_directory(at); break;
        case OddKind::fifoLink: {
            const fs::path fifo = outside / (at.filename().string() + ".fifo");
            fs::remove(fifo);
            if (::mkfifo(fifo.c_str(), 0600) != 0) fail("mkfifo outside for");
            fs::create_symlink(fifo, at);
            break;
        }
        case OddKind::fileLink: {
            const fs::path file = outside / (at.filename().string() + ".outside");
            writeFileAtomically(file, "A file of the person's, outside the outbox.\n");
            fs::create_symlink(file, at);
            break;
        }
        case OddKind::folderLink: {
            const fs::path folder = outside / (at.filename().string() + ".folder");
            fs::create_directories(folder);
            fs::create_directory_symlink(folder, at);
            break;
        }
    }
}

}  // namespace orvane::testing
