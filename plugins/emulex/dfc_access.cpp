// The Emulex access layer over the lpfcdfc diagnostic driver. Every command is one command record
// (lpfcdfc_ioctl.h) handed to the driver's node with ioctl request 1; the node stays open from
// InitDiagEnv to FreeDiagEnv and serves every board.
#include "dfc_access.h"
#include "byte_order.h"
#include "dfc_internal.h"

#include "host_path.h"
#include "hwio.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Runs requests against Emulex boards by filling a dfc_input block, which dfc::command wraps in a
// dfc_cmd and runcmd sends on the descriptor that fcfd holds for the board. InitDiagEnv has to
// come first, because it opens the node and fills fcfd. The SCSI calls build a CDB, scsiToPort
// places it in an FCP command unit, and sendToPort exchanges the lengths with the driver. Events
// take another path: registerOn forks a watcher that blocks in the driver and raises SIGUSR1, and
// EventHandler then fetches the data and runs the callback in the registering process.
// Registrations, board states, refresh values and statistics baselines are process-wide arrays
// indexed by board.
#define DFC_EXPORT __attribute__((visibility("default")))

extern "C" {
// Each open entry holds the same descriptor, nodeHandle, so these values must not be closed one by
// one. An entry of -1 marks a board that did not answer the probe, and runcmd refuses it.
DFC_EXPORT int fcfd[LPFCDFC_BOARDS] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                       -1, -1, -1, -1, -1, -1, -1, -1};
DFC_EXPORT BRDINFO brdInfo[32];
DFC_EXPORT int dfc_brdCnt = 0;
// InitDiagEnv sets 2 when the top bit of a_offmask is set and 1 otherwise; SetBrdEnv later
// overwrites it with the driver's answer.
DFC_EXPORT int dfc_state[LPFCDFC_BOARDS];
DFC_EXPORT int dfc_refresh_timer[LPFCDFC_BOARDS];
// Baselines that GetPortStatistics subtracts. They are zero after InitDiagEnv, so counters read as
// the driver gives them until ResetStatistics is called.
DFC_EXPORT uint8_t dfc_rststatistics[LPFCDFC_BOARDS][HBA_PORTSTATISTICS_SIZE];
DFC_EXPORT dfc_registration dfc_RegEvent[LPFCDFC_BOARDS][DFC_MAX_REGISTRATIONS];
DFC_EXPORT int dfc_RegEventCnt[LPFCDFC_BOARDS];
DFC_EXPORT int dfc_dbg_printf = 0;
DFC_EXPORT int EventMissedCount = 0;
}

namespace {

constexpr char kNode[] = "/dev/lpfcdfc";
// Used both to size the buffer of a type 1 registration and to fetch into it, so the two places
// must keep agreeing.
constexpr uint32_t kLinkInfoSize = 168;
int nodeHandle = -1;
// Shared between nested runs of EventHandler, hence volatile sig_atomic_t: the first says a pass
// is running, the second that a signal came in during it.
volatile sig_atomic_t dfc_eh_busy = 0, dfc_miss_sig = 0;

void debug(const char *text) {
  if (dfc_dbg_printf) std::fputs(text, stdout);
}

using dfc::address;
using dfc::command;
using dfc::validBoard;

// The major number of the "lpfcdfc" line of /proc/devices, 0 when there is none.
int driverMajor() {
  // The path goes through hostPath, as the node's does in prepareNode, so both are looked up under
  // the same root.
  FILE *f = std::fopen(zrv::hostPath("/proc/devices").c_str(), "r");
  if (f == nullptr) {
    debug("\nUnable to open /proc/devices\n");
    return 0;
  }
  char line[256];
  int major = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strstr(line, "lpfcdfc") != nullptr) {
      // A matching line that does not start with a number counts as no driver, the same result as
      // a missing line.
      if (std::sscanf(line, "%d", &major) != 1) major = 0;
      break;
    }
  }
  std::fclose(f);
  if (major <= 0) debug("\nlpfcdd driver is not loaded\n");
  return major > 0 ? major : 0;
}

