// The simulated Emulex fibre host adapters: the lpfcdfc diagnostic driver's node /dev/lpfcdfc and
// its "lpfcdfc" line in /proc/devices, board information, the node list, port attributes,
// statistics, common transport, events, and SCSI / FCP commands to the remote ports. A remote port
// with a "storage_system" is an array controller of a simulated storage box (storage_system.h);
// a port with a "switch" object is a fibre switch of fibre_box.h; any other port is another fibre
// device that answers INQUIRY with type 3.
//
// Server file section "emulex":
//   { "driver": true,                       (false: no "lpfcdfc" line, no node)
//     "major": 253,
//     "boards": [ { "bus": 12, "devfn": 0, "slot": 3, "vendor": "0x10DF", "device": "0xF700",
//       "subsystem_vendor": "0x10DF", "subsystem_id": "0xF700", "wwpn": "10000000C9000001",
//       "wwnn": "20000000C9000001", "fcid": "0x010100", "info_fails": false,
//       "model": "LP9002L", "serial": "BG12345678", "firmware": "3.90A7",
//       "statistics": [15 counters; a string "-1" is an unsupported (all ones) counter],
//       "ports": [ { "wwpn": "...", "wwnn": "...", "did": "0x0100E1", "flag": "0x40",
//                    "state": 6, "storage_system": { a box, as storage_system.h describes },
//                    "controller": 0 },
//                  { "wwpn": "...", "wwnn": "...", "did": "0x010100", "switch": { a switch } } ] } ] }
// A port whose "storage_system" is a text reaches the box of that name given at an earlier port
// (another controller of it, by "controller"): the two ports of a redundant pair.
//
// Besides the node list and the commands to remote ports, each board keeps what the diagnostic
// commands read and write: its PCI configuration space (256 bytes), adapter memory (4 KiB),
// eight control registers, boot-code flash (64 KiB), the driver's configuration parameters, link
// and traffic counters, RNID management information and a Common HBA API event buffer (at most
// 64 events; further events are counted as lost). Mailbox commands READ_NV (0x02), READ_CONFIG
// (0x0B), READ_REV (0x11) and READ_LNK_STAT (0x12) are answered; any other comes back with
// status 1. The FCP target mapping lists the logical drives each array-controller port presents
// (LUN 0x40 / drive), the persistent bindings one binding to the port name per such port.
//
// Control commands (zrvsim ctl emulex ...):
//   journal <board>              prints and empties the board's command journal, one line per
//     SCSI (64) or FCP (72) command: "<code> lun <16 hex> cdb <32 hex> dl <n>", common-transport
//     request "46 ct <type, 6 hex>" and ELS request "66 els <a> <b>" (hexadecimal)
//   event <board> <type> <id> <hex data>   queues an event for the watchers of that type
//   count <board> <counter> <n>  adds n to one statistics counter
//   hbaevent <board> <code> [<word>]        adds an event to the board's HBA event buffer
//   <storage verb> <board>.<port> ...       acts on the array controller behind that port, as
//     zrvsim ctl wexa does behind a WEXA controller: lock, redundancy, login, logout, journal,
//     fail, pull, insert, event (storage_system.h)
#include "device.h"
#include "lpfcdfc_ioctl.h"
#include "model_registry.h"
#include "sim.h"
#include "storage_system.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zrv::sim {
namespace {

using json = nlohmann::json;
using storagesystem::StorageSystem;
using storagesystem::StorageTarget;

constexpr uint32_t kMaxTransfer = 1u << 20;
[[maybe_unused]] constexpr size_t kMemorySize = 4096, kFlashSize = 65536, kRegisters = 8, kPciConfigSize = 256;
constexpr size_t kHbaEventCapacity = 64;

// Mailbox commands answered, and the status of any other.
constexpr uint8_t kMbxReadNv = 0x02, kMbxReadConfig = 0x0B, kMbxReadRev = 0x11,
                  kMbxReadLinkStatus = 0x12;
constexpr uint16_t kMbxUnknownCommand = 1;

// The driver's configuration parameters: name, low, high, default, help.
struct ParameterRow {
  const char *name;
  uint32_t low, high, initial;
  const char *help;
};
constexpr ParameterRow kParameters[] = {
    {"log-verbose", 0, 0xFFFF, 0, "Verbose logging bit-mask"},
    {"lun-queue-depth", 1, 128, 30, "Max number of FCP commands queued to a specific LUN"},
    {"tgt-queue-depth", 0, 10240, 0, "Max number of FCP commands queued to a specific target"},
    {"no-device-delay", 0, 30, 1, "Seconds to delay before failing I/O to a missing device"},
    {"nodev-tmo", 0, 255, 30, "Seconds to hold I/O for a device that left the fibre"},
    {"link-speed", 0, 4, 0, "Link speed: 0 auto, 1 1G, 2 2G, 4 4G"},
};

uint64_t number(const json &obj, const char *key, uint64_t fallback) {
  if (!obj.contains(key)) return fallback;
  const json &v = obj[key];
  if (v.is_string()) return std::stoull(v.get<std::string>(), nullptr, 0);
  return v.get<uint64_t>();
}

void wwnOf(const json &obj, const char *key, uint8_t out[8]) {
  std::string text = obj.value(key, std::string("0000000000000000"));
  if (text.size() != 16) throw std::runtime_error(std::string("emulex: bad ") + key);
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(std::stoul(text.substr(size_t(i) * 2, 2), nullptr, 16));
}

std::string hex(const uint8_t *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

struct Port {
  NODEINFO node{};
  std::shared_ptr<StorageSystem> box;
  std::shared_ptr<storagesystem::FibreSwitch> fabricSwitch; // a "switch" port (fibre_box.h)
  unsigned controller = 0;
};

struct Event {
  uint32_t type = 0, id = 0;
  std::vector<uint8_t> data;
};

struct Board {
  BRDINFO info{};
  bool infoFails = false;
  uint8_t wwpn[8] = {}, wwnn[8] = {};
  uint32_t fcid = 0;
  uint16_t vendor = 0, device = 0, subVendor = 0, subDevice = 0;
  uint8_t slot = 0;
  uint64_t stats[15] = {};
  uint32_t refresh = 0;
  std::vector<Port> ports;
  std::deque<std::string> journal;
  std::deque<Event> events;
  std::string model, serial;
  std::vector<uint8_t> pciConfig, memory = std::vector<uint8_t>(kMemorySize, 0),
                                  flash = std::vector<uint8_t>(kFlashSize, 0xFF);
  uint32_t registers[kRegisters] = {};
  std::vector<CFGPARAM> parameters;
  IOINFO io{};
  uint32_t linkUps = 1;
  HBA_MGMTINFO mgmt{};
  std::deque<HBA_EVENTINFO> hbaEvents;
  uint32_t hbaEventsLost = 0;
};

struct Adapters {
  std::mutex mutex;
  std::vector<Board> boards;
  Sim *sim = nullptr;
};

std::vector<uint8_t> portAttributes(const uint8_t *nodeWwn, const uint8_t *portWwn, uint32_t fcid) {
  std::vector<uint8_t> a(HBA_PORTATTRIBUTES_SIZE, 0);
  std::memcpy(a.data() + HBA_PORT_NODE_WWN, nodeWwn, 8);
  std::memcpy(a.data() + HBA_PORT_PORT_WWN, portWwn, 8);
  std::memcpy(a.data() + HBA_PORT_FCID, &fcid, 4);
  return a;
}

uint8_t cdbLength(uint8_t opcode) {
  switch (opcode >> 5) {
  case 0: return 6;
  case 4: return 16;
  case 5: return 12;
  default: return 10;
  }
}

class LpfcFile : public OpenFile {
public:
  explicit LpfcFile(std::shared_ptr<Adapters> a) : a_(std::move(a)) {}
  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override;

private:
  long sendToPort(Caller &caller, Board &b, const dfc_cmd &cmd, const dfc_input &in);
  long waitEvent(Caller &caller, unsigned board, uint32_t type, uint64_t arg);
  long boardCommand(Caller &caller, Board &b, const dfc_cmd &cmd, const dfc_input &in);
  std::shared_ptr<Adapters> a_;
};

uint64_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Copies an answer of n bytes, held to the answer size of the command, to its data buffer.
long answerTo(Caller &caller, const dfc_cmd &cmd, const void *p, size_t n) {
  n = std::min<size_t>(n, cmd.answer_size);
  if (n && (!cmd.data || !caller.copyOut(addr(cmd.data), p, n))) return -EFAULT;
  return 0;
}

long LpfcFile::sendToPort(Caller &caller, Board &b, const dfc_cmd &cmd, const dfc_input &in) {
  fcp_cmnd fcp{};
  uint8_t wwn[8];
  if (in.arg4 < sizeof fcp || !caller.in(in.arg1, fcp) || !caller.copyIn(in.arg3, wwn, 8))
    return -EFAULT;
  Port *port = nullptr;
  for (Port &p : b.ports)
    if (std::memcmp(p.node.a_wwpn, wwn, 8) == 0) port = &p;
  if (port == nullptr) return -ENXIO;
  b.stats[0] += 1; // frames sent
  b.io.a_fcpCmd += 1;
  uint32_t dl = uint32_t(fcp.dl[0]) << 24 | uint32_t(fcp.dl[1]) << 16 | uint32_t(fcp.dl[2]) << 8 | fcp.dl[3];
  uint32_t length = std::min({dl, cmd.answer_size, kMaxTransfer});
  char line[160];
  std::snprintf(line, sizeof line, "%u lun %s cdb %s dl %u", unsigned(cmd.command),
                hex(fcp.lun, 8).c_str(), hex(fcp.cdb, 16).c_str(), dl);
  b.journal.push_back(line);
  while (b.journal.size() > 4096) b.journal.pop_front();
  bool read = fcp.cntl[3] & 0x02, write = fcp.cntl[3] & 0x01;
  wexa::CoreRequest r;
  std::memcpy(r.cdb, fcp.cdb, 16);
  r.cdbLength = cdbLength(fcp.cdb[0]);
  r.direction = read ? 2 : write ? 1 : 0;
  r.data.assign(length, 0);
  if (write && length && !caller.copyIn(addr(cmd.data), r.data.data(), length)) return -EFAULT;
  wexa::CoreOutcome o;
  if (port->box) {
    StorageTarget to;
    to.fibreHost = true;
    if (fcp.lun[0] == 0x40) {
      to.kind = StorageTarget::Kind::LogicalDrive;
      to.drive = fcp.lun[1] & 31u;
    } else if (fcp.lun[0] >= 1 && fcp.lun[0] <= 0x3F) {
      to.kind = StorageTarget::Kind::PhysicalDrive;
      to.bus = fcp.lun[0] - 1u;
      to.target = fcp.lun[1];
    }
    std::lock_guard<std::mutex> lock(port->box->mutex());
    o = port->box->controllers()[port->controller]->execute(to, r);
  } else if (port->fabricSwitch) {
    o = port->fabricSwitch->execute(r);
  } else if (fcp.cdb[0] == 0x12) {
    r.data.assign(length, 0);
    if (!r.data.empty()) r.data[0] = 0x03; // not an array controller
  } else {
    o = wexa::CoreOutcome::check(0x05, 0x20);
  }
  // The driver's SCSI command reports a failed command as a failed call; the FCP command hands
  // the response over.
  (o.ok() ? b.io.a_fcpCmpl : b.io.a_fcpErr) += 1;
  if (cmd.command == DFC_SEND_SCSI && !o.ok()) return -EIO;
  uint32_t moved = 0;
  if (read && o.ok()) {
    moved = uint32_t(std::min<size_t>(length, r.data.size()));
    if (moved && !caller.copyOut(addr(cmd.data), r.data.data(), moved)) return -EFAULT;
  } else if (write && o.ok()) {
    moved = length;
  }
  uint8_t response[FCP_RSP_SIZE] = {};
  response[FCP_RSP_STATUS] = o.scsiStatus;
  uint32_t senseLength = o.senseLength;
  std::memcpy(response + FCP_RSP_SENSE_LEN, &senseLength, 4);
  std::memcpy(response + FCP_RSP_SENSE, o.sense, std::min<size_t>(o.senseLength, sizeof o.sense));
  uint32_t responseLength = std::min<uint32_t>(uint32_t(in.arg5), FCP_RSP_SIZE);
  if (responseLength && in.arg2 && !caller.copyOut(in.arg2, response, responseLength)) return -EFAULT;
  uint32_t block[2] = {moved, responseLength};
  if (!caller.copyOut(in.arg3, block, sizeof block)) return -EFAULT;
  return 0;
}

// A watcher's wait: ends with an event of its type for the board, or fails when the simulator
// stops or the watcher is gone.
long LpfcFile::waitEvent(Caller &caller, unsigned board, uint32_t type, uint64_t arg) {
  for (int round = 0;; ++round) {
    {
      std::lock_guard<std::mutex> lock(a_->mutex);
      for (const Event &e : a_->boards[board].events)
        if (e.type & type & 0x2F) return 0;
    }
    if (a_->sim->stopping()) return -EINTR;
    if (round % 10 == 9) {
      uint8_t probe;
      if (!caller.copyIn(arg, &probe, 1)) return -EINTR;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

long LpfcFile::ioctl(Caller &caller, unsigned long request, uint64_t arg) {
  if (request != LPFCDFC_IOCTL) return -ENOTTY;
  dfc_cmd cmd{};
  dfc_input in{};
  if (!caller.in(arg, cmd) || !caller.in(addr(cmd.input), in)) return -EFAULT;
  if (cmd.command == DFC_EVENT_WAIT) {
    if (in.board >= a_->boards.size()) return -ENXIO;
    return waitEvent(caller, in.board, uint32_t(in.arg3), arg);
  }
  std::lock_guard<std::mutex> lock(a_->mutex);
  if (in.board >= a_->boards.size()) return -ENXIO;
  Board &b = a_->boards[in.board];
  auto answer = [&](const void *p, size_t n) { return answerTo(caller, cmd, p, n); };
  switch (cmd.command) {
  case DFC_GET_BOARD_INFO:
    if (b.infoFails) return -EIO;
    return answer(&b.info, sizeof b.info);
  case DFC_GET_NODE_INFO: {
    std::vector<NODEINFO> nodes(LPFCDFC_MAX_NODES);
    for (size_t i = 0; i < b.ports.size() && i < nodes.size(); ++i) nodes[i] = b.ports[i].node;
    return answer(nodes.data(), nodes.size() * sizeof(NODEINFO));
  }
  case DFC_SET_ENV: {
    // Board environments 16-18 and the diagnostic environments 0-2 are accepted.
    uint32_t v = in.arg1 <= 2 || (in.arg1 >= 16 && in.arg1 <= 18) ? 1 : 0;
    return answer(&v, 4);
  }
  case 65: {
    ++b.refresh;
    return answer(&b.refresh, 4);
  }
  case DFC_GET_ADAPTER_PORT_ATTRIBUTES: {
    if (in.arg1 != 0) return -ERANGE;
    auto a = portAttributes(b.wwnn, b.wwpn, b.fcid);
    return answer(a.data(), a.size());
  }
  case 54:
  case 56: {
    if (in.arg2 >= b.ports.size()) return -ERANGE;
    const NODEINFO &n = b.ports[in.arg2].node;
    auto a = portAttributes(n.a_wwnn, n.a_wwpn, n.a_did);
    return answer(a.data(), a.size());
  }
  case DFC_GET_PORT_ATTRIBUTES_BY_WWN: {
    uint8_t wwn[8];
    if (!caller.copyIn(in.arg1, wwn, 8)) return -EFAULT;
    for (const Port &p : b.ports) {
      if (std::memcmp(p.node.a_wwpn, wwn, 8) != 0) continue;
      auto a = portAttributes(p.node.a_wwnn, p.node.a_wwpn, p.node.a_did);
      return answer(a.data(), a.size());
    }
    return -ERANGE;
  }
  case DFC_GET_PORT_STATISTICS: return answer(b.stats, sizeof b.stats);
  case DFC_SEND_SCSI:
  case DFC_SEND_FCP: return sendToPort(caller, b, cmd, in);
  case DFC_GET_CT_INFO: {
    char line[32];
    std::snprintf(line, sizeof line, "46 ct %06X", unsigned(in.arg3));
    b.journal.push_back(line);
    while (b.journal.size() > 4096) b.journal.pop_front();
    // A name-server accept: the CT header with the accept code 0x8002.
    uint8_t accept[16] = {0x01, 0, 0, 0, uint8_t(in.arg3), 0x02, 0, 0, 0x80, 0x02};
    uint32_t n = std::min<uint32_t>(in.arg5, sizeof accept);
    if (n && (!in.arg2 || !caller.copyOut(in.arg2, accept, n))) return -EFAULT;
    return answer(&n, 4);
  }
  case DFC_EVENT_FETCH: {
    uint32_t type = uint32_t(in.arg3) & 0x2F;
    for (auto it = b.events.begin(); it != b.events.end(); ++it) {
      if (!(it->type & type)) continue;
      Event e = *it;
      b.events.erase(it);
      uint32_t count = 1, tag = e.id;
      if (in.arg1 && !caller.out(in.arg1, count)) return -EFAULT;
      if (in.arg2 && !caller.out(in.arg2, tag)) return -EFAULT;
      return answer(e.data.data(), e.data.size());
    }
    return -ENOENT;
  }
  default: return boardCommand(caller, b, cmd, in);
  }
}

// The bounded window [offset, offset + count) of a board store, or nullptr.
uint8_t *window(std::vector<uint8_t> &store, uint64_t offset, uint64_t count) {
  if (offset > store.size() || count > store.size() - offset) return nullptr;
  return store.data() + offset;
}

void putText(char *to, size_t width, const std::string &text) {
  std::snprintf(to, width, "%s", text.c_str());
}

// One board command as its handler sees it.
struct BoardCall {
  Caller &caller;
  Board &b;
  const dfc_cmd &cmd;
  const dfc_input &in;
  long answer(const void *p, size_t n) const { return answerTo(caller, cmd, p, n); }
  uint64_t data() const { return addr(cmd.data); }
};

// Configuration space and memory: the bounded window [arg1, arg1 + arg2) read or written.
long windowCommand(const BoardCall &c) {
  const uint16_t command = c.cmd.command;
  bool config = command == DFC_READ_PCI_CFG || command == DFC_WRITE_PCI_CFG;
  uint8_t *at = window(config ? c.b.pciConfig : c.b.memory, c.in.arg1, c.in.arg2);
  if (at == nullptr) return -EINVAL;
  if (command == DFC_READ_PCI_CFG || command == DFC_READ_MEM) return c.answer(at, c.in.arg2);
  if (c.in.arg2 && (!c.data() || !c.caller.copyIn(c.data(), at, c.in.arg2))) return -EFAULT;
  return 0;
}

// A control register (a 4-byte aligned offset) read or written.
long registerCommand(const BoardCall &c) {
  if (c.in.arg1 % 4 != 0 || c.in.arg1 / 4 >= kRegisters) return -EINVAL;
  uint32_t &reg = c.b.registers[c.in.arg1 / 4];
  if (c.cmd.command == DFC_READ_CTL_REG) return c.answer(&reg, 4);
  reg = uint32_t(c.in.arg2);
  return 0;
}

// A mailbox command: the board's names, configuration, revision and link status.
long mailboxCommand(const BoardCall &c) {
  Board &b = c.b;
  MAILBOX m{};
  size_t size = std::min<size_t>(uint64_t(c.in.arg2), sizeof m);
  if (size < 4 || !c.caller.copyIn(c.in.arg1, &m, size)) return -EFAULT;
  b.io.a_mbxCmd += 1;
  std::memset(m.variant, 0, sizeof m.variant);
  m.mbxStatus = 0;
  switch (m.mbxCommand) {
  case kMbxReadNv:
    std::memcpy(m.variant, b.wwnn, 8);
    std::memcpy(m.variant + 8, b.wwpn, 8);
    break;
  case kMbxReadConfig: {
    uint32_t words[2] = {b.fcid, uint32_t(b.ports.size())};
    std::memcpy(m.variant, words, sizeof words);
    break;
  }
  case kMbxReadRev:
    std::memcpy(m.variant, b.info.a_fwname, sizeof b.info.a_fwname);
    break;
  case kMbxReadLinkStatus: {
    uint32_t words[2] = {b.linkUps - 1, 0};
    std::memcpy(m.variant, words, sizeof words);
    break;
  }
  default: m.mbxStatus = kMbxUnknownCommand; break;
  }
  (m.mbxStatus ? b.io.a_mboxErr : b.io.a_mboxCmpl) += 1;
  return c.answer(&m, sizeof m);
}

long linkInfoCommand(const BoardCall &c) {
  const Board &b = c.b;
  LINKINFO l{};
  l.a_linkEventTag = b.linkUps;
  l.a_linkUp = b.linkUps;
  l.a_DID = b.fcid;
  l.a_topology = 2; // point to point into a fabric
  l.a_linkState = 1;
  l.a_alpa = uint8_t(b.fcid);
  std::memcpy(l.a_wwpName, b.wwpn, 8);
  std::memcpy(l.a_wwnName, b.wwnn, 8);
  return c.answer(&l, sizeof l);
}

long ioInfoCommand(const BoardCall &c) { return c.answer(&c.b.io, sizeof c.b.io); }

long getParametersCommand(const BoardCall &c) {
  return c.answer(c.b.parameters.data(), c.b.parameters.size() * sizeof(CFGPARAM));
}

// A parameter set within its range.
long setParameterCommand(const BoardCall &c) {
  if (c.in.arg1 >= c.b.parameters.size()) return -EINVAL;
  CFGPARAM &p = c.b.parameters[c.in.arg1];
  if (c.in.arg2 < p.a_low || c.in.arg2 > p.a_hi) return -ERANGE;
  p.a_current = uint32_t(c.in.arg2);
  return 0;
}

// One flash byte read or written.
long flashCommand(const BoardCall &c) {
  uint8_t *at = window(c.b.flash, c.in.arg1, 1);
  if (at == nullptr || c.in.arg2 != 1) return -EINVAL;
  if (c.cmd.command == DFC_READ_FLASH) return c.answer(at, 1);
  return c.data() && c.caller.copyIn(c.data(), at, 1) ? 0 : -EFAULT;
}

// An ELS frame: journalled and counted.
long elsCommand(const BoardCall &c) {
  char line[48];
  std::snprintf(line, sizeof line, "66 els %X %X", unsigned(c.in.arg2), unsigned(c.in.arg1));
  c.b.journal.push_back(line);
  while (c.b.journal.size() > 4096) c.b.journal.pop_front();
  c.b.io.a_elsXmit += 1;
  return 0;
}

long adapterAttributesCommand(const BoardCall &c) {
  const Board &b = c.b;
  std::vector<uint8_t> a(HBA_ADAPTERATTRIBUTES_SIZE, 0);
  auto text = [&](size_t at, size_t width, const std::string &t) {
    putText(reinterpret_cast<char *>(a.data() + at), width, t);
  };
  text(HBA_ADAPTER_MANUFACTURER, 64, "Emulex Corporation");
  text(HBA_ADAPTER_SERIAL, 64, b.serial);
  text(HBA_ADAPTER_MODEL, 256, b.model);
  text(HBA_ADAPTER_MODEL_DESCRIPTION, 256, b.model + " fibre channel host adapter");
  std::memcpy(a.data() + HBA_ADAPTER_NODE_WWN, b.wwnn, 8);
  text(HBA_ADAPTER_HARDWARE_VERSION, 256, "1001206D");
  text(HBA_ADAPTER_DRIVER_VERSION, 256, "4.20q");
  text(HBA_ADAPTER_FIRMWARE_VERSION, 256, reinterpret_cast<const char *>(b.info.a_fwname));
  uint32_t vendorSpecific = uint32_t(b.device) << 16 | b.vendor, ports = 1;
  std::memcpy(a.data() + HBA_ADAPTER_VENDOR_SPECIFIC_ID, &vendorSpecific, 4);
  std::memcpy(a.data() + HBA_ADAPTER_NUMBER_OF_PORTS, &ports, 4);
  text(HBA_ADAPTER_DRIVER_NAME, 256, "lpfcdd");
  return c.answer(a.data(), a.size());
}

// Node identification of a remote port named by its port name.
long rnidCommand(const BoardCall &c) {
  uint8_t wwn[8];
  if (!c.caller.copyIn(c.in.arg1, wwn, 8)) return -EFAULT;
  const Port *port = nullptr;
  for (const Port &p : c.b.ports)
    if (std::memcmp(p.node.a_wwpn, wwn, 8) == 0) port = &p;
  if (port == nullptr) return -ENXIO;
  // Node identification: format, common length 16, specific length; port and node name; for
  // the topology format 0xDF the unit type (8 storage subsystem, 1 switch), port id and
  // attached-node count.
  const uint8_t format = uint8_t(c.in.flag);
  std::vector<uint8_t> r(20, 0);
  r[0] = format;
  r[1] = 16;
  std::memcpy(r.data() + 4, port->node.a_wwpn, 8);
  std::memcpy(r.data() + 12, port->node.a_wwnn, 8);
  if (format == 0xDF) {
    r[3] = 52;
    r.resize(72, 0);
    r[20 + 19] = port->box ? 8 : 1;
    for (int i = 0; i < 4; ++i) r[20 + 20 + i] = uint8_t(port->node.a_did >> (24 - 8 * i));
    r[20 + 27] = 1;
  }
  uint32_t moved = uint32_t(std::min<size_t>(r.size(), c.cmd.answer_size));
  if (long e = c.answer(r.data(), moved); e != 0) return e;
  return c.in.arg2 && c.caller.out(c.in.arg2, moved) ? 0 : -EFAULT;
}

long setRnidManagementCommand(const BoardCall &c) {
  HBA_MGMTINFO m = c.b.mgmt;
  size_t n = std::min<size_t>(size_t(c.in.flag), sizeof m);
  if (n && (!c.data() || !c.caller.copyIn(c.data(), &m, n))) return -EFAULT;
  c.b.mgmt = m;
  return 0;
}

long getRnidManagementCommand(const BoardCall &c) { return c.answer(&c.b.mgmt, sizeof c.b.mgmt); }

// FCP target mappings (57) and persistent bindings (58): the entry count, then the entries; a
// caller's count below the list's answers ERANGE with the count written where it fits.
long entryListCommand(const BoardCall &c) {
  const Board &b = c.b;
  const bool binding = c.cmd.command == DFC_GET_FCP_PERSISTENT_BINDING;
  std::vector<uint8_t> list(4, 0);
  uint32_t count = 0;
  for (size_t i = 0; i < b.ports.size(); ++i) {
    const Port &p = b.ports[i];
    if (!p.box) continue;
    HBA_FCPID id{};
    id.FcId = p.node.a_did;
    std::memcpy(id.NodeWWN, p.node.a_wwnn, 8);
    std::memcpy(id.PortWWN, p.node.a_wwpn, 8);
    if (binding) {
      HBA_FCPBINDINGENTRY e{};
      e.type = 1; // bound to the port name
      e.ScsiId.ScsiTargetNumber = p.node.a_targetid;
      e.FcpId = id;
      const auto *raw = reinterpret_cast<const uint8_t *>(&e);
      list.insert(list.end(), raw, raw + sizeof e);
      ++count;
      continue;
    }
    std::lock_guard<std::mutex> lock(p.box->mutex());
    if (!p.box->controllers()[p.controller]->presentsVolumes()) continue;
    for (unsigned d = 0; d < 32; ++d) {
      if (!p.box->core().logicalDriveConfigured(d)) continue;
      HBA_FCPSCSIENTRY e{};
      putText(e.ScsiId.OSDeviceName, sizeof e.ScsiId.OSDeviceName,
              "/dev/sd" + std::string(1, char('a' + count % 26)));
      e.ScsiId.ScsiTargetNumber = p.node.a_targetid;
      e.ScsiId.ScsiOSLun = d;
      e.FcpId = id;
      e.FcpId.FcpLun[0] = 0x40;
      e.FcpId.FcpLun[1] = uint8_t(d);
      const auto *raw = reinterpret_cast<const uint8_t *>(&e);
      list.insert(list.end(), raw, raw + sizeof e);
      ++count;
    }
  }
  std::memcpy(list.data(), &count, 4);
  if (c.in.arg1 < count) list.resize(4);
  size_t n = std::min<size_t>(list.size(), c.cmd.answer_size);
  if (n && (!c.cmd.data || !c.caller.copyOut(c.data(), list.data(), n))) return -EFAULT;
  return c.in.arg1 < count ? -ERANGE : 0;
}

// The adapter events waiting, as many as the caller's count and answer room take; the lost count
// is reported and reset.
long eventBufferCommand(const BoardCall &c) {
  Board &b = c.b;
  uint32_t n = uint32_t(std::min<uint64_t>(uint64_t(c.in.arg1), b.hbaEvents.size()));
  n = std::min<uint32_t>(n, c.cmd.answer_size / sizeof(HBA_EVENTINFO));
  std::vector<HBA_EVENTINFO> out(b.hbaEvents.begin(), b.hbaEvents.begin() + n);
  if (n && (!c.data() || !c.caller.copyOut(c.data(), out.data(), n * sizeof(HBA_EVENTINFO)))) return -EFAULT;
  if (!c.caller.out(c.in.arg2, n) || !c.caller.out(c.in.arg3, b.hbaEventsLost)) return -EFAULT;
  b.hbaEvents.erase(b.hbaEvents.begin(), b.hbaEvents.begin() + n);
  b.hbaEventsLost = 0;
  return 0;
}

// The board's own commands: configuration space, memory, registers, mailbox, link and traffic
// information, parameters, flash, ELS, adapter attributes, RNID, the FCP entry lists and the
// event buffer. A command that is not here is refused with EINVAL.
struct BoardCommandRow {
  uint16_t command;
  const char *name;
  long (*handle)(const BoardCall &);
};
const BoardCommandRow kBoardCommands[] = {
    {DFC_READ_PCI_CFG, "read PCI configuration", windowCommand},
    {DFC_WRITE_PCI_CFG, "write PCI configuration", windowCommand},
    {DFC_READ_MEM, "read memory", windowCommand},
    {DFC_WRITE_MEM, "write memory", windowCommand},
    {DFC_READ_CTL_REG, "read control register", registerCommand},
    {DFC_WRITE_CTL_REG, "write control register", registerCommand},
    {DFC_ISSUE_MBOX, "issue mailbox command", mailboxCommand},
    {DFC_GET_LINK_INFO, "link information", linkInfoCommand},
    {DFC_GET_IO_INFO, "traffic counters", ioInfoCommand},
    {DFC_GET_CFG_PARAM, "get parameters", getParametersCommand},
    {DFC_SET_CFG_PARAM, "set parameter", setParameterCommand},
    {DFC_READ_FLASH, "read flash", flashCommand},
    {DFC_WRITE_FLASH, "write flash", flashCommand},
    {DFC_SEND_ELS, "send ELS", elsCommand},
    {DFC_GET_ADAPTER_ATTRIBUTES, "adapter attributes", adapterAttributesCommand},
    {DFC_SEND_RNID, "send RNID", rnidCommand},
    {DFC_SET_RNID_MGMT_INFO, "set RNID management information", setRnidManagementCommand},
    {DFC_GET_RNID_MGMT_INFO, "get RNID management information", getRnidManagementCommand},
    {DFC_GET_FCP_TARGET_MAPPING, "FCP target mapping", entryListCommand},
    {DFC_GET_FCP_PERSISTENT_BINDING, "FCP persistent bindings", entryListCommand},
    {DFC_GET_EVENT_BUFFER, "adapter event buffer", eventBufferCommand},
};

long LpfcFile::boardCommand(Caller &caller, Board &b, const dfc_cmd &cmd, const dfc_input &in) {
  const BoardCall call{caller, b, cmd, in};
  for (const BoardCommandRow &row : kBoardCommands)
    if (row.command == cmd.command) return row.handle(call);
  return -EINVAL;
}

class LpfcNode : public Device {
public:
  explicit LpfcNode(std::shared_ptr<Adapters> a) : a_(std::move(a)) {}
  std::string describe() const override { return "Emulex diagnostic driver lpfcdfc"; }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    file = std::make_shared<LpfcFile>(a_);
    return 0;
  }

private:
  std::shared_ptr<Adapters> a_;
};

std::vector<uint8_t> pciConfigOf(const Board &b) {
  std::vector<uint8_t> cfg(256, 0);
  const std::pair<size_t, uint16_t> words[] = {
      {0x00, b.vendor}, {0x02, b.device}, {0x2C, b.subVendor}, {0x2E, b.subDevice}};
  for (auto [off, v] : words) cfg[off] = uint8_t(v), cfg[off + 1] = uint8_t(v >> 8);
  cfg[0x0A] = 0x04; // fibre channel
  cfg[0x0B] = 0x0C; // serial bus
  return cfg;
}

std::string control(Adapters &a, const std::vector<std::string> &args) {
  const char *usage = "usage: emulex journal <board> | event <board> <type> <id> <hex> | "
                      "count <board> <counter> <n> | hbaevent <board> <code> [<word>] | "
                      "lock|redundancy|login|logout|journal|fail|pull|insert|event "
                      "<board>.<port> ...";
  if (args.size() < 2) throw std::runtime_error(usage);
  std::lock_guard<std::mutex> lock(a.mutex);
  size_t n = std::stoul(args[1]);
  if (n >= a.boards.size()) throw std::runtime_error("no Emulex board " + args[1]);
  Board &b = a.boards[n];
  if (size_t dot = args[1].find('.'); dot != std::string::npos) {
    size_t p = std::stoul(args[1].substr(dot + 1));
    if (p >= b.ports.size() || !b.ports[p].box)
      throw std::runtime_error("no array controller behind Emulex port " + args[1]);
    Port &port = b.ports[p];
    std::lock_guard<std::mutex> boxLock(port.box->mutex());
    return port.box->controllers()[port.controller]->control(args);
  }
  if (args[0] == "hbaevent" && (args.size() == 3 || args.size() == 4)) {
    HBA_EVENTINFO e{};
    e.EventCode = uint32_t(std::stoul(args[2], nullptr, 0));
    if (args.size() == 4) e.Event[0] = uint32_t(std::stoul(args[3], nullptr, 0));
    if (b.hbaEvents.size() >= kHbaEventCapacity) {
      ++b.hbaEventsLost;
      return "";
    }
    b.hbaEvents.push_back(e);
    return "";
  }
  if (args[0] == "journal") {
    std::string out;
    for (const std::string &line : b.journal) out += line + "\n";
    b.journal.clear();
    return out;
  }
  if (args[0] == "event" && args.size() >= 4) {
    Event e;
    e.type = uint32_t(std::stoul(args[2], nullptr, 0));
    e.id = uint32_t(std::stoul(args[3], nullptr, 0));
    std::string text = args.size() > 4 ? args[4] : "";
    for (size_t i = 0; i + 1 < text.size(); i += 2)
      e.data.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    b.events.push_back(std::move(e));
    return "";
  }
  if (args[0] == "count" && args.size() == 4) {
    size_t c = std::stoul(args[2]);
    if (c >= 15) throw std::runtime_error("no counter " + args[2]);
    if (b.stats[c] != ~uint64_t(0)) b.stats[c] += std::stoull(args[3]);
    return "";
  }
  throw std::runtime_error(usage);
}

ModelRegistration registration("emulex", [](Sim &sim, const json &section) {
  auto a = std::make_shared<Adapters>();
  a->sim = &sim;
  int box = 0;
  std::map<std::string, std::shared_ptr<StorageSystem>> boxesByName;
  const json boards = section.value("boards", json::array());
  if (boards.size() > LPFCDFC_BOARDS) throw std::runtime_error("emulex: too many boards");
  for (const json &cfg : boards) {
    Board b;
    uint8_t bus = uint8_t(number(cfg, "bus", 12 + a->boards.size()));
    uint8_t devfn = uint8_t(number(cfg, "devfn", 0));
    b.slot = uint8_t(number(cfg, "slot", 3 + a->boards.size()));
    b.vendor = uint16_t(number(cfg, "vendor", 0x10DF));
    b.device = uint16_t(number(cfg, "device", 0xF700));
    b.subVendor = uint16_t(number(cfg, "subsystem_vendor", 0x10DF));
    b.subDevice = uint16_t(number(cfg, "subsystem_id", 0xF700));
    b.infoFails = cfg.value("info_fails", false);
    wwnOf(cfg, "wwpn", b.wwpn);
    wwnOf(cfg, "wwnn", b.wwnn);
    b.fcid = uint32_t(number(cfg, "fcid", 0x010100));
    b.info.a_busid = bus;
    b.info.a_devid = devfn;
    std::snprintf(reinterpret_cast<char *>(b.info.a_drvrid), sizeof b.info.a_drvrid, "lpfcdd");
    std::snprintf(reinterpret_cast<char *>(b.info.a_fwname), sizeof b.info.a_fwname, "%s",
                  cfg.value("firmware", std::string("3.90A7")).c_str());
    b.model = cfg.value("model", std::string("LP9002L"));
    b.serial = cfg.value("serial", "BG" + std::to_string(12345670 + a->boards.size()));
    b.pciConfig = pciConfigOf(b);
    for (const ParameterRow &row : kParameters) {
      CFGPARAM p{};
      putText(p.a_string, sizeof p.a_string, row.name);
      p.a_low = row.low;
      p.a_hi = row.high;
      p.a_default = p.a_current = row.initial;
      p.a_flag = 1;
      p.a_changestate = 1; // takes effect at once
      putText(p.a_help, sizeof p.a_help, row.help);
      b.parameters.push_back(p);
    }
    std::memcpy(b.mgmt.wwn, b.wwnn, 8);
    b.mgmt.unittype = 7; // host
    const json stats = cfg.value("statistics", json::array());
    for (size_t i = 0; i < stats.size() && i < 15; ++i)
      b.stats[i] = stats[i].is_string() ? uint64_t(std::stoll(stats[i].get<std::string>(), nullptr, 0))
                                        : stats[i].get<uint64_t>();
    for (const json &pc : cfg.value("ports", json::array())) {
      Port p;
      wwnOf(pc, "wwpn", p.node.a_wwpn);
      wwnOf(pc, "wwnn", p.node.a_wwnn);
      p.node.a_did = uint32_t(number(pc, "did", 0x0100E1));
      p.node.a_flag = uint16_t(number(pc, "flag", pc.contains("storage_system") ? 0x40 : 0));
      p.node.a_state = uint16_t(number(pc, "state", 6));
      p.node.a_targetid = uint32_t(b.ports.size());
      if (pc.contains("storage_system") && pc["storage_system"].is_string()) {
        auto it = boxesByName.find(pc["storage_system"].get<std::string>());
        if (it == boxesByName.end())
          throw std::runtime_error("emulex: no earlier storage system named " +
                                   pc["storage_system"].get<std::string>());
        p.box = it->second;
      } else if (pc.contains("storage_system")) {
        p.box = std::make_shared<StorageSystem>(sim, pc["storage_system"], 200 + box++);
        boxesByName[p.box->name()] = p.box;
      }
      if (!p.box && pc.contains("switch")) p.fabricSwitch = storagesystem::FibreSwitch::fromConfig(sim, pc["switch"]);
      if (p.box) {
        p.controller = unsigned(number(pc, "controller", 0));
        if (p.controller >= p.box->controllers().size())
          throw std::runtime_error("emulex: no such controller in the storage system");
      }
      b.ports.push_back(std::move(p));
    }
    sim.addPciFunction(bus, devfn >> 3, devfn & 7, pciConfigOf(b));
    sim.addSlotRow(bus, devfn >> 3, devfn & 7, b.slot);
    a->boards.push_back(std::move(b));
  }
  if (section.value("driver", true)) {
    unsigned major = unsigned(number(section, "major", 253));
    sim.writeFile("/proc/devices", "Character devices:\n  1 mem\n  4 tty\n " +
                                       std::to_string(major) + " lpfcdfc\n\nBlock devices:\n  8 sd\n");
    sim.addDevice("/dev/lpfcdfc", std::make_shared<LpfcNode>(a));
  }
  sim.addCommand("emulex",
                 "journal <board>, event <board> <type> <id> <hex>, count <board> <counter> <n>, "
                 "hbaevent <board> <code> [<word>], and the storage verbs on <board>.<port>: "
                 "the Emulex fibre host adapters",
                 [a](const std::vector<std::string> &args) { return control(*a, args); });
});

} // namespace
} // namespace zrv::sim
