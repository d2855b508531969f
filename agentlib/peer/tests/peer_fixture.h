// The peer-manager tests' own fixture, on top of the shared SNMP test support.
#ifndef ZRV_PEER_TESTS_PEER_FIXTURE_H
#define ZRV_PEER_TESTS_PEER_FIXTURE_H

#include "snmp_services.h"

#include <string>

namespace zrv::peertest {

using namespace zrv::snmptest;

// The fixture registry of the foundation build, owned by the test process: host/misc (poll
// frequency, writable, 30; trap flags 5), host/info (name "testhost"; system role "role", a
// writable string of at most 8 bytes) and the table object host/filesys.3 (description "/home", space
// used 42).
void writeRegistry(const std::string &root);

} // namespace zrv::peertest

#endif
