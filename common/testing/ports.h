// Test support: free loopback ports for servers a test starts.
#ifndef ZRV_TESTING_PORTS_H
#define ZRV_TESTING_PORTS_H

namespace zrv::testing {

// A loopback port of the socket type (SOCK_STREAM or SOCK_DGRAM) that is free now, and whose
// port + offset is free too. Ports come from below the kernel's ephemeral range: a port the kernel
// handed out and took back could be given the next moment to any client socket (an snmpget, a
// trap session), and the server the test starts later would then fail to bind it. Each port handed
// out starts a block of 32 ports that no other test process is handed while this one runs, so a
// server may bind the ports just above it too (for offsets below 32).
int freeLoopbackPort(int sockType, int offset = 0);

// Whether a socket of the type can bind 127.0.0.1 at the port now.
bool loopbackPortFree(int sockType, int port);

} // namespace zrv::testing

#endif
