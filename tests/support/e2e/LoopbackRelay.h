#pragma once
// A TCP relay on 127.0.0.1 in front of the test service: the application talks to the relay's
// port, and the test takes the service off the network and back without losing the service's
// state (its registered installations, sessions and records). While down, the port refuses
// connections and every relayed connection is cut, as when a host becomes unreachable; the port
// stays the relay's meanwhile (tests running beside it cannot be given it).

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/common/ReservedPort.h"

namespace orvane::testing {

class LoopbackRelay {
public:
    // Listens on a free port of 127.0.0.1 and relays to 127.0.0.1:`targetPort`.
    explicit LoopbackRelay(int targetPort);
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    int port() const { return port_; }
    // Stops listening and cuts every relayed connection.
    void goDown();
    // Listens on its port again.
    void comeUp();
    bool isUp() const;

private:
    void run();
    void openListener();
    void wake();

    int targetPort_;
    ReservedPort reserved_;
    int port_ = reserved_.port();
    mutable std::mutex mutex_;
    int listener_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;
    bool down_ = false;
    bool cut_ = false;
    std::condition_variable cutDone_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace orvane::testing
