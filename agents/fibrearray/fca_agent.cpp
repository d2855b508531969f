// zmafcad: the fibre-array agent, a storage sub-agent on the frame. This file supplies the frame's
// four callbacks (command line, start-up, one poll, clean-up), the start-up scans of the host
// controllers and the procedure of one list build and write pass.
#include "fca_agent.h"

#include "fca_hooks.h"
#include "fca_model.h"
#include "fca_objects.h"

#include "array_model.h"
#include "pci_rom.h"

#include "agent_settings.h"
#include "frame.h"
#include "host_path.h"
#include "hwio.h"
#include "registry_object.h"
#include "storage_agent.h"
#include "zrvagent/util.h"
#include "zrvfc_ioctl.h"
#include "zwexa_ioctl.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace zrv::agents;

namespace fca {

namespace {
// The sleep between the argument check and the options (5 seconds; ZRV_AGENT_STARTUP_MS).
constexpr long kStartupMs = 5000;
constexpr int kMaxZwexaCtlrs = 8;
} // namespace

// The function-local static is built on first use and shared by the scans, the polls and the
// clean-up, so callers take a reference to it and never hold a copy.
AgentState &state() {
  static AgentState s;
  return s;
}

FcaList &fcaList() {
  static FcaList list;
  return list;
}

int fca_driver_present(const char *name) { return zrv::arrayctl::driverPresent(name) ? 1 : 0; }

// Finds the slot by bus and device number. The table packs device and function into one byte, so a
// `devfn` of 0x22 is shifted down to device 4 before the comparison. The result is -1 when no
// entry matches.
int fca_pci_slot(int bus, int device) {
  // The routing table is read once, 50 entries at most.
  static irq_route_entry table[50];
  // -1 means the table has not been read yet. A failed read leaves 0, so the read is not tried
  // again and every later lookup answers -1.
  static int count = -1;
  if (count < 0) {
    count = 50;
    if (pci_irq_route_table(table, &count) != 0) count = 0;
    // The count comes back from the call and then bounds the loop over `table`, so it is held to
    // the array's 50 entries.
    count = std::clamp(count, 0, 50);
  }
  for (int i = 0; i < count; ++i)
    if (table[i].bus == bus && (table[i].devfn >> 3) == device) return table[i].slot;
  return -1;
}

long startupSleepMs() { return agent_setting_ms("ZRV_AGENT_STARTUP_MS", kStartupMs); }

// Ports with the same PCI address become nodes of one logical controller. With sorted keys 544,
// 544 and 552 (bus 2, devices 4, 4 and 5) the ports get lc/node 0/0, 0/1 and 1/0, and the result
// is 2, the number of logical controllers and not of ports.
int numberZrvfcPorts(std::vector<ZrvfcPort> &ports) {
  auto key = [](const ZrvfcPort &p) { return p.bus * 256 + p.device * 8 + p.function; };
  // Equal keys must be adjacent for the loop below, and the stable sort keeps ports of one address
  // in the order they were found, which fixes their node numbers.
  std::stable_sort(ports.begin(), ports.end(), [&](const ZrvfcPort &a, const ZrvfcPort &b) { return key(a) < key(b); });
  int count = 0;
  for (size_t i = 0; i < ports.size(); ++i) {
    ZrvfcPort &p = ports[i];
    if (i > 0 && key(ports[i - 1]) == key(p)) {
      p.lc = ports[i - 1].lc;
      p.node = ports[i - 1].node + 1;
    } else {
      p.lc = count++;
      p.node = 0;
    }
  }
  return count;
}

void scanZrvfcPorts() {
  AgentState &s = state();
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    char path[32];
    std::snprintf(path, sizeof path, ZRVFC_NODE_FORMAT, letter);
    int fd = hwio_open(path, O_RDONLY);
    // A letter that cannot be opened is passed over and the scan goes on, so gaps between the disk
    // nodes do no harm.
    if (fd < 0) continue;
    zrvfc_identify_struct id{};
    if (hwio_ioctl(fd, ZRVFC_IDENTIFY, &id) != 0) {
      hwio_close(fd);
      continue;
    }
    ZrvfcPort port;
    port.fd = fd;
    std::memcpy(port.lun.data(), id.lun_addr, 8);
    port.word = id.host_no;
    zrvfc_pci_info_struct pci{};
    // A port whose PCI query fails is still kept, with the address fields a new ZrvfcPort starts
    // with, and takes part in the numbering like the others.
    if (hwio_ioctl(fd, ZRVFC_GETPCIINFO, &pci) != 0) {
      std::perror("ioctl");
    } else {
      port.bus = pci.bus;
      port.device = pci.dev_fn >> 3;
      port.function = pci.dev_fn & 3;
    }
    s.zrvfc_ports.push_back(port);
  }
  // Sorting moves the elements of the vector, so slots are looked up afterwards. The count stored
  // here is also the first controller number given out by scanZwexaCtlrs, which must therefore run
  // later.
  s.zrvfc_count = numberZrvfcPorts(s.zrvfc_ports);
  for (ZrvfcPort &p : s.zrvfc_ports) p.slot = fca_pci_slot(p.bus, p.device);
}

