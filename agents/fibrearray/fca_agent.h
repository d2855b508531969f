// The fibre-array agent's process state and the steps of one poll.
//
// The agent is single-threaded: everything runs inside the frame's callbacks. The state below is
// made at start-up (the port and controller scans run once; their descriptors stay open for the
// whole run) and kept until clean-up.
#ifndef ZRV_AGENTS_FIBREARRAY_FCA_AGENT_H
#define ZRV_AGENTS_FIBREARRAY_FCA_AGENT_H

#include "fca_list.h"

#include "infomgr_client.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One device node answered by the zrvfc driver, in scan order and then sorted by PCI function.
struct ZrvfcPort {
  int fd = -1;
  std::array<uint8_t, 8> lun{}; // the identify answer: LUN address and one word
  uint32_t word = 0;
  int bus = 0, device = 0, function = 0;
  int lc = 0, node = 0, slot = -1;
};

// One zwexa controller node.
struct ZwexaCtlr {
  int fd = -1;
  int number = 0; // controller number, counted from zrvfc_count up
  int slot = -1;
  uint32_t board_id = 0;
};

namespace fca {

// Registry directories, relative to the storage registry root (the frame's working directory).
constexpr const char *kRegistryRoot = "/var/spool/zorvan/storage/registry";
constexpr const char *fca_dir = "fca";
constexpr const char *stsys_dir = "stsys";

// The MIB revision the misc object carries.
constexpr int kMibRevMajor = 1, kMibRevMinor = 16;
// The trap-file sweep runs every this many polls.
constexpr int kTrapFileSweepPolls = 101;
constexpr size_t kMaxTrapFiles = 100, kTrapFileNameSize = 50;
// Five failed polls in a row end the agent.
constexpr int kMaxConsecutiveFailures = 5;

struct AgentState {
  int first_poll = 1;
  bool watching = false; // the first poll found a driver or a controller to watch
  int total_failures = 0;
  int consecutive_failures = 0;
  int trap_file_polls = 0;
  std::vector<std::string> trap_files;
  uint16_t box_counter = 0;
  std::vector<ZrvfcPort> zrvfc_ports;
  int zrvfc_count = 0;
  std::vector<ZwexaCtlr> zwexa_ctlrs;
  int zwexa_count = 0;
  ctlr_node ctlr_tree{};
  bool ctlr_tree_built = false;
  int driver_versions_shown = 1;
};

// The agent's state and its one FcaList.
AgentState &state();
FcaList &fcaList();

// Numbering of the scanned zrvfc ports: sorts them by bus x 256 + device x 8 + function (stable)
// and gives each its logical controller (`lc`) and port (`node`); returns the number of logical
// controllers.
int numberZrvfcPorts(std::vector<ZrvfcPort> &ports);

// Start-up scans (Part of agent_options): the zrvfc ports "/dev/sda".."/dev/sdz" and the zwexa
// controllers "/dev/zwexa/c0d0".."c7d0"; the information manager's fibre controllers.
void scanZrvfcPorts();
void scanZwexaCtlrs();
void buildCtlrTree();

// Controller numbers: zrvfc 0 .. zrvfc_count - 1, then the zwexa controllers, then the information
// manager's. The next existing number above `n` (-1 starts), or -1 after the last.
int nextControllerNumber(int n);
// The kind of a controller number (kKindZrvfc, kKindZwexa, kKindInfoMgr), or 0.
int controllerKind(int number);
// The information manager's node of a controller number, or null.
const ctlr_node *ctlrNodeOf(int number);

// One list build and the writing of every object (see fca_agent.cpp). 0 or -1.
int CreateFcaLists();

// Writes every fibre-array object and every storage-system object. 0 or -1.
int do_update_fca_all(FcaList &list);
int do_update_fca_Ss_all(FcaList &list);
// The misc object with the given condition. 0 or -1.
int do_update_fca_misc(int condition);

// Removes everything inside `fca_dir` in-process (the registry directory is kept).
void wipeFcaDir();
// The trap-file sweep: unlinks the names of the last sweep, creates "trap.0" and lists the names
// beginning with "trap" in `fca_dir` anew (at most 100, 49 characters each).
void sweepTrapFiles();

// The timing settings: the start-up sleep (ZRV_AGENT_STARTUP_MS, 5000 by default).
long startupSleepMs();

} // namespace fca

#endif
