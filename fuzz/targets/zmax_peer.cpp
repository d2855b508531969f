// zmaX datagrams as a peer manager takes them from the master agent: the link's own receiver
// (built into this target) with the storage build's request handler behind it, answering gets,
// getnexts and sets from an empty registry. Restart records are left out: they make the link
// register again over the network.
#include "zmax_link.cpp"

#include "zrvagent/agent_build.h"

namespace {
const int kTrees[] = {3, 5, 7, 8, 14, 16, 0};
const peer_build kStorage = {ZRV_BUILD_STORAGE, "Storage_Peer", kTrees, "[zmastorpeer]", "", "", 1, 1};

// The master's port as root's alone, so that every datagram reaches the request handler.
bool masterPortIsRoots(std::vector<zma::LoopbackSender> &out) {
  out.push_back({basePort(), 0});
  return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    zrv_set_peer_build(&kStorage);
    ZmaLogTestFlag = 1; // the request trace reads the OID too
    g_link.handler = RequestReceived;
    g_masterOwners.setReader(masterPortIsRoots);
    return true;
  }();
  (void)ready;
  if (size > 0 && data[0] == ZMAX_RESTARTED) return 0;
  sockaddr_in from = loopback(basePort());
  takeMasterDatagram(data, static_cast<ssize_t>(size), from, std::chrono::steady_clock::now());
  return 0;
}
