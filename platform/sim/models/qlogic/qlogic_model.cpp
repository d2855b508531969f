// The simulated QLogic fibre host adapters: one HbaApiNode node per driver
// (/proc/scsi/<driver>/HbaApiNode) serving that driver's instances through the external ioctl
// interface (qlapi_ioctl.h): start, set instance, driver specifics, node, port, discovered-port,
// discovered-target and chip queries, SCSI pass-through by SCSI or fibre address, events,
// statistics, NVRAM, port-name lookup, LUN data and CT / ELS pass-through. A discovered port with
// a "storage_system" is an array controller of a simulated storage box (storage_system.h),
// reached by its port name; one with "luns" is a plain disk target; any other port is a switch
// that answers INQUIRY with type 3, or, with a "switch" object, a fibre switch of fibre_box.h.
//
// A driver that answers the driver-specifics query takes the instance from each header's
// HbaSelect; the others serve the instance last named by a set-instance call on any descriptor.
//
// Server file section "qlogic":
//   { "adapters": [ { "driver": "qla2300", "host": 2, "bus": 14, "devfn": 0, "slot": 5,
//       "device": "0x2300", "subsystem_vendor": "0x1077", "subsystem_id": "0x0106",
//       "serial": "003930" (the node's serial bytes 0-2, hexadecimal), "model": "QLA2340",
//       "wwnn": "...", "wwpn": "...", "port_id": "03020100" (the port's 4 id bytes in order),
//       "state": 0, "mode": 1, "fc4": "0x03", "speed": 2, "hardware_version": "A2",
//       "ports": [ { "wwpn": "...", "wwnn": "...", "id": "00010200", "fabric": true,
//                    "loop_id": 0, "storage_system": { a box }, "controller": 0 },
//                  { "wwpn": "...", "box_of_port": 0, "controller": 1 },  (the same box)
//                  { "wwpn": "...", "luns": [ { "lun": 0, "blocks": 2048 } ],
//                    "report_luns": false } ] } ],
//     "without_specifics": ["qla2200"] }
//
// Control commands (zrvsim ctl qlogic ...):
//   journal <adapter>            prints and empties the adapter's SCSI pass-through journal:
//     "<subcode> lun <4 hex> cdb <32 hex> len <n>"
//   state <adapter> <n>          sets the port state the port query answers
#include "device.h"
#include "array_commands.h"
#include "model_registry.h"
#include "pci_inventory.h"
#include "qlapi_ioctl.h"
#include "sim.h"
#include "storage_system.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

