// zmafdtnpeerd: the foundation peer manager.
#include "peer.h"

#include "zrvagent/agent_build.h"

namespace {
// The 0 ends the list. The first entry also sets the peer's UDP port, base port + 10: 25385 with
// the default base 25375.
const int IWantTheseTrees[] = {10, 11, 21, 0};
const peer_build kFoundation = {ZRV_BUILD_FOUNDATION,
                                "Foundation_Peer",
                                IWantTheseTrees,
                                "[zmafdtnpeer]",
                                "Started Foundation Agents Peer Manager\n",
                                "Terminating Foundation Agents Peer Manager...\n",
                                1,
                                0};
} // namespace

int main(int argc, char **argv) {
  // Must precede peer_main(), which is not passed the build.
  zrv_set_peer_build(&kFoundation);
  return peer_main(argc, argv);
}
