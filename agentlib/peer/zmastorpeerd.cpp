// zmastorpeerd: the storage peer manager.
#include "peer.h"

#include "zrvagent/agent_build.h"

namespace {
// CX_Connect() stops at the 0, so six trees are registered, one record each, all naming port base
// + 3 (25378 by default); reordering the list moves that port.
const int IWantTheseTrees[] = {3, 5, 7, 8, 14, 16, 0};
const peer_build kStorage = {ZRV_BUILD_STORAGE,
                             "Storage_Peer",
                             IWantTheseTrees,
                             "[zmastorpeer]",
                             "Started Storage Agents Peer Manager\n",
                             "Terminating Storage Agents Peer Manager...\n",
                             0,
                             1};
} // namespace

int main(int argc, char **argv) {
  // Set first, since peer_main() receives only the command line.
  zrv_set_peer_build(&kStorage);
  return peer_main(argc, argv);
}
