// A test program as the harness's own test runs it: it starts, through the test harness, what an
// end-to-end test starts (a simulated server, snmpd), a peer manager that detaches itself (no -f)
// and a second simulator that detaches itself (--daemon, in a directory of the root), prints its
// host root and waits to be killed.
#include "snmp_services.h"
#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <unistd.h>

#include <cstdio>

int main() {
  using namespace zrv::testing;
  using namespace zrv::snmptest;
  TempRoot root;
  SimProcess sim(root.path(), serverFile("default.json"));
  SnmpSetup setup;
  setup.write(root.path(), 0);
  Child snmpd = startSnmpd(root.path(), setup);
  Child peer({builtProgram("zmastorpeerd")}, root / "/peer.out", root / "/peer.err");
  run({builtProgram("zrvsim"), "--daemon", "--root", root / "/detached", "--server", root / "/sim-server.json"});
  std::printf("%s\n", root.path().c_str());
  std::fflush(stdout);
  while (true) pause();
}
