#pragma once
// A loopback TCP port held for a server of the test's own for as long as the test needs its
// address, also while the server is away. The hold is a socket bound to the port that never
// listens: a connection to the port is refused while no server listens there, and no other
// program (a test running beside this one) is given the port meanwhile. The server binds the
// same port with SO_REUSEPORT, as the hold does.

#include <netinet/in.h>

namespace orvane::testing {

class ReservedPort {
public:
    // Throws std::runtime_error when no port can be had.
    ReservedPort();
    ~ReservedPort();
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// 127.0.0.1:`port`.
sockaddr_in loopbackAddress(int port);

// True when a socket of another program could bind 127.0.0.1:`port` now.
bool loopbackPortFree(int port);

}  // namespace orvane::testing