// The node: a simulated node (a socket) stands for the driver's node; a character device with
// another major number is replaced; a missing node is created owner-only.
bool prepareNode(int major) {
  std::string path = zrv::hostPath(kNode);
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link here is neither a socket nor a character
  // device and is unlinked below rather than followed.
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISSOCK(st.st_mode)) return true;
    if (S_ISCHR(st.st_mode) && int(gnu_dev_major(st.st_rdev)) == major) return true;
    if (unlink(path.c_str()) != 0) return false;
  }
  return mknod(path.c_str(), S_IFCHR | 0600, makedev(unsigned(major), 0)) == 0;
}

// Turns errno into GetCTInfo's results. A time-out gives 0, not a negative value, so a caller has
// to treat 0 as "no answer" and only positive values as success.
int mapCtError(int error) {
  switch (error) {
  case EACCES: return -1;
  case ENOMEM: return -2;
  case ERANGE: return -3;
  case ETIMEDOUT: return 0;
  default: return -4;
  }
}
// Only the time-out depends on the direction: 254 for a command that was sent, 250 for a response.
int mapMgmtError(int error, bool response) {
  switch (error) {
  case EACCES: return 253;
  case ERANGE: return 255;
  case ETIMEDOUT: return response ? 250 : 254;
  default: return 252;
  }
}

// Returns 0 or 1 and leaves the caller's lengths untouched on failure. A null length pointer is
// sent as length 0 and gets nothing back.
int sendToPort(uint16_t code, int board, const uint8_t *wwn, void *fcp, uint32_t fcpLength,
               void *data, uint32_t *dataLength, void *response, uint32_t *responseLength) {
  // The block is used in both directions: it carries the 8-byte port name in, and after the call
  // its first word is the data length and its second the response length. That is why the name is
  // copied and the caller's wwn is never handed over directly.
  uint32_t block[2] = {};
  std::memcpy(block, wwn, 8);
  dfc_input in{};
  in.arg1 = address(fcp);
  in.arg2 = address(response);
  in.arg3 = address(block);
  in.arg4 = fcpLength;
  in.arg5 = responseLength ? *responseLength : 0;
  if (command(board, code, in, data, dataLength ? *dataLength : 0) != 0) return 1;
  if (dataLength) *dataLength = block[0];
  if (responseLength) *responseLength = block[1];
  return 0;
}

// One SCSI command to a remote port in an FCP_CMND unit.
int scsiToPort(int board, const uint8_t *wwn, uint32_t lunHigh, uint32_t lunLow, bool read,
               const uint8_t *cdb, size_t cdbLength, void *buffer, uint32_t *length,
               void *response, uint32_t *responseLength) {
  fcp_cmnd fcp{};
  // The LUN halves are copied as they lie in memory, without a byte swap, so callers must pass
  // them already in the order the unit needs. The CDB length, by contrast, is not checked against
  // the size of fcp.cdb and must fit.
  std::memcpy(fcp.lun, &lunHigh, 4);
  std::memcpy(fcp.lun + 4, &lunLow, 4);
  // The FCP data direction bits: 0x02 for data coming in from the target, 0x01 for data going out
  // to it.
  fcp.cntl[3] = read ? 0x02 : 0x01;
  std::memcpy(fcp.cdb, cdb, cdbLength);
  zrv_put_be32(fcp.dl, *length);
  return SendScsiCmd(board, wwn, &fcp, sizeof fcp, buffer, length, response, responseLength);
}

// READ (10) or WRITE (10) of length / 512 blocks from `block`.
int blockTransfer(int board, const uint8_t *wwn, uint32_t lunHigh, uint32_t lunLow, uint32_t block,
                  bool read, void *buffer, uint32_t *length, void *response,
                  uint32_t *responseLength) {
  uint8_t cdb[10] = {uint8_t(read ? 0x28 : 0x2A)};
  zrv_put_be32(cdb + 2, block);
  // The block count is a 16-bit big-endian field. A length of 4096 gives 8 blocks, so cdb[7] is 0
  // and cdb[8] is 8. The length should be a multiple of 512 and at most 65535 blocks, as higher
  // bits do not fit the field.
  uint32_t blocks = *length / 512;
  cdb[7] = uint8_t(blocks >> 8);
  cdb[8] = uint8_t(blocks);
  return scsiToPort(board, wwn, lunHigh, lunLow, read, cdb, sizeof cdb, buffer, length, response,
                    responseLength);
}

