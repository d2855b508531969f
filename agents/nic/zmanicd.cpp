// zmanicd, the NIC agent: serves the NIC MIB (tree 18) to the SNMP master agent over the zmaX link
// and watches link events on a second thread. It stays in the foreground and writes its messages
// to standard error.
//
// Signals: SIGTERM and SIGINT end the agent (the tree is unregistered first); SIGHUP makes the link
// trap thread read the SNMP and agents' configuration again.
#include "nic_agent.h"
#include "nic_table.h"
#include "nic_trapd.h"
#include "peer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

const int kTrees[] = {NIC_TREE, 0};
pthread_t g_mainThread;

// Ends the main thread's wait. A stop signal taken by another thread (the link's receiver) is
// passed on to the main thread; restarted system calls keep that thread's receive going.
void onStop(int signal) {
  if (!pthread_equal(pthread_self(), g_mainThread)) pthread_kill(g_mainThread, signal);
}

void installStopHandlers() {
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

} // namespace

int main(int argc, char **argv) {
  const char *program = argv[0];
  g_mainThread = pthread_self();
  nic_set_min_poll(NIC_MIN_POLL);
  if (nic_set_poll_frequency(NIC_DEFAULT_POLL) != 0)
    std::fprintf(stderr, "%s: could not set poll default interval (%d)\n", program, NIC_DEFAULT_POLL);
  if (nic_options(argc, argv) == 1) {
    std::fprintf(stderr, "ERROR: zmanic could not start\n");
    return 1;
  }
  std::fprintf(stderr, "zmanic started\n");

  struct variable7 *table = nullptr;
  int count = 0;
  if (nic_mib_table(&table, &count) != 0) return 1;
  static nic_search_node tree{};
  if (nic_build_search_tree(&tree, table, count) != 0) {
    std::fprintf(stderr, "%s: ERROR, could not load NIC MIB search tree, %s,%d\n", program, "zmanicd", __LINE__);
    return 1;
  }
  nic_serve(table, count, &tree);

  // SIGHUP is the trap thread's; the main thread and the link's receiver leave it alone.
  sigset_t hup;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hup, nullptr);
  installStopHandlers();

  pthread_t trapThread;
  int rc = pthread_create(&trapThread, nullptr, nic_trap_thread, &nic_traps_enabled);
  if (rc != 0) {
    std::fprintf(stderr, "%s: ERROR, could not start trap thread, %d, %d, %s,%d\n", program, rc, errno, "zmanicd",
                 __LINE__);
    return 1;
  }
  pthread_detach(trapThread);

  CX_Connect("zrvnicd", kTrees, nic_request_callback);
  CX_DisConnect(kTrees);
  // The trap thread may still be reading: end without running static destructors under it.
  std::fflush(nullptr);
  _exit(1);
}