void scanZwexaCtlrs() {
  AgentState &s = state();
  for (int n = 0; n < kMaxZwexaCtlrs; ++n) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/zwexa/c%dd0", n);
    int fd = hwio_open(path, O_RDONLY);
    // Unlike the port scan, the first node that cannot be opened ends this one, whereas a node
    // that opens but fails the PCI query is only skipped.
    if (fd < 0) break;
    zwexa_pci_info_struct pci{};
    int rc = hwio_ioctl(fd, ZWEXA_GETPCIINFO, &pci);
    if (rc != 0) {
      std::printf("Status = %d\n", rc);
      std::fflush(stdout);
      hwio_close(fd);
      continue;
    }
    ZwexaCtlr c;
    c.fd = fd;
    // Numbers continue after the zrvfc controllers and count only those accepted. With two zrvfc
    // controllers, and c0 failing its query, c1 becomes controller 2.
    c.number = s.zrvfc_count + s.zwexa_count;
    c.board_id = pci.board_id;
    c.slot = fca_pci_slot(pci.bus, pci.dev_fn >> 3);
    s.zwexa_ctlrs.push_back(c);
    ++s.zwexa_count;
  }
}

void buildCtlrTree() {
  AgentState &s = state();
  init_ctlr_node(&s.ctlr_tree);
  build_host_ctlr_list(&s.ctlr_tree, IMC_CLASS_FIBRE);
  s.ctlr_tree_built = true;
}

namespace {
int imCount() {
  AgentState &s = state();
  return s.ctlr_tree_built ? count_ctlr_nodes(&s.ctlr_tree) : 0;
}
} // namespace

// Maps the single number space onto the three access kinds by range. With two zrvfc and one zwexa
// controller, 0 and 1 are zrvfc, 2 is zwexa, and from 3 on a number counts only if the tree has a
// node for it. 0 means no such controller.
int controllerKind(int number) {
  AgentState &s = state();
  if (number < 0) return 0;
  if (number < s.zrvfc_count) return kKindZrvfc;
  if (number < s.zrvfc_count + s.zwexa_count) return kKindZwexa;
  if (ctlrNodeOf(number)) return kKindInfoMgr;
  return 0;
}

const ctlr_node *ctlrNodeOf(int number) {
  AgentState &s = state();
  int position = number - s.zrvfc_count - s.zwexa_count;
  if (position < 0 || !s.ctlr_tree_built) return nullptr;
  // The number is turned into a position relative to the first tree controller, so 3 in a system
  // with three driver controllers looks for position 0. Nodes with index -1 are not accepted as
  // controllers.
  for (const ctlr_node *n = &s.ctlr_tree; n; n = n->next)
    if (n->index != -1 && n->position == position) return n;
  return nullptr;
}

// Steps through the controllers: pass a negative number to start, then the previous result, until
// -1 comes back. Numbers without a controller are skipped.
int nextControllerNumber(int n) {
  AgentState &s = state();
  const int last = s.zrvfc_count + s.zwexa_count + imCount();
  for (int k = n < 0 ? 0 : n + 1; k < last; ++k)
    if (controllerKind(k) != 0) return k;
  return -1;
}

