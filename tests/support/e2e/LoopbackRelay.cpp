#include "support/e2e/LoopbackRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace orvane::testing {

namespace {

// The relay passes on each piece as it comes; Nagle's algorithm on its own sockets would hold
// the pieces back for the peer's delayed acknowledgement (tens of milliseconds per exchange),
// a delay that neither the program nor the service makes.
void sendAtOnce(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One relayed connection: bytes read from one side and not yet written to the other.
struct Pair {
    int client = -1;
    int server = -1;
    std::string toServer, toClient;
    bool clientClosed = false, serverClosed = false;
};

void closePair(Pair& pair) {
    if (pair.client >= 0) close(pair.client);
    if (pair.server >= 0) close(pair.server);
    pair.client = pair.server = -1;
}

// Reads what is available from `from` into `buffer`; false at end of stream or error.
bool pump(int from, std::string& buffer) {
    char chunk[16384];
    const ssize_t count = read(from, chunk, sizeof chunk);
    if (count > 0) {
        buffer.append(chunk, static_cast<size_t>(count));
        return true;
    }
    return count < 0 && (errno == EAGAIN || errno == EINTR);
}

bool flush(int to, std::string& buffer) {
    while (!buffer.empty()) {
        const ssize_t count = write(to, buffer.data(), buffer.size());
        if (count < 0) return errno == EAGAIN || errno == EINTR;
        buffer.erase(0, static_cast<size_t>(count));
    }
    return true;
}

}  // namespace

LoopbackRelay::LoopbackRelay(int targetPort) : targetPort_(targetPort) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    openListener();
    thread_ = std::thread([this] { run(); });
}

LoopbackRelay::~LoopbackRelay() {
    stopping_ = true;
    wake();
    thread_.join();
    if (listener_ >= 0) close(listener_);
    close(wakeRead_);
    close(wakeWrite_);
}

void LoopbackRelay::openListener() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // Beside the socket that holds the port.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address = loopbackAddress(port_);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
        close(fd);
        throw std::runtime_error("the relay cannot listen on port " + std::to_string(port_));
    }
    listener_ = fd;
}

void LoopbackRelay::wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(wakeWrite_, &byte, 1);
}

void LoopbackRelay::goDown() {
    std::unique_lock lock(mutex_);
    down_ = true;
    cut_ = true;
    wake();
    // The relay's thread closes the sockets it polls (closing them here could hand their
    // numbers to a new socket while it still polls them); it is down once it says so.
    cutDone_.wait(lock, [this] { return !cut_; });
}

void LoopbackRelay::comeUp() {
    {
        std::lock_guard lock(mutex_);
        if (!down_) return;
        openListener();
        down_ = false;
    }
    wake();
}

bool LoopbackRelay::isUp() const {
    std::lock_guard lock(mutex_);
    return !down_;
}

void LoopbackRelay::run() {
    std::vector<Pair> pairs;
    while (!stopping_) {
        int listener;
        {
            std::lock_guard lock(mutex_);
            if (cut_) {
                if (listener_ >= 0) close(listener_);
                listener_ = -1;
                for (auto& pair : pairs) closePair(pair);
                pairs.clear();
                cut_ = false;
                cutDone_.notify_all();
            }
            listener = listener_;
        }
        std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}};
        if (listener >= 0) fds.push_back({listener, POLLIN, 0});
        const size_t first = fds.size();
        const size_t polled = pairs.size();  // connections accepted below wait for the next round
        for (const auto& pair : pairs) {
            fds.push_back({pair.client, static_cast<short>((pair.clientClosed ? 0 : POLLIN) | (pair.toClient.empty() ? 0 : POLLOUT)), 0});
            fds.push_back({pair.server, static_cast<short>((pair.serverClosed ? 0 : POLLIN) | (pair.toServer.empty() ? 0 : POLLOUT)), 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            char drain[64];
            while (read(wakeRead_, drain, sizeof drain) > 0) {
            }
            continue;  // the listener or the cut may have changed
        }
        if (listener >= 0 && (fds[1].revents & POLLIN)) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0) {
                const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in target = loopbackAddress(targetPort_);
                if (server >= 0 && connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
                    fcntl(server, F_SETFL, O_NONBLOCK);
                    sendAtOnce(client);
                    sendAtOnce(server);
                    pairs.push_back({client, server, {}, {}, false, false});
                } else {
                    if (server >= 0) close(server);
                    close(client);
                }
            }
        }
        for (size_t i = 0; i < polled; ++i) {
            Pair& pair = pairs[i];
            const pollfd& client = fds[first + 2 * i];
            const pollfd& server = fds[first + 2 * i + 1];
            if (client.revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!pump(pair.client, pair.toServer)) pair.clientClosed = true;
            }
            if (server.revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!pump(pair.server, pair.toClient)) pair.serverClosed = true;
            }
            const bool alive = flush(pair.server, pair.toServer) && flush(pair.client, pair.toClient);
            // A side that ended passes its end on once what it sent has been written.
            if (pair.clientClosed && pair.toServer.empty()) shutdown(pair.server, SHUT_WR);
            if (pair.serverClosed && pair.toClient.empty()) shutdown(pair.client, SHUT_WR);
            if (!alive || (pair.clientClosed && pair.serverClosed)) closePair(pair);
        }
        std::erase_if(pairs, [](const Pair& pair) { return pair.client < 0; });
    }
    for (auto& pair : pairs) closePair(pair);
}

}  // namespace orvane::testing