// Per-port attribute queries that share the "index beyond the list" outcome.
int portByIndex(uint16_t code, int board, int port, int index, void *buffer) {
  dfc_input in{};
  in.arg1 = uint32_t(port);
  in.arg2 = uint32_t(index);
  in.arg3 = uint32_t(validBoard(board) ? dfc_refresh_timer[board] : 0);
  // ERANGE is how the driver reports an index past the end of the list, which lets a caller count
  // upward until it gets 6.
  if (command(board, code, in, buffer, HBA_PORTATTRIBUTES_SIZE) != 0) return errno == ERANGE ? 6 : 1;
  uint32_t fcid;
  std::memcpy(&fcid, static_cast<uint8_t *>(buffer) + HBA_PORT_FCID, 4);
  // An all-ones FCID gives 8 although the command worked; the buffer has been filled by then.
  return fcid == 0xFFFFFFFFu ? 8 : 0;
}

extern "C" void EventHandler(int);

// The watcher of one registration: waits in the driver for the next event and signals the
// registering process, until the wait or the signal fails or the registering process is gone.
[[noreturn]] void watch(int board, pid_t parent, const dfc_registration &reg) {
  // The child inherits the registering program's signal handlers, so the defaults are restored to
  // keep that program's code from running here.
  signal(SIGHUP, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGQUIT, SIG_DFL);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before prctl took effect, in which case no death signal would ever
  // come; a changed parent pid reveals that.
  if (getppid() != parent) _exit(0);
  // A descriptor of its own: the registering process keeps using the shared one.
  int handle = hwio_open(kNode, O_RDWR);
  if (handle >= 0) {
    for (;;) {
      dfc_input in{};
      in.board = uint16_t(board);
      in.size_or_pid = uint16_t(reg.size);
      in.flag = uint16_t(getpid());
      in.arg1 = address(reg.buffer);
      in.arg2 = reg.event_id;
      in.arg3 = reg.type_mask;
      dfc_cmd cmd{};
      cmd.input = &in;
      // After the fork this buffer is the child's own copy, so whatever lands in it never reaches
      // the registering process. The watcher therefore only signals, and deliver fetches the event
      // again on the other side.
      cmd.data = reg.buffer;
      cmd.command = DFC_EVENT_WAIT;
      cmd.input_size = sizeof in;
      cmd.answer_size = reg.size;
      if (hwio_ioctl(handle, LPFCDFC_IOCTL, &cmd) != 0) break;
      if (kill(parent, SIGUSR1) != 0) break;
    }
  }
  // _exit skips the exit handlers and the stdio buffers inherited from the registering process,
  // which would otherwise run or be flushed twice.
  _exit(0);
}

void deliver(int board, dfc_registration &reg) {
  // Drops the 0x80 "all boards" flag and keeps the event type: a mask of 0x84 gives type 4.
  const uint32_t type = reg.type_mask & 0x2F;
  for (;;) {
    uint32_t count = 0, tag = 0;
    dfc_input in{};
    in.size_or_pid = uint16_t(getpid());
    in.arg3 = type;
    // The driver gets somewhere to write a count only for types 2 and 4, and a tag only for type
    // 4. For other types both stay 0, so the loop ends after one fetch.
    if (type == 2 || type == 4) in.arg1 = address(&count);
    if (type == 4) in.arg2 = address(&tag);
    uint32_t size = type == 1 ? kLinkInfoSize : reg.size;
    if (command(board, DFC_EVENT_FETCH, in, reg.buffer, size) != 0) return;
    // The type also fixes the callback's signature, so the function registered must match it.
    // Types 2 and 4 skip the callback when the count is 0, and callbacks run inside the signal
    // handler.
    if (type == 1) {
      reinterpret_cast<void (*)(int, void *)>(reg.callback)(board, reg.buffer);
    } else if (type == 2 && count) {
      reinterpret_cast<void (*)(int, void *, uint32_t)>(reg.callback)(board, reg.buffer, count);
    } else if (type == 4 && count) {
      reinterpret_cast<void (*)(int, uint32_t, void *, uint32_t, uint16_t, void *)>(reg.callback)(
          board, reg.event_id, reg.buffer, count, uint16_t(tag), reg.context);
    }
    if (reg.buffer && reg.size) std::memset(reg.buffer, 0, reg.size);
    // Bit 31 of the tag asks for another fetch, while the callback sees only the low 16 bits. A
    // tag of 0x80000005 delivers 5 and goes round again; 0x00000005 delivers 5 and stops.
    if (!(tag & 0x80000000u)) return;
  }
}