int do_update_fca_misc(int condition) {
  FcaValues v(kMiscClass);
  v.i32(kMibRevMajor).i32(kMibRevMinor).i32(condition);
  // The poll period follows the three items in the value block.
  const int32_t period = static_cast<int32_t>(poll_time);
  // Offset 12 is the first byte after the three 4-byte items above, so adding an item there means
  // moving this offset too.
  v.raw(12, &period, 4);
  const std::string path = objectPath(kMiscClass, {});
  if (fca_update_object(path, &v, kMiscClass) != 0) return -1;
  // The MIB object is written on every poll, changed or not, so that it comes back after a rebuild
  // wiped the directory and always shows the agent's last poll.
  obj *o = findObject(path);
  return o != nullptr && log_data(o) == 0 ? 0 : -1;
}

void wipeFcaDir() {
  // The registry directory of the agent stays; everything inside it goes (no shell: the names
  // come from the directory itself and are removed in-process).
  std::string dir = fca_dir;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return;
  // Names are gathered before anything is removed, so the directory does not change while readdir
  // is walking it.
  std::vector<std::string> names;
  while (dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  for (const std::string &n : names) {
    std::string path = dir + "/" + n;
    struct stat st {};
    // lstat does not follow symbolic links, so a link to a directory is itself unlinked and its
    // target is left alone.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      remove_all_dir(path.c_str());
    else
      unlink(path.c_str());
  }
}

// Works in two generations: files noted by the previous sweep are deleted, then those present now
// are noted for the next one. A trap file thus stays for at least one full interval between
// sweeps, giving readers time to pick it up.
void sweepTrapFiles() {
  AgentState &s = state();
  for (const std::string &name : s.trap_files) unlink(name.c_str());
  s.trap_files.clear();
  // "trap.0" is created (as the touch of the listing did) so that the listing is never empty.
  std::string first = std::string(fca_dir) + "/trap.0";
  // Without O_TRUNC an existing file keeps its content, and O_NOFOLLOW refuses a symbolic link in
  // its place.
  int fd = open(first.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd >= 0) close(fd);
  DIR *d = opendir(fca_dir);
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (std::strncmp(e->d_name, "trap", 4) == 0) names.emplace_back(std::string(fca_dir) + "/" + e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end()); // the order a listing gives
  for (const std::string &n : names) {
    // Files beyond the limit stay on disk and can be noted by a later sweep, once the earlier ones
    // are gone.
    if (s.trap_files.size() >= kMaxTrapFiles) break;
    if (n.size() >= kTrapFileNameSize) continue; // a name the list cannot hold is left for later
    s.trap_files.push_back(n);
  }
}

// One pass: build or rebuild the list if needed, refresh it, check traps, then write the objects.
// Any failing step ends the pass with -1, and the steps after it do not run.
int CreateFcaLists() {
  AgentState &s = state();
  FcaList &list = fcaList();
  bool rebuilt = false;
  if (s.first_poll) {
    if (!fca_driver_present("zrvfc") && !fca_driver_present("zwexa") && imCount() == 0) {
      // `watching` is not set on this path, so later passes return early at the test below.
      s.first_poll = 0;
      return 0;
    }
    s.watching = true;
    if (do_update_fca_misc(list.overall_condition) != 0) {
      std::fprintf(stderr, "\nCannot update table, path = %s\n", objectPath(kMiscClass, {}).c_str());
      return -1;
    }
    s.trap_files.clear();
    if (BuildFcaList(list) != 0) {
      std::fprintf(stderr, "\n Cannot create global FcaList \n");
      return -1;
    }
    // Events that arrived up to now are dropped, because the list has just been built; left
    // queued, they would make the next poll wipe and rebuild everything.
    fca_drain_events(list);
    if (list.config_changed) {
      list.config_changed = false;
      std::fprintf(stderr, "discard left over events\n");
    }
    s.first_poll = 0;
  } else {
    if (!s.watching) return 0; // nothing to watch: the agent runs on and writes nothing
    list.force_write = false;
    int drained = fca_drain_events(list);
    if (drained != 0 || list.config_changed) {
      rebuilt = list.config_changed || drained != 0;
      list.config_changed = false;
      s.box_counter = 0;
      wipeFcaDir();
      // The wipe has removed the files on disk, so the coming write must cover objects whose
      // values did not change as well.
      list.force_write = true;
      if (BuildFcaList(list, true) != 0) {
        std::fprintf(stderr, "Error in CreateFcaLists.\n");
        return -1;
      }
    }
  }
  if (RefreshFcaList(list) != 0) {
    std::fprintf(stderr, "\n Cannot update global FcaList \n");
    return -1;
  }
  fca_check_traps(list);
  // Written again after the refresh, so that the stored condition is the one this pass found; on
  // the first pass the earlier write held the value from before the build.
  if (do_update_fca_misc(list.overall_condition) != 0) {
    std::fprintf(stderr, "\nCannot update table, path = %s\n", objectPath(kMiscClass, {}).c_str());
    return -1;
  }
  if (do_update_fca_all(list) != 0) {
    std::fprintf(stderr, "\n Cannot do_update_fca_all  \n");
    return -1;
  }
  if (do_update_fca_Ss_all(list) != 0) {
    std::fprintf(stderr, "\n Cannot do_update_fca_Ss_all  \n");
    return -1;
  }
  if (rebuilt) fca_sweep_objects();
  // Passes that failed or returned early do not reach this count, so the sweep interval is
  // measured in completed passes.
  if (++s.trap_file_polls >= kTrapFileSweepPolls) {
    s.trap_file_polls = 0;
    sweepTrapFiles();
  }
  return 0;
}

} // namespace fca

