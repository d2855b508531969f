// The simulated Emulex fibre host adapters: the lpfcdfc diagnostic driver's node /dev/lpfcdfc and
// its "lpfcdfc" line in /proc/devices, board information, the node list, port attributes,
// statistics, common transport, events, and SCSI / FCP commands to the remote ports. A remote port
// with a "storage_system" is an array controller of a simulated storage box (storage_system.h);
// a port without one is another fibre device (a switch) that answers INQUIRY with type 3.
//
// Server file section "emulex":
//   { "driver": true,                       (false: no "lpfcdfc" line, no node)
//     "major": 253,
//     "boards": [ { "bus": 12, "devfn": 0, "slot": 3, "vendor": "0x10DF", "device": "0xF700",
//       "subsystem_vendor": "0x10DF", "subsystem_id": "0xF700", "wwpn": "10000000C9000001",
//       "wwnn": "20000000C9000001", "fcid": "0x010100", "info_fails": false,
//       "statistics": [15 counters; a string "-1" is an unsupported (all ones) counter],
//       "ports": [ { "wwpn": "...", "wwnn": "...", "did": "0x0100E1", "flag": "0x40",
//                    "state": 6, "storage_system": { a box, as storage_system.h describes },
//                    "controller": 0 } ] } ] }
//
// Control commands (zrvsim ctl emulex ...):
//   journal <board>              prints and empties the board's command journal, one line per
//     SCSI (64) or FCP (72) command: "<code> lun <16 hex> cdb <32 hex> dl <n>"
//   event <board> <type> <id> <hex data>   queues an event for the watchers of that type
//   count <board> <counter> <n>  adds n to one statistics counter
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
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zrv::sim {
namespace {

using json = nlohmann::json;
using storagesystem::StorageSystem;
using storagesystem::StorageTarget;

constexpr uint32_t kMaxTransfer = 1u << 20;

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
  std::shared_ptr<Adapters> a_;
};

uint64_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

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
  } else if (fcp.cdb[0] == 0x12) {
    r.data.assign(length, 0);
    if (!r.data.empty()) r.data[0] = 0x03; // not an array controller
  } else {
    o = wexa::CoreOutcome::check(0x05, 0x20);
  }
  // The driver's SCSI command reports a failed command as a failed call; the FCP command hands
  // the response over.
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
  const uint64_t data = addr(cmd.data);
  if (cmd.command == DFC_EVENT_WAIT) {
    if (in.board >= a_->boards.size()) return -ENXIO;
    return waitEvent(caller, in.board, uint32_t(in.arg3), arg);
  }
  std::lock_guard<std::mutex> lock(a_->mutex);
  if (in.board >= a_->boards.size()) return -ENXIO;
  Board &b = a_->boards[in.board];
  auto answer = [&](const void *p, size_t n) -> long {
    n = std::min<size_t>(n, cmd.answer_size);
    if (n && (!data || !caller.copyOut(data, p, n))) return -EFAULT;
    return 0;
  };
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
    uint32_t v = in.arg1 >= 16 && in.arg1 <= 18 ? 1 : 0;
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
  default: return -EINVAL;
  }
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
                      "count <board> <counter> <n>";
  if (args.size() < 2) throw std::runtime_error(usage);
  std::lock_guard<std::mutex> lock(a.mutex);
  size_t n = std::stoul(args[1]);
  if (n >= a.boards.size()) throw std::runtime_error("no Emulex board " + args[1]);
  Board &b = a.boards[n];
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
      if (pc.contains("storage_system")) {
        p.box = std::make_shared<StorageSystem>(sim, pc["storage_system"], 200 + box++);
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
                 "journal <board>, event <board> <type> <id> <hex>, count <board> <counter> <n>: "
                 "the Emulex fibre host adapters",
                 [a](const std::vector<std::string> &args) { return control(*a, args); });
});

} // namespace
} // namespace zrv::sim