extern "C" void EventHandler(int) {
  signal(SIGUSR1, EventHandler);
  // A signal that interrupts a running pass only leaves a note, because a nested pass would fetch
  // into the same registration buffers.
  if (dfc_eh_busy) {
    dfc_miss_sig = 1;
    return;
  }
  dfc_eh_busy = 1;
  do {
    // Cleared before the scan, not after it, so that a signal arriving during the scan stays
    // recorded and causes another pass.
    dfc_miss_sig = 0;
    // A signal does not say which registration it belongs to, so each pass asks the driver about
    // the registrations of all counted boards.
    for (int b = 0; b < dfc_brdCnt && b < LPFCDFC_BOARDS; ++b)
      for (int i = 0; i < dfc_RegEventCnt[b]; ++i) deliver(b, dfc_RegEvent[b][i]);
  } while (dfc_miss_sig);
  dfc_eh_busy = 0;
}

// Returns the watcher's pid, which serves as the registration's identifier, or 0 on a bad board, a
// full table, or a failed allocation or fork. The buffer belongs to the table entry and is freed
// by removeRegEvent.
pid_t registerOn(int board, uint32_t typeMask, uint32_t eventId, uint32_t size, void *callback,
                 void *context) {
  if (!validBoard(board) || dfc_RegEventCnt[board] >= DFC_MAX_REGISTRATIONS) return 0;
  dfc_registration reg{typeMask, eventId, 0, size, callback, context, nullptr};
  if (size) {
    reg.buffer = std::calloc(1, size);
    if (reg.buffer == nullptr) return 0;
  }
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    std::free(reg.buffer);
    return 0;
  }
  if (child == 0) watch(board, parent, reg);
  reg.watcher = child;
  signal(SIGUSR1, EventHandler);
  dfc_RegEvent[board][dfc_RegEventCnt[board]++] = reg;
  return child;
}

} // namespace

// One command: the input block's board selects the descriptor.
int dfc::command(int board, uint16_t code, dfc_input &in, void *data, uint32_t answerSize) {
  in.board = uint16_t(board);
  dfc_cmd cmd{};
  cmd.input = &in;
  cmd.data = data;
  cmd.command = code;
  cmd.input_size = sizeof(dfc_input);
  cmd.answer_size = answerSize;
  return runcmd(&cmd);
}