using namespace fca;

extern "C" {

void agent_usage(const char *name) { printStorageUsage(name); }

// The order matters: options are parsed before the directories are made, and all three controller
// sources are scanned before the first pass, which needs their numbers.
int agent_options(int argc, char **argv) {
  if (argc <= 1) {
    std::fprintf(stderr, "%s: insufficient arguments\n", prog_name);
    return -1;
  }
  agent_sleep_ms(startupSleepMs());
  if (parseStorageOptions(argc, argv, "hp:c:s:t:i") != 0) return -1;
  create_dir(fca_dir, 1);
  create_dir(stsys_dir, 1);
  scanZrvfcPorts();
  scanZwexaCtlrs();
  buildCtlrTree();
  if (CreateFcaLists() != 0) return -1;
  agent_log_first_full_poll(); // the first poll builds and writes the whole list
  return 0;
}

// A failed pass is reported and counted but still returns 0 until the limit of consecutive
// failures is reached. One good pass clears that run, while the total only grows.
int agent_poll(void) {
  AgentState &s = state();
  agent_arm_alarm(0);
  if (CreateFcaLists() != 0) {
    std::fprintf(stderr, "%s: do_fca() failed\n", prog_name);
    ++s.total_failures;
    ++s.consecutive_failures;
    std::fprintf(stderr, "fail count = %d\n", s.total_failures);
  } else {
    s.consecutive_failures = 0;
  }
  if (s.consecutive_failures >= kMaxConsecutiveFailures) return -1;
  agent_arm_alarm(1);
  return 0;
}

void agent_cleanup(void) {
  remove_all_dir(fca_dir);
  // The objects are collected first and dropped in a second loop, so the queue is not altered
  // under the walking cursor.
  std::vector<obj *> all;
  qnode *cursor = agent_obj_Q;
  while (obj *o = static_cast<obj *>(peek_Q(&agent_obj_Q, &cursor, Q_PEEK_FORWARD))) all.push_back(o);
  for (obj *o : all) {
    if (match_pattern(o->name, "*stsys*") == 0) unlink(o->path);
    dropObject(o);
  }
  // The directory goes only when nothing is left in it, so entries this agent did not remove keep
  // it in place.
  if (is_empty_dir(stsys_dir)) rmdir(stsys_dir);
  if (is_empty_dir(fca_dir)) rmdir(fca_dir);
}

} // extern "C"
