// Test support: free loopback ports for servers a test starts.
#ifndef ZRV_TESTING_PORTS_H
#define ZRV_TESTING_PORTS_H

namespace zrv::testing {

// A loopback port of the socket type (SOCK_STREAM or SOCK_DGRAM) that is free now, and whose
// port + offset is free too. Ports come from below the kernel's ephemeral range: a port the kernel
// handed out and took back could be given the next moment to any client socket (an snmpget, a
// trap session), and the server the test starts later would then fail to bind it. Each port handed
// out starts a block of 32 ports that no other test process is handed while this one runs, so a
// server may bind the ports just above it too (for offsets below 32). Ports that a running demo
// of this machine listed as its own are not handed out either.
int freeLoopbackPort(int sockType, int offset = 0);

// Whether a socket of the type can bind 127.0.0.1 at the port now. It tries the bind, so it holds
// the port for a moment: only for ports no server has been told to bind yet.
bool loopbackPortFree(int sockType, int port);

// Whether a server serves 127.0.0.1 at the port: a UDP socket is bound to it, or a TCP socket
// listens on it. It only reads the kernel's socket tables (/proc/net), so a server starting at
// this very moment never finds its port held by the look (a probing bind would take the port
// for an instant, and a server binding it just then fails).
bool loopbackPortServed(int sockType, int port);

} // namespace zrv::testing

#endif