namespace zrv::sim {
namespace {

using json = nlohmann::json;
using storagesystem::StorageSystem;
using storagesystem::StorageTarget;

// Caps the data buffer of one pass-through at 1 MiB, so a caller's ResponseLen cannot size the
// allocation beyond that.
constexpr uint32_t kMaxTransfer = 1u << 20;
constexpr uint8_t kReportLuns = 0xA0, kReadCapacity = 0x25, kInquiry = 0x12, kControllerRead = ACMD_BLOCK_READ;
// Transfer length for the repeated controller read in executeOn; 512 is 0x0200, so CDB bytes 7 and
// 8 become 02 and 00.
constexpr uint32_t kControllerRecord = 512;

using storage::sectionNumber;

// Reads a hexadecimal string of exactly 2 * n digits, one byte per pair in string order:
// "00010200" with n = 4 gives 00 01 02 00. Another length throws, and std::stoul throws on a pair
// that does not start with a hexadecimal digit, so a bad section stops the set-up.
void bytesOf(const json &obj, const char *key, uint8_t *out, size_t n, const char *fallback) {
  std::string text = obj.value(key, std::string(fallback));
  if (text.size() != n * 2) throw std::runtime_error(std::string("qlogic: bad ") + key);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(std::stoul(text.substr(i * 2, 2), nullptr, 16));
}

// Clears the whole field, then copies at most size - 1 characters, so the text always ends in a
// zero byte and longer text is cut. The size must be at least 1.
void putText(uint8_t *out, size_t size, const std::string &text) {
  std::memset(out, 0, size);
  std::memcpy(out, text.data(), std::min(size - 1, text.size()));
}

// The top three bits of a SCSI opcode give its command group, and the group gives the length: 0x12
// is group 0 (6 bytes), 0x25 group 1 (10), 0x88 group 4 (16), 0xA0 group 5 (12). The remaining
// groups count as 10.
uint8_t cdbLength(uint8_t opcode) {
  switch (opcode >> 5) {
  case 0: return 6;
  case 4: return 16;
  case 5: return 12;
  default: return 10;
  }
}

// One discovered port. executeOn picks its behaviour in a fixed order: the box if set, then the
// fabric switch, then the plain disk or bare switch answers.
struct Port {
  EXT_DISC_PORT rec{};
  std::shared_ptr<StorageSystem> box;
  // Index into box->controllers(). portFrom checks the range once, and executeOn relies on that.
  unsigned controller = 0;
  std::shared_ptr<storagesystem::FibreSwitch> fabricSwitch; // a "switch" port (fibre_box.h)
  // The map is ordered, so REPORT LUNS lists the units by ascending number.
  std::map<unsigned, uint64_t> luns; // a plain disk target: LUN -> blocks
  // A "luns" key sets disk even when its list is empty. With reportLuns false the target rejects
  // REPORT LUNS as an unknown command.
  bool disk = false, reportLuns = true;
};

struct Adapter {
  std::string driver;
  // drvrInst is the adapter's position in its own driver's list; host is the number a set-instance
  // call hands back in HbaSelect.
  uint16_t drvrInst = 0, host = 0;
  EXT_HBA_NODE node{};
  EXT_HBA_PORT port{};
  EXT_CHIP chip{};
  uint8_t nvram[QL_NVRAM_SIZE] = {};
  bool events = false;
  std::vector<Port> ports;
  // One line per pass-through, oldest first, held to 4096 lines; the journal command empties it.
  std::deque<std::string> journal;
};

struct Driver {
  // When true, each request names its adapter in HbaSelect; when false, the last set-instance call
  // decides.
  bool perHeader = true;
  // Each element is an index into Adapters::adapters, so a driver instance is translated here
  // before an adapter is reached.
  std::vector<size_t> adapters; // by driver instance
  // Kept per driver and not per open file, so a set-instance call on one descriptor redirects the
  // others too.
  size_t selected = 0;          // the instance set-instance named last
};

// Shared by the device nodes, the open files and the control command. The mutex guards all of it
// once registration has finished filling it in.
struct Adapters {
  std::mutex mutex;
  std::vector<Adapter> adapters;
  std::map<std::string, Driver> drivers;
};

// The outcome of one command to a discovered port.
wexa::CoreOutcome executeOn(Port &port, uint16_t lun, wexa::CoreRequest &r) {
  // The high LUN byte selects the kind of unit and the low byte its number: 0x4003 is logical
  // drive 3, 0x0205 is the physical drive at bus 1, target 5. LUN 0 keeps the default kind of
  // StorageTarget.
  const uint8_t a = uint8_t(lun >> 8), b = uint8_t(lun);
  if (port.box) {
    StorageTarget to;
    to.fibreHost = true;
    if (a == 0x40) {
      to.kind = StorageTarget::Kind::LogicalDrive;
      to.drive = b & 31u;
    } else if (a >= 1 && a <= 0x3F) {
      to.kind = StorageTarget::Kind::PhysicalDrive;
      to.bus = a - 1u;
      to.target = b;
    } else if (lun != 0) {
      // Sense key 5 with code 0x25, logical unit not supported: for instance LUN 0x0007, whose
      // high byte is 0 though the LUN is not, or 0x4100.
      return wexa::CoreOutcome::check(0x05, 0x25);
    }
    // Several ports can share one box, so the box has its own lock. It is taken while the ioctl
    // already holds Adapters::mutex; code that needs both must keep that order.
    std::lock_guard<std::mutex> lock(port.box->mutex());
    auto &controller = *port.box->controllers()[port.controller];
    wexa::CoreOutcome o = controller.execute(to, r);
    // A controller read asking for more than the command's record gets the record: the
    // transfer ends short, as on the fibre.
    size_t asked = r.data.size();
    // Only a refusal with key 5 and code 0x24 (invalid field in CDB) to a read of more than 512
    // bytes is tried again. The senseLength test comes first because byte 12 has meaning only if
    // the sense reaches that far.
    if (!o.ok() && r.cdb[0] == kControllerRead && asked > kControllerRecord && o.senseLength > 12 &&
        (o.sense[2] & 0x0F) == 0x05 && o.sense[12] == 0x24) {
      // The retry works on a copy, so the caller's request and buffer stay as they were if it
      // fails as well.
      wexa::CoreRequest shorter = r;
      shorter.cdb[7] = uint8_t(kControllerRecord >> 8);
      shorter.cdb[8] = uint8_t(kControllerRecord);
      shorter.data.assign(kControllerRecord, 0);
      // The second outcome replaces the first. On success r.data becomes the shorter buffer, and
      // its size is what makes passThrough report a short transfer.
      o = controller.execute(to, shorter);
      if (o.ok()) r.data = std::move(shorter.data);
    }
    return o;
  }
  if (port.fabricSwitch) return port.fabricSwitch->execute(r);
  // INQUIRY is answered before the LUN lookup, so it does not depend on the LUN. Type 0x00 is a
  // disk, 0x03 a processor device.
  if (r.cdb[0] == kInquiry) {
    r.data = wexa::standardInquiry(port.disk ? 0x00 : 0x03, "ZORVAN", port.disk ? "FIBRE DISK" : "FIBRE SWITCH", "1.00");
    return {};
  }
  // Code 0x20, invalid command operation code: a bare switch knows nothing but INQUIRY.
  if (!port.disk) return wexa::CoreOutcome::check(0x05, 0x20);
  if (r.cdb[0] == kReportLuns) {
    if (!port.reportLuns) return wexa::CoreOutcome::check(0x05, 0x20);
    // An 8-byte header, then 8 bytes per LUN. The first four bytes hold the big-endian length of
    // the entries without the header: three LUNs give 24 in a 32-byte list.
    std::vector<uint8_t> list(8 + 8 * port.luns.size(), 0);
    uint32_t bytes = uint32_t(8 * port.luns.size());
    for (int i = 0; i < 4; ++i) list[size_t(i)] = uint8_t(bytes >> (24 - 8 * i));
    size_t at = 8;
    for (const auto &entry : port.luns) {
      // The mask leaves the two address-method bits at zero; LUN 258 is written as 01 02.
      list[at] = uint8_t((entry.first >> 8) & 0x3F);
      list[at + 1] = uint8_t(entry.first);
      at += 8;
    }
    r.data = std::move(list);
    return {};
  }
  auto it = port.luns.find(lun);
  if (it == port.luns.end()) return wexa::CoreOutcome::check(0x05, 0x25);
  if (r.cdb[0] == kReadCapacity) {
    std::vector<uint8_t> cap(8, 0);
    // READ CAPACITY wants the last block's address, not the count: 2048 blocks give 2047, sent as
    // 00 00 07 FF. Zero blocks also give 0, and larger disks stop at 0xFFFFFFFF, the most four
    // bytes hold.
    uint32_t last = uint32_t(std::min<uint64_t>(it->second ? it->second - 1 : 0, 0xFFFFFFFFu));
    for (int i = 0; i < 4; ++i) cap[size_t(i)] = uint8_t(last >> (24 - 8 * i));
    cap[6] = 2; // 512-byte blocks
    r.data = std::move(cap);
    return {};
  }
  // A plain disk keeps no contents, so reads, writes and the other commands end here as unknown
  // opcodes.
  return wexa::CoreOutcome::check(0x05, 0x20);
}

// An open descriptor of a driver's node. It holds no request state of its own; whatever lasts
// between calls lives in the shared Adapters.
class HbaApiFile : public OpenFile {
public:
  HbaApiFile(std::shared_ptr<Adapters> a, std::string driver)
      : a_(std::move(a)), driver_(std::move(driver)) {}
  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override;

private:
  void answer(Caller &caller, EXT_IOCTL &h, const void *record, size_t size);
  void passThrough(Caller &caller, EXT_IOCTL &h, Adapter &adapter);
  std::shared_ptr<Adapters> a_;
  std::string driver_;
};

// Turns a pointer field of a request into a caller address for copyIn and copyOut. Such a pointer
// belongs to the caller's memory and must not be dereferenced here.
uint64_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Copies as much of the record as the caller's buffer takes and reports the fit in Status. For a
// 100-byte record, ResponseLen 64 copies 64 bytes with DATA_OVERRUN, and 200 copies 100 bytes with
// DATA_UNDERRUN.
void HbaApiFile::answer(Caller &caller, EXT_IOCTL &h, const void *record, size_t size) {
  uint32_t n = uint32_t(std::min<size_t>(h.ResponseLen, size));
  // A zero-length request needs no address, so a null ResponseAdr fails only when there is
  // something to copy.
  if (n && (!h.ResponseAdr || !caller.copyOut(addr(h.ResponseAdr), record, n))) {
    h.Status = QL_STATUS_ERROR;
    return;
  }
  // The comparison needs the length the caller asked for, so it must come before ResponseLen is
  // overwritten with the copied count.
  h.Status = h.ResponseLen == size ? QL_STATUS_OK
             : h.ResponseLen > size ? QL_STATUS_DATA_UNDERRUN
                                    : QL_STATUS_DATA_OVERRUN;
  h.ResponseLen = n;
}

// Runs one SCSI command: find the port, journal, execute, copy data or sense back. The ioctl calls
// it with Adapters::mutex held, which also covers the journal.
void HbaApiFile::passThrough(Caller &caller, EXT_IOCTL &h, Adapter &adapter) {
  EXT_SCSI_PASSTHRU pt{};
  if (h.RequestLen < sizeof pt || !caller.copyIn(addr(h.RequestAdr), &pt, sizeof pt)) {
    h.Status = QL_STATUS_INVALID_PARAM;
    return;
  }
  Port *port = nullptr;
  uint16_t lun = 0;
  for (Port &p : adapter.ports) {
    // By fibre address the 8-byte port name decides; otherwise the target id, which portFrom sets
    // to the port's position in the list.
    bool match = h.SubCode == QL_SC_SCSI_BY_FIBRE
                     ? std::memcmp(p.rec.WWPN, pt.Target.FCScsiAddr.Name, 8) == 0
                     : p.rec.TargetId == pt.Target.ScsiAddr.Target;
    if (match) port = &p;
  }
  lun = h.SubCode == QL_SC_SCSI_BY_FIBRE ? pt.Target.FCScsiAddr.Lun : pt.Target.ScsiAddr.Lun;
  char line[160];
  std::snprintf(line, sizeof line, "%u lun %04X cdb %s len %u", unsigned(h.SubCode), unsigned(lun),
                wexa::journalHex(pt.Cdb, 16).c_str(), unsigned(h.ResponseLen));
  // Journalled before the port and CDB length are checked, so refused commands appear too; only a
  // request record that could not be read leaves no line.
  adapter.journal.push_back(line);
  while (adapter.journal.size() > 4096) adapter.journal.pop_front();
  if (port == nullptr || pt.CdbLength == 0 || pt.CdbLength > 16) {
    h.Status = port == nullptr ? QL_STATUS_DEV_NOT_FOUND : QL_STATUS_INVALID_PARAM;
    return;
  }
  // Any direction other than data-out is handled as a read, including a command that moves no
  // data.
  const bool write = pt.Direction == QL_DIR_DATA_OUT;
  const uint32_t length = std::min(h.ResponseLen, kMaxTransfer);
  wexa::CoreRequest r;
  std::memcpy(r.cdb, pt.Cdb, 16);
  // A length of 16 may just be the size of the CDB field, so the real length is taken from the
  // opcode: INQUIRY sent with 16 runs as a 6-byte command. Other lengths are used as given.
  r.cdbLength = pt.CdbLength == 16 ? cdbLength(pt.Cdb[0]) : pt.CdbLength;
  r.direction = write ? 1 : 2;
  r.data.assign(length, 0);
  // ResponseAdr is the data buffer in both directions; a write takes its data from there.
  if (write && length && !caller.copyIn(addr(h.ResponseAdr), r.data.data(), length)) {
    h.Status = QL_STATUS_ERROR;
    return;
  }
  wexa::CoreOutcome o = executeOn(*port, lun, r);
  uint32_t moved = 0;
  if (o.ok()) {
    // A write counts as moved in full. A read moves the smaller of the buffer and what the target
    // returned, so 512 bytes for a 4096-byte request give 512.
    moved = write ? length : uint32_t(std::min<size_t>(length, r.data.size()));
    if (!write && moved && !caller.copyOut(addr(h.ResponseAdr), r.data.data(), moved)) {
      h.Status = QL_STATUS_ERROR;
      return;
    }
    h.Status = QL_STATUS_OK;
    h.DetailStatus = 0;
  } else {
    // SCSI status returned; CHECK CONDITION (0x02) also marks the sense as valid.
    h.Status = QL_STATUS_SCSI_STATUS;
    // An outcome that failed without a SCSI status is reported as CHECK CONDITION.
    h.DetailStatus = o.scsiStatus ? o.scsiStatus : 0x02;
    uint16_t senseLength = uint16_t(std::min<size_t>(o.senseLength, sizeof o.sense));
    // The sense goes back in one copy that starts at SenseLength, so SenseData must follow that
    // 2-byte field directly in EXT_SCSI_PASSTHRU and be no smaller than o.sense. The zero fill
    // clears the unused rest of the caller's sense area.
    uint8_t tail[2 + sizeof pt.SenseData] = {};
    std::memcpy(tail, &senseLength, 2);
    std::memcpy(tail + 2, o.sense, senseLength);
    caller.copyOut(addr(h.RequestAdr) + offsetof(EXT_SCSI_PASSTHRU, SenseLength), tail,
                   sizeof tail);
  }
  h.ResponseLen = moved;
}

// An errno is returned only for a foreign request type or a header that cannot be read or written.
// Every other result, failures included, returns 0 and is carried in h.Status, so each path after
// the header is read must end in done().
long HbaApiFile::ioctl(Caller &caller, unsigned long request, uint64_t arg) {
  if (_IOC_TYPE(request) != QL_IOCTL_TYPE) return -ENOTTY;
  EXT_IOCTL h{};
  if (!caller.in(arg, h)) return -EFAULT;
  // Held for the whole call, SCSI execution included, so requests to all the drivers run one at a
  // time.
  std::lock_guard<std::mutex> lock(a_->mutex);
  Driver &driver = a_->drivers[driver_];
  const unsigned nr = _IOC_NR(request);
  auto done = [&]() -> long { return caller.out(arg, h) ? 0 : -EFAULT; };
  if (std::memcmp(h.Signature, QL_SIGNATURE, 4) != 0 || h.Version != QL_VERSION) {
    h.Status = QL_STATUS_ERROR;
    return done();
  }
  // Success is preset, so the cases below need to set Status only when something fails.
  h.Status = QL_STATUS_OK;
  h.DetailStatus = 0;
  // Start answers the highest instance, not the count: two adapters give 1. An empty driver is
  // reported through Status because there is no such number.
  if (request == QL_IOCTL_START) {
    if (driver.adapters.empty()) h.Status = QL_STATUS_DEV_NOT_FOUND;
    else h.Instance = uint16_t(driver.adapters.size() - 1);
    return done();
  }
  // Handled before the adapter is resolved, so a caller can always move to a valid instance.
  if (request == QL_IOCTL_SET_INSTANCE) {
    if (h.Instance >= driver.adapters.size()) {
      h.Status = QL_STATUS_INVALID_PARAM;
    } else {
      driver.selected = h.Instance;
      h.HbaSelect = a_->adapters[driver.adapters[h.Instance]].host;
    }
    return done();
  }
  // Both values are positions in this driver's own list, not in the list of all adapters.
  size_t inst = driver.perHeader ? h.HbaSelect : driver.selected;
  if (inst >= driver.adapters.size()) {
    h.Status = QL_STATUS_INVALID_PARAM;
    return done();
  }
  Adapter &ad = a_->adapters[driver.adapters[inst]];
  // Switching on the request number alone ignores the size and direction bits, unlike the two full
  // comparisons above.
  switch (nr) {
  case _IOC_NR(QL_IOCTL_DRIVER_SPECIFICS): {
    // This refusal is how a client can tell that the driver goes by set-instance calls.
    if (!driver.perHeader) {
      h.Status = QL_STATUS_UNSUPPORTED_SUBCODE;
      break;
    }
    uint8_t specifics[QL_DRIVER_SPECIFICS_SIZE] = {1};
    answer(caller, h, specifics, sizeof specifics);
    break;
  }
  case _IOC_NR(QL_IOCTL_QUERY):
    switch (h.SubCode) {
    case QL_SC_QUERY_HBA_NODE: answer(caller, h, &ad.node, sizeof ad.node); break;
    case QL_SC_QUERY_HBA_PORT: answer(caller, h, &ad.port, sizeof ad.port); break;
    case QL_SC_QUERY_CHIP: answer(caller, h, &ad.chip, sizeof ad.chip); break;
    case QL_SC_QUERY_DISC_PORT:
    // For these two queries h.Instance is the index of a discovered port; the adapter has already
    // been chosen above.
    case QL_SC_QUERY_DISC_TGT: {
      if (h.Instance >= ad.ports.size()) {
        h.Status = QL_STATUS_INVALID_PARAM;
        break;
      }
      const EXT_DISC_PORT &p = ad.ports[h.Instance].rec;
      if (h.SubCode == QL_SC_QUERY_DISC_PORT) {
        answer(caller, h, &p, sizeof p);
      } else {
        EXT_DISC_TARGET t{};
        std::memcpy(t.WWNN, p.WWNN, 8);
        std::memcpy(t.WWPN, p.WWPN, 8);
        std::memcpy(t.Id, p.Id, 4);
        t.Type = p.Type;
        t.TargetId = p.TargetId;
        // Counts only plain disk LUNs, so a port to a storage box or a switch reports 0.
        t.LunCount = uint16_t(ad.ports[h.Instance].luns.size());
        t.LoopID = p.LoopID;
        answer(caller, h, &t, sizeof t);
      }
      break;
    }
    default: h.Status = QL_STATUS_UNSUPPORTED_SUBCODE; break;
    }
    break;
  case _IOC_NR(QL_IOCTL_SCSI_PASSTHRU): passThrough(caller, h, ad); break;
  case _IOC_NR(QL_IOCTL_AEN_REG): {
    uint32_t on[2] = {};
    if (h.RequestLen < sizeof on || !caller.copyIn(addr(h.RequestAdr), on, sizeof on))
      h.Status = QL_STATUS_INVALID_PARAM;
    else
      ad.events = on[0] != 0;
    break;
  }
  // No event is ever queued: the answer is success with length 0.
  case _IOC_NR(QL_IOCTL_AEN_GET): h.ResponseLen = 0; break;
  case _IOC_NR(QL_IOCTL_STATISTICS): {
    uint8_t stats[QL_STATISTICS_SIZE] = {};
    answer(caller, h, stats, sizeof stats);
    break;
  }
  case _IOC_NR(QL_IOCTL_READ_NVRAM): answer(caller, h, ad.nvram, sizeof ad.nvram); break;
  case _IOC_NR(QL_IOCTL_WWPN_TO_SCSIADDR): {
    uint8_t name[8];
    if (h.RequestLen < 8 || !caller.copyIn(addr(h.RequestAdr), name, 8)) {
      h.Status = QL_STATUS_INVALID_PARAM;
      break;
    }
    // Preset for the case that no port has the name; answer() replaces it on a match.
    h.Status = QL_STATUS_DEV_NOT_FOUND;
    for (const Port &p : ad.ports) {
      if (std::memcmp(p.rec.WWPN, name, 8) != 0) continue;
      EXT_SCSI_ADDR a{};
      a.Bus = p.rec.Bus;
      a.Target = p.rec.TargetId;
      answer(caller, h, &a, sizeof a);
      break;
    }
    break;
  }
  case _IOC_NR(QL_IOCTL_LUN_DATA_LIST): {
    uint8_t list[8] = {uint8_t(ad.ports.size())};
    answer(caller, h, list, sizeof list);
    break;
  }
  case _IOC_NR(QL_IOCTL_CT_PASSTHRU):
  case _IOC_NR(QL_IOCTL_ELS_PASSTHRU): {
    // An accept: the CT header with the accept code 0x8002.
    const uint8_t accept[16] = {0x01, 0, 0, 0, 0xFC, 0x02, 0, 0, 0x80, 0x02};
    // The request payload is not read, so CT and ELS calls alike get these 16 bytes.
    answer(caller, h, accept, sizeof accept);
    break;
  }
  default: h.Status = QL_STATUS_UNSUPPORTED_SUBCODE; break;
  }
  return done();
}

// The node of one driver. Each open makes a new HbaApiFile on the same shared Adapters, so
// descriptors see each other's changes.
class HbaApiNode : public Device {
public:
  HbaApiNode(std::shared_ptr<Adapters> a, std::string driver)
      : a_(std::move(a)), driver_(std::move(driver)) {}
  std::string describe() const override { return "QLogic " + driver_ + " HbaApiNode"; }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    file = std::make_shared<HbaApiFile>(a_, driver_);
    return 0;
  }

private:
  std::shared_ptr<Adapters> a_;
  std::string driver_;
};

// The adapter number counts over all drivers in the order of the server file, so it can differ
// from the instance a driver's clients use.
std::string control(Adapters &a, const std::vector<std::string> &args) {
  const char *usage = "usage: qlogic journal <adapter> | state <adapter> <n>";
  if (args.size() < 2) throw std::runtime_error(usage);
  std::lock_guard<std::mutex> lock(a.mutex);
  size_t n = std::stoul(args[1]);
  if (n >= a.adapters.size()) throw std::runtime_error("no QLogic adapter " + args[1]);
  Adapter &ad = a.adapters[n];
  if (args[0] == "journal" && args.size() == 2) {
    std::string out;
    // Reading and clearing happen under one lock, so no command journalled in between is lost.
    for (const std::string &line : ad.journal) out += line + "\n";
    ad.journal.clear();
    return out;
  }
  if (args[0] == "state" && args.size() == 3) {
    // Base 0 accepts decimal and 0x forms; the next port query returns the new state.
    ad.port.State = uint16_t(std::stoul(args[2], nullptr, 0));
    return "";
  }
  throw std::runtime_error(usage);
}

// A port with "box_of_port": N reaches another controller of the box an earlier port N reaches.
Port portFrom(Sim &sim, const json &pc, const std::vector<Port> &earlier, int &box) {
  // Becomes the port's target id, so the caller must append the ports in the order they are built.
  const size_t index = earlier.size();
  Port p;
  bytesOf(pc, "wwpn", p.rec.WWPN, 8, "0000000000000000");
  bytesOf(pc, "wwnn", p.rec.WWNN, 8, "0000000000000000");
  bytesOf(pc, "id", p.rec.Id, 4, "00010200");
  p.rec.Type = pc.value("fabric", true) ? QL_DISC_TYPE_FABRIC : 0;
  p.rec.TargetId = uint16_t(index);
  p.rec.LoopID = uint16_t(sectionNumber(pc, "loop_id", 0x81));
  if (pc.contains("box_of_port")) {
    // Only a port already built for the same adapter can be named, and it must have a box. That
    // box may itself be shared: port 2 can name port 1, which named port 0.
    size_t n = sectionNumber(pc, "box_of_port", 0);
    if (n >= index || !earlier[n].box) throw std::runtime_error("qlogic: box_of_port names no box");
    p.box = earlier[n].box;
  } else if (pc.contains("storage_system")) {
    // The counter belongs to the registration and runs on across adapters, so new boxes get 300,
    // 301 and so on without repeats.
    p.box = std::make_shared<StorageSystem>(sim, pc["storage_system"], 300 + box++);
  }
  if (p.box) {
    p.controller = unsigned(sectionNumber(pc, "controller", 0));
    if (p.controller >= p.box->controllers().size())
      throw std::runtime_error("qlogic: no such controller in the storage system");
  }
  if (pc.contains("switch")) p.fabricSwitch = storagesystem::FibreSwitch::fromConfig(sim, pc["switch"]);
  if (pc.contains("luns")) {
    p.disk = true;
    for (const json &l : pc["luns"])
      p.luns[unsigned(sectionNumber(l, "lun", 0))] = sectionNumber(l, "blocks", 2048);
    p.reportLuns = pc.value("report_luns", true);
  }
  return p;
}

ModelRegistration registration("qlogic", [](Sim &sim, const json &section) {
  auto a = std::make_shared<Adapters>();
  int box = 0;
  for (const json &name : section.value("without_specifics", json::array()))
    a->drivers[name.get<std::string>()].perHeader = false;
  for (const json &cfg : section.value("adapters", json::array())) {
    Adapter ad;
    ad.driver = cfg.value("driver", std::string("qla2300"));
    if (ad.driver != "qla2x00" && ad.driver != "qla2200" && ad.driver != "qla2300")
      throw std::runtime_error("qlogic: unknown driver " + ad.driver);
    Driver &driver = a->drivers[ad.driver];
    // Taken before the adapter joins the driver's list, so the size is the position it is about to
    // get.
    ad.drvrInst = uint16_t(driver.adapters.size());
    // The default host, bus and slot grow with the adapters already loaded: the first gets 2, 14
    // and 5, the second 3, 15 and 6.
    ad.host = uint16_t(sectionNumber(cfg, "host", 2 + a->adapters.size()));
    uint8_t bus = uint8_t(sectionNumber(cfg, "bus", 14 + a->adapters.size()));
    uint8_t devfn = uint8_t(sectionNumber(cfg, "devfn", 0));
    int slot = int(sectionNumber(cfg, "slot", 5 + a->adapters.size()));
    bytesOf(cfg, "wwnn", ad.node.WWNN, 8, "200000E08B000001");
    putText(ad.node.Manufacturer, sizeof ad.node.Manufacturer, "QLogic Corporation");
    putText(ad.node.Model, sizeof ad.node.Model, cfg.value("model", std::string("QLA2340")));
    bytesOf(cfg, "serial", ad.node.SerialNum, 3, "003930");
    putText(ad.node.DriverVersion, sizeof ad.node.DriverVersion, cfg.value("driver_version", std::string("6.06.10")));
    putText(ad.node.FWVersion, sizeof ad.node.FWVersion, cfg.value("firmware", std::string("3.02.16")));
    putText(ad.node.OptRomVersion, sizeof ad.node.OptRomVersion, cfg.value("option_rom", std::string("1.43")));
    ad.node.PortCount = 1;
    ad.node.DriverAttr = uint32_t(sectionNumber(cfg, "driver_attr", 0));
    bytesOf(cfg, "wwpn", ad.port.WWPN, 8, "210000E08B000001");
    bytesOf(cfg, "port_id", ad.port.Id, 4, "00010100");
    ad.port.State = uint16_t(sectionNumber(cfg, "state", 0));
    ad.port.Mode = uint16_t(sectionNumber(cfg, "mode", 1));
    ad.port.PortSupportedFC4Types = uint8_t(sectionNumber(cfg, "fc4", 0x03));
    ad.port.PortActiveFC4Types = uint8_t(sectionNumber(cfg, "fc4", 0x03));
    ad.port.PortSupportedSpeed = uint8_t(sectionNumber(cfg, "speed", 2));
    ad.port.PortSpeed = uint8_t(sectionNumber(cfg, "speed", 2));
    ad.chip.VendorId = 0x1077;
    ad.chip.DeviceId = uint16_t(sectionNumber(cfg, "device", 0x2300));
    ad.chip.SubVendorId = uint16_t(sectionNumber(cfg, "subsystem_vendor", 0x1077));
    ad.chip.SubSystemId = uint16_t(sectionNumber(cfg, "subsystem_id", 0x0106));
    ad.chip.PciBusNumber = bus;
    ad.chip.PciDevFunc = devfn;
    std::string hw = cfg.value("hardware_version", std::string("A2"));
    // At most 15 bytes are copied into the zeroed NVRAM, which leaves a zero byte after the text.
    std::memcpy(ad.nvram + QL_NVRAM_HW_VERSION, hw.data(), std::min<size_t>(hw.size(), 15));
    const json ports = cfg.value("ports", json::array());
    // portFrom sees the ports built so far, which is what box_of_port refers to; the new one is
    // appended after it returns.
    for (const json &pc : ports) ad.ports.push_back(portFrom(sim, pc, ad.ports, box));
    ad.port.DiscPortCount = uint16_t(ad.ports.size());
    ad.port.DiscTargetCount = uint16_t(ad.ports.size());
    storage::PciFunction fn;
    fn.bus = bus;
    // devfn packs the device in the upper five bits and the function in the lower three: 0x29 is
    // device 5, function 1.
    fn.device = devfn >> 3u;
    fn.function = devfn & 7u;
    fn.slot = slot;
    fn.name = "Fibre Channel: QLogic Corp. " + cfg.value("model", std::string("QLA2340"));
    // Class 0x0C with subclass 0x04 is a Fibre Channel controller in PCI terms. The ids come from
    // ad.chip, so the PCI data and the chip query agree.
    fn.config = storage::configSpace(ad.chip.VendorId, ad.chip.DeviceId, 0x0C, 0x04, 0,
                                     ad.chip.SubVendorId, ad.chip.SubSystemId, 0);
    storage::addFunction(sim, fn);
    sim.addSlotRow(bus, devfn >> 3, devfn & 7, slot);
    // The size is the index the adapter gets on the next line, so this must come first; ad must
    // not be used after the move.
    driver.adapters.push_back(a->adapters.size());
    a->adapters.push_back(std::move(ad));
  }
  // Runs once all adapters are loaded, giving one node per driver. A driver named only in
  // "without_specifics" has an entry but no adapters, and gets no node.
  for (const auto &[name, driver] : a->drivers)
    if (!driver.adapters.empty())
      sim.addDevice("/proc/scsi/" + name + "/HbaApiNode", std::make_shared<HbaApiNode>(a, name));
  sim.addCommand("qlogic", "journal <adapter>, state <adapter> <n>: the QLogic fibre host adapters",
                 [a](const std::vector<std::string> &args) { return control(*a, args); });
});

} // namespace
} // namespace zrv::sim
