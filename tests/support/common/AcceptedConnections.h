#pragma once

namespace orvane::testing {

// Ends the reading side of every connection a server of this process accepted on `port` of
// 127.0.0.1: a server thread that waits for the next request on a kept connection reads the
// end of the stream and lets the connection go at once, and an answer still being written goes
// out whole. Servers that keep connections between requests call it when they stop, so they
// do not wait for clients that hold idle connections.
void endAcceptedConnections(int port);

}  // namespace orvane::testing