extern "C" {

// Returns 9 when the record has no input block or its board has no open descriptor, without
// calling the driver, and 22 when the ioctl fails. Callers that need the reason for a 22 read
// errno straight afterwards.
DFC_EXPORT int runcmd(dfc_cmd *cmd) {
  int board = cmd->input ? cmd->input->board : -1;
  if (!validBoard(board) || fcfd[board] < 0) return 9;
  return hwio_ioctl(fcfd[board], LPFCDFC_IOCTL, cmd) == 0 ? 0 : 22;
}

// Fills info by board number, not packed, so the caller must supply LPFCDFC_BOARDS entries. The
// result counts the boards that answered; 0 also covers a missing driver or a node that cannot be
// opened.
DFC_EXPORT int InitDiagEnv(BRDINFO *info) {
  int major = driverMajor();
  if (major == 0) return 0;
  if (!prepareNode(major)) {
    debug("\nCould not create /dev/lpfcdfc\n");
    return 0;
  }
  // A repeated call closes the earlier descriptor first; overwriting nodeHandle would leak it.
  if (nodeHandle >= 0) FreeDiagEnv();
  nodeHandle = hwio_open(kNode, O_RDWR);
  if (nodeHandle < 0) {
    debug("Unable to open lpfcdfc\n");
    return 0;
  }
  int count = 0;
  for (int b = 0; b < LPFCDFC_BOARDS; ++b) {
    // Set before the probe because runcmd finds the descriptor through this table; it is taken
    // back when the board does not answer.
    fcfd[b] = nodeHandle;
    std::memset(dfc_rststatistics[b], 0, sizeof dfc_rststatistics[b]);
    dfc_refresh_timer[b] = 0;
    removeRegEvent(b, 0, dfc_RegEventCnt[b], 0);
    dfc_RegEventCnt[b] = 0;
    dfc_input in{};
    if (command(b, DFC_GET_BOARD_INFO, in, &info[b], sizeof(BRDINFO)) != 0) {
      fcfd[b] = -1;
      continue;
    }
    // Replaces bits 16 to 23 with 10 and keeps the rest: 0x12345678 becomes 0x120A5678.
    info[b].a_ddi = (info[b].a_ddi & 0xFF00FFFFu) | (10u << 16);
    dfc_state[b] = (info[b].a_offmask & 0x80000000u) ? 2 : 1;
    ++count;
  }
  dfc_brdCnt = count;
  return count;
}

DFC_EXPORT int FreeDiagEnv(void) {
  if (nodeHandle >= 0) hwio_close(nodeHandle);
  nodeHandle = -1;
  // The entries are copies of the descriptor just closed, so all are reset; a stale number could
  // later refer to an unrelated file.
  for (int &fd : fcfd) fd = -1;
  return 0;
}

DFC_EXPORT int GetNodeInfo(int board, NODEINFO *table) {
  // The table must hold LPFCDFC_MAX_NODES entries. Clearing it first makes the first entry with no
  // state, flag or DID mark the end of the list. A failed command returns 0, just like an empty
  // list.
  std::memset(table, 0, sizeof(NODEINFO) * LPFCDFC_MAX_NODES);
  dfc_input in{};
  if (command(board, DFC_GET_NODE_INFO, in, table, sizeof(NODEINFO) * LPFCDFC_MAX_NODES) != 0)
    return 0;
  int n = 0;
  while (n < LPFCDFC_MAX_NODES && (table[n].a_state || table[n].a_flag || table[n].a_did)) ++n;
  return n;
}

DFC_EXPORT int SendScsiCmd(int board, const uint8_t *wwn, void *fcp, uint32_t fcpLength,
                           void *data, uint32_t *dataLength, void *response,
                           uint32_t *responseLength) {
  return sendToPort(DFC_SEND_SCSI, board, wwn, fcp, fcpLength, data, dataLength, response,
                    responseLength);
}

DFC_EXPORT int SendFcpCmd(int board, const uint8_t *wwn, void *fcp, uint32_t fcpLength,
                          void *data, uint32_t *dataLength, void *response,
                          uint32_t *responseLength) {
  return sendToPort(DFC_SEND_FCP, board, wwn, fcp, fcpLength, data, dataLength, response,
                    responseLength);
}

// Environments 0, 1 and 2 are sent as 16, 17 and 18. The result is the driver's answer, or 0 for a
// bad argument or a failed command.
DFC_EXPORT int SetBrdEnv(int board, int environment) {
  if (environment < 0 || environment > 2 || !validBoard(board)) return 0;
  uint32_t answer = 0;
  // Environment 2 first repeats request 16 until the answer is no longer 2. If the cached state is
  // already 2 it returns at once; otherwise it retries each second with no limit, so the call can
  // block.
  if (environment == 2) {
    for (;;) {
      dfc_input in{};
      in.arg1 = 16;
      if (command(board, DFC_SET_ENV, in, &answer, 4) != 0) return 0;
      if (answer != 2) break;
      if (dfc_state[board] == 2) return 2;
      sleep(1);
    }
  }
  dfc_input in{};
  in.arg1 = uint32_t(16 + environment);
  if (command(board, DFC_SET_ENV, in, &answer, 4) != 0) return 0;
  dfc_state[board] = int(answer);
  return int(answer);
}

DFC_EXPORT int GetCTInfo(int board, uint32_t type, void *request, uint32_t requestLength,
                         void *response, uint32_t responseLength) {
  // The middle two bytes of the type must be FF: 0xFFFFFA passes, 0x0000FA gives -4. The top byte
  // is not looked at.
  if ((type & 0x00FFFF00u) != 0x00FFFF00u) return -4;
  int32_t answer = -4;
  dfc_input in{};
  in.arg1 = address(request);
  in.arg2 = address(response);
  in.arg3 = type;
  in.arg4 = requestLength;
  in.arg5 = responseLength;
  if (command(board, DFC_GET_CT_INFO, in, &answer, 4) != 0) return mapCtError(errno);
  return answer;
}

DFC_EXPORT int SendMgmtCommand(int board, uint32_t type, void *request, uint32_t requestLength,
                               void *response, uint32_t *responseLength, uint16_t flag) {
  uint32_t answer = uint32_t(-4);
  dfc_input in{};
  in.flag = flag;
  in.arg1 = address(request);
  in.arg2 = address(response);
  in.arg3 = type;
  in.arg4 = requestLength;
  // The capacity must be taken before the next line clears it. Clearing it means a failed command
  // reports a response length of 0.
  in.arg5 = *responseLength;
  *responseLength = 0;
  if (command(board, DFC_SEND_MGMT_COMMAND, in, &answer, 4) != 0) return mapMgmtError(errno, false);
  *responseLength = answer;
  return 0;
}

DFC_EXPORT int SendMgmtResponse(int board, uint32_t a, uint32_t b, uint16_t flag) {
  dfc_input in{};
  in.flag = flag;
  in.arg1 = a;
  in.arg2 = b;
  return command(board, DFC_SEND_MGMT_RESPONSE, in, nullptr, 0) != 0 ? mapMgmtError(errno, true) : 0;
}

DFC_EXPORT pid_t RegisterForEvent(int board, uint32_t typeMask, uint32_t eventId, uint32_t size,
                                  void *callback, void *context) {
  // deliver fetches kLinkInfoSize bytes for type 1 whatever size was registered, so the caller's
  // size is replaced to make the buffer large enough.
  if ((typeMask & 0x2F) == 1) size = kLinkInfoSize;
  if (!(typeMask & 0x80)) return registerOn(board, typeMask, eventId, size, callback, context);
  pid_t first = 0;
  // With 0x80 set, each counted board gets its own watcher, but only the first pid is returned;
  // unRegisterForEvent finds the others by their mask.
  for (int b = 0; b < dfc_brdCnt; ++b) {
    pid_t p = registerOn(b, typeMask, eventId, size, callback, context);
    if (p == 0) return 0;
    if (first == 0) first = p;
  }
  return first;
}

DFC_EXPORT void removeRegEvent(int board, int index, int count, int compact) {
  if (!validBoard(board)) return;
  for (int n = 0; n < count && index < dfc_RegEventCnt[board]; ++n) {
    dfc_registration &reg = dfc_RegEvent[board][index];
    // Cleared entries have watcher 0, and kill with pid 0 would signal the whole process group of
    // the caller.
    if (reg.watcher > 0) {
      kill(reg.watcher, SIGKILL);
      waitpid(reg.watcher, nullptr, 0); // reap it: no watcher outlives its registration
    }
    if (reg.size) std::free(reg.buffer);
    // Compacting shifts later entries down, so index stays put and already names the next one.
    // Removing entry 1 of 4 moves entries 2 and 3 to 1 and 2, clears slot 3 and leaves a count of
    // 3, so registerOn can go on appending at the count.
    if (compact) {
      for (int i = index; i + 1 < dfc_RegEventCnt[board]; ++i)
        dfc_RegEvent[board][i] = dfc_RegEvent[board][i + 1];
      dfc_RegEvent[board][dfc_RegEventCnt[board] - 1] = dfc_registration{};
    } else {
      reg = dfc_registration{};
      ++index;
    }
    --dfc_RegEventCnt[board];
  }
}

DFC_EXPORT uint32_t unRegOnId(int board, pid_t watcher) {
  if (!validBoard(board)) return 0;
  if (watcher == 0) {
    removeRegEvent(board, 0, dfc_RegEventCnt[board], 0);
    return 0;
  }
  for (int i = 0; i < dfc_RegEventCnt[board]; ++i) {
    if (dfc_RegEvent[board][i].watcher == watcher) {
      // Read before the removal, which overwrites this slot. The caller needs the mask to find the
      // sibling registrations.
      uint32_t mask = dfc_RegEvent[board][i].type_mask;
      removeRegEvent(board, i, 1, 1);
      return mask;
    }
  }
  return 0;
}

// Compares the whole mask, including 0x80, and removes at most one match, so callers repeat it
// until it returns 0.
DFC_EXPORT int unRegOnMask(int board, uint32_t mask) {
  if (!validBoard(board)) return 0;
  for (int i = 0; i < dfc_RegEventCnt[board]; ++i) {
    if (dfc_RegEvent[board][i].type_mask == mask) {
      removeRegEvent(board, i, 1, 1);
      return 1;
    }
  }
  return 0;
}

DFC_EXPORT int unRegisterForEvent(int board, pid_t watcher) {
  if (watcher == 0) {
    unRegOnId(board, 0);
    return 1;
  }
  // A non-zero pid is searched for on all boards, whatever board was passed.
  for (int b = 0; b < LPFCDFC_BOARDS; ++b) {
    for (int i = 0; i < dfc_RegEventCnt[b]; ++i) {
      if (dfc_RegEvent[b][i].watcher != watcher) continue;
      // One pid may stand for a registration spread over several boards, so all entries with an
      // equal mask go too, on each board. Matching is by mask alone and also takes in entries
      // registered separately with that mask.
      uint32_t mask = unRegOnId(b, watcher);
      for (int o = 0; o < LPFCDFC_BOARDS; ++o)
        while (unRegOnMask(o, mask)) {
        }
      return 1;
    }
  }
  return 0;
}

DFC_EXPORT pid_t RegisterForCTEvents(int board, uint32_t eventId, void *callback, void *context,
                                     uint32_t *answer) {
  if (!validBoard(board)) return 0;
  for (int i = 0; i < dfc_RegEventCnt[board]; ++i) {
    // The identifier is compared with registrations of any type on this board, not just type 4. A
    // duplicate answers 251 and a failed registration 252; on success or a bad board *answer is
    // not written.
    if (dfc_RegEvent[board][i].event_id == eventId) {
      *answer = 251;
      return 0;
    }
  }
  pid_t p = RegisterForEvent(board, 4, eventId, 65536, callback, context);
  if (p == 0) *answer = 252;
  return p;
}

DFC_EXPORT int unRegisterForCTEvent(int board, pid_t *id) {
  return unRegisterForEvent(board, *id) ? 0 : 250;
}

DFC_EXPORT int RefreshInformation(int board) {
  if (!validBoard(board)) return 1;
  uint32_t answer = 0;
  dfc_input in{};
  // Sends the last value and keeps the one that comes back; portByIndex passes it along with each
  // indexed query.
  in.arg1 = uint32_t(dfc_refresh_timer[board]);
  if (command(board, DFC_REFRESH_INFORMATION, in, &answer, 4) != 0) return 1;
  dfc_refresh_timer[board] = int(answer);
  return 0;
}

DFC_EXPORT int GetAdapterPortAttributes(int board, int port, void *buffer) {
  dfc_input in{};
  in.arg1 = uint32_t(port);
  return command(board, DFC_GET_ADAPTER_PORT_ATTRIBUTES, in, buffer, HBA_PORTATTRIBUTES_SIZE) ? 1 : 0;
}

// For port -1 the counters come back without the baseline subtracted. This function does not store
// them as the baseline itself; ResetStatistics does so by passing the baseline array as the
// buffer.
DFC_EXPORT int GetPortStatistics(int board, int port, void *buffer) {
  if (!validBoard(board)) return 1;
  dfc_input in{};
  in.arg1 = uint32_t(port);
  if (command(board, DFC_GET_PORT_STATISTICS, in, buffer, HBA_PORTSTATISTICS_SIZE) != 0) return 1;
  uint64_t counters[15];
  std::memcpy(counters, buffer, sizeof counters);
  if (port == -1) {
    // A reset: this answer is the new baseline; unsupported counters count from 0.
    for (size_t offset : {40u, 48u, 64u})
      if (counters[offset / 8] == ~uint64_t(0)) counters[offset / 8] = 0;
  } else {
    // A counter of 100 at the reset and 130 now reads as 30. An unsupported counter is all ones,
    // and with its baseline held at 0 it stays all ones instead of turning into a plausible 0.
    uint64_t base[15];
    std::memcpy(base, dfc_rststatistics[board], sizeof base);
    for (int i = 0; i < 15; ++i) counters[i] -= base[i];
  }
  std::memcpy(buffer, counters, sizeof counters);
  return 0;
}

DFC_EXPORT int ResetStatistics(int board) {
  if (!validBoard(board)) return 1;
  return GetPortStatistics(board, -1, dfc_rststatistics[board]);
}

DFC_EXPORT int GetDiscoveredPortAttributes(int board, int port, int index, void *buffer) {
  return portByIndex(DFC_GET_DISCOVERED_PORT_ATTRIBUTES, board, port, index, buffer);
}

DFC_EXPORT int GetPortAttributesByIndex(int board, int port, int index, void *buffer) {
  return portByIndex(DFC_GET_PORT_ATTRIBUTES_BY_INDEX, board, port, index, buffer);
}

DFC_EXPORT int GetPortAttributesByWWN(int board, const uint8_t *wwn, void *buffer) {
  dfc_input in{};
  in.arg1 = address(wwn);
  // An unknown name gives 5 here, where the indexed queries give 6 for the same errno.
  if (command(board, DFC_GET_PORT_ATTRIBUTES_BY_WWN, in, buffer, HBA_PORTATTRIBUTES_SIZE) != 0)
    return errno == ERANGE ? 5 : 1;
  return 0;
}

// *length is the request length on entry and the response length on success; it is unchanged on
// failure. The request must have at least 5 bytes, since byte 4 selects the type, with 0xFFFFFC
// for values not listed.
DFC_EXPORT int SendCTPassThru(int board, void *request, void *response, uint32_t responseLength,
                              uint32_t *length) {
  uint8_t service = static_cast<uint8_t *>(request)[4];
  uint32_t type = service == 0xFA ? 0xFFFFFA : service == 0xFB ? 0xFFFFFB
                  : service == 0xFD ? 0xFFFFFD : 0xFFFFFC;
  int r = GetCTInfo(board, type, request, *length, response, responseLength);
  // Includes 0, which is what GetCTInfo returns for a time-out.
  if (r <= 0) return 1;
  *length = uint32_t(r);
  return 0;
}

DFC_EXPORT int SendScsiRead(int board, const uint8_t *wwn, uint32_t lunHigh, uint32_t lunLow,
                            uint32_t block, void *buffer, uint32_t *length, void *response,
                            uint32_t *responseLength) {
  return blockTransfer(board, wwn, lunHigh, lunLow, block, true, buffer, length, response,
                       responseLength);
}

DFC_EXPORT int SendScsiWrite(int board, const uint8_t *wwn, uint32_t lunHigh, uint32_t lunLow,
                             uint32_t block, void *buffer, uint32_t *length, void *response,
                             uint32_t *responseLength) {
  return blockTransfer(board, wwn, lunHigh, lunLow, block, false, buffer, length, response,
                       responseLength);
}

DFC_EXPORT int SendReportLUNs(int board, const uint8_t *wwn, void *buffer, uint32_t *length,
                              void *response, uint32_t *responseLength) {
  uint8_t cdb[12] = {0xA0};
  // REPORT LUNS is addressed to LUN 0 and carries its allocation length big-endian in bytes 6 to
  // 9.
  zrv_put_be32(cdb + 6, *length);
  return scsiToPort(board, wwn, 0, 0, true, cdb, sizeof cdb, buffer, length, response,
                    responseLength);
}

DFC_EXPORT int SendReadCapacity(int board, const uint8_t *wwn, uint32_t lunHigh, uint32_t lunLow,
                                void *buffer, uint32_t *length, void *response,
                                uint32_t *responseLength) {
  uint8_t cdb[10] = {0x25};
  return scsiToPort(board, wwn, lunHigh, lunLow, true, cdb, sizeof cdb, buffer, length, response,
                    responseLength);
}

DFC_EXPORT int SendScsiInquiry(int board, const uint8_t *wwn, uint32_t lunHigh, uint32_t lunLow,
                               uint32_t evpd, uint32_t page, void *buffer, uint32_t *length,
                               void *response, uint32_t *responseLength) {
  uint8_t cdb[6] = {0x12};
  cdb[1] = uint8_t(evpd);
  // The page code is sent only with EVPD set, since a target may reject a standard inquiry that
  // names a page.
  if (evpd) cdb[2] = uint8_t(page);
  // Only the low byte of the length goes into the CDB, so *length should not exceed 255.
  cdb[4] = uint8_t(*length);
  return scsiToPort(board, wwn, lunHigh, lunLow, true, cdb, sizeof cdb, buffer, length, response,
                    responseLength);
}

} // extern "C"
