// Simulated parallel-SCSI host adapters and the devices behind them: disks, tape drives, medium
// changers and storage enclosures, reached through the SCSI generic nodes /dev/sgN, the tape nodes
// /dev/nstN and, for message-passing adapters, the control node /dev/mptctl.
//
// Server file section "scsi":
//   "adapters": [ { "bus": 2, "device": 4, "function": 0, "slot": 3, "vendor": "0x1000",
//                   "device_id": "0x000F", "io_base": "0x2000", "driver": "sym53c8xx", "host": 0,
//                   "name": "SCSI storage controller: ...",
//                   "firmware": "1.03", "serial": "...", "bus_width": 16,   (message-passing only)
//                   "devices": [ { "type": "disk"|"tape"|"changer"|"enclosure", "channel": 0, "id": 0,
//                                  "lun": 0, "vendor", "product", "rev", "serial", "blocks",
//                                  "rpm", "prefail": true, "defects": 0, "present": true,
//                                  "slots": 8, "board_revision": 1 } ] } ]
// Every declared device has its sg node (numbered in host, channel, id, lun order) and tapes their
// nst node, present or not; /proc/scsi/scsi lists the present ones.
//
// `zrvsim ctl scsi ...`: fail|recover|add|remove <host> <id> [lun]; predict <host> <id>
// none|warning|failure|test; busy <host> <id> on|off; door <host> <id> open|closed;
// library <host> <id> <b1> (state byte of the status page); receive <host> <id> <byte> <value>
// (a byte of the enclosure status).
#include "pci_inventory.h"
#include "byte_order.h"

#include "model_registry.h"

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace zrv::sim::storage {
namespace {

using json = nlohmann::json;

constexpr unsigned long kSendCommand = 1;        // SCSI_IOCTL_SEND_COMMAND
constexpr unsigned long kGetScsiId = 0x2276;     // SG_GET_SCSI_ID
// Linux request numbers carry the record size in bits 16 to 29, so this one moves 0x64 = 100 bytes
// and the next 0x30 = 48. The buffers in MptFile::ioctl have exactly these sizes and must change
// together with the numbers.
constexpr unsigned long kMptHostInfo = 0x80645A14;
constexpr unsigned long kMptTargetInfo = 0x80305A15;
// Being positive, this result lets a caller tell a command the device refused from a negative
// errno such as -EFAULT, where the request itself could not be carried out.
constexpr int kSenseFailure = 2;                 // CHECK CONDITION, returned as the ioctl's result

// The values are the SCSI peripheral device types. They go unchanged into byte 0 of the INQUIRY
// answer and into the kGetScsiId record, so they can't be renumbered freely; an enclosure answers
// as a processor device, type 3.
enum class Kind { Disk = 0, Tape = 1, Enclosure = 3, Changer = 8 };

// State of one target, shared by its nodes, its open files and the control command. Identity and
// geometry stay as loaded from the configuration; present, failed, busy, the prediction pair and
// the library and receive bytes change at run time under ScsiServer::mutex.
struct ScsiDevice {
  Kind kind = Kind::Disk;
  int host = 0, channel = 0, id = 0, lun = 0;
  std::string vendor, product, rev, serial;
  uint32_t blocks = 0;
  int rpm = 10025, defects = 0, slots = 8, boardRevision = 1;
  // A failed device stays listed and can still be opened, but answer() refuses every command to
  // it. One that is not present is also left out of /proc/scsi/scsi and can't be opened. The busy
  // flag stops only the tape node from opening.
  bool present = true, failed = false, busy = false, prefail = true;
  uint8_t prediction = 0, predictionQualifier = 0; // log page 0x2F: ASC, ASCQ
  uint32_t hours = 0;
  // Bits 0x18 of byte 0 hold the door: 0x10 closed, 0x08 open. The door command replaces just
  // these two bits and the library command just byte 1, so neither disturbs the other.
  uint8_t library[4] = {0x10, 0x01, 0x00, 0x00};   // log page 0x3E parameter 1: door closed, ok
  uint32_t moves = 12;
  uint8_t receive[8] = {0, 0, 0, 0, 0, 0, 0, 0x0F}; // enclosure status (byte 7: all monitored)
};

struct ScsiAdapter {
  int host = 0;
  std::string driver;
  unsigned bus = 0, device = 0, function = 0;
  uint32_t ioBase = 0;
  bool messagePassing = false;
  // Position among the message-passing adapters alone, counted from 0 in configuration order. With
  // a sym53c8xx as host 0 and an mptscsih as host 1, host 1 has index 0. Other adapters keep 0 as
  // well, so a lookup must test messagePassing too.
  int kindIndex = 0;
  std::string firmware, serial;
  int busWidth = 16;
  std::vector<std::shared_ptr<ScsiDevice>> devices;
};

// The mutex covers the changeable fields of the devices; nodes, open files and the control command
// take it before touching them. Once loading is done the adapter list stays fixed: add and remove
// only flip a device's present flag.
struct ScsiServer {
  Sim *sim = nullptr;
  std::mutex mutex;
  std::vector<ScsiAdapter> adapters;

  // Finds absent and failed devices too, which is what lets add and recover reach them. The caller
  // holds the mutex. A missing address throws rather than returning null, so the result can be
  // used unchecked.
  std::shared_ptr<ScsiDevice> find(int host, int id, int lun) {
    for (auto &a : adapters)
      for (auto &d : a.devices)
        if (d->host == host && d->id == id && d->lun == lun) return d;
    throw std::runtime_error("no SCSI device at that address");
  }

  // The texts are padded to the same 17 characters, which keeps the ANSI revision column of
  // /proc/scsi/scsi aligned.
  static const char *typeText(Kind k) {
    switch (k) {
    case Kind::Disk: return "Direct-Access    ";
    case Kind::Tape: return "Sequential-Access";
    case Kind::Enclosure: return "Processor        ";
    case Kind::Changer: return "Medium Changer   ";
    }
    return "";
  }

  // /proc/scsi/scsi with the present devices; called with the lock held.
  void writeProc() {
    std::string text = "Attached devices:\n";
    char line[160];
    for (auto &a : adapters)
      for (auto &d : a.devices) {
        // Only presence counts here. A failed device is still listed, so a host finds it and then
        // sees its commands fail.
        if (!d->present) continue;
        std::snprintf(line, sizeof line, "Host: scsi%d Channel: %02d Id: %02d Lun: %02d\n", d->host, d->channel, d->id,
                      d->lun);
        text += line;
        // Width and precision together give fixed columns: a 20-character product is cut to 16 and
        // a 5-character one is padded to 16, so parsers that go by column position keep working.
        std::snprintf(line, sizeof line, "  Vendor: %-8.8s Model: %-16.16s Rev: %-4.4s\n", d->vendor.c_str(),
                      d->product.c_str(), d->rev.c_str());
        text += line;
        std::snprintf(line, sizeof line, "  Type:   %s                ANSI SCSI revision: 03\n", typeText(d->kind));
        text += line;
      }
    sim->writeFile("/proc/scsi/scsi", text);
  }
};

// Fills a fixed-width SCSI text field: padded with spaces, cut at n and with no terminating zero,
// as INQUIRY strings are.
void putText(uint8_t *p, const std::string &s, size_t n) {
  std::memset(p, ' ', n);
  std::memcpy(p, s.data(), std::min(n, s.size()));
}

// A log page: parameters {code, bytes}.
std::vector<uint8_t> logPage(uint8_t page, const std::vector<std::pair<unsigned, std::vector<uint8_t>>> &params) {
  std::vector<uint8_t> out(4, 0);
  out[0] = page;
  for (auto &[code, value] : params) {
    // Each parameter starts with a two-byte code, a zero control byte and a one-byte length, so a
    // value may have at most 255 bytes.
    uint8_t h[4] = {0, 0, 0, static_cast<uint8_t>(value.size())};
    zrv_put_be16(h, code);
    out.insert(out.end(), h, h + 4);
    out.insert(out.end(), value.begin(), value.end());
  }
  // The page length leaves out the 4-byte page header. Two parameters of 4 value bytes each give 2
  // * (4 + 4) = 16, stored as 00 10. It can only be written once all parameters are in.
  zrv_put_be16(&out[2], static_cast<unsigned>(out.size() - 4));
  return out;
}
std::vector<uint8_t> be32(uint32_t v) {
  std::vector<uint8_t> b(4);
  zrv_put_be32(b.data(), v);
  return b;
}

// The answer to one command descriptor block, or a failure status.
int answer(const ScsiDevice &d, const uint8_t *cdb, std::vector<uint8_t> &out) {
  // Tested before the command is looked at, so a handle opened earlier starts failing as soon as
  // the device is failed or removed through the control command.
  if (d.failed || !d.present) return kSenseFailure;
  switch (cdb[0]) {
  case 0x12: { // INQUIRY
    // Bit 0 of byte 1 asks for a vital product data page instead of the standard answer. Page
    // 0x80, the serial number, is the only one held; its length byte counts the text after the
    // 4-byte header.
    if (cdb[1] & 1) {
      if (cdb[2] != 0x80) return kSenseFailure;
      out.assign(4 + d.serial.size(), 0);
      out[0] = static_cast<uint8_t>(d.kind);
      out[1] = 0x80;
      out[3] = static_cast<uint8_t>(d.serial.size());
      std::memcpy(&out[4], d.serial.data(), d.serial.size());
      return 0;
    }
    out.assign(96, 0);
    out[0] = static_cast<uint8_t>(d.kind);
    // Bit 0x80 marks removable media, which here only tape drives report.
    out[1] = d.kind == Kind::Tape ? 0x80 : 0;
    out[2] = 3;
    out[3] = 2;
    // Additional length: the bytes that follow byte 4, so 96 - 5 = 91. It must move with the size
    // assigned above.
    out[4] = 91;
    putText(&out[8], d.vendor, 8);
    putText(&out[16], d.product, 16);
    putText(&out[32], d.rev, 4);
    out[37] = static_cast<uint8_t>(d.boardRevision);
    return 0;
  }
  case 0x25: // READ CAPACITY(10)
    if (d.kind != Kind::Disk) return kSenseFailure;
    out.assign(8, 0);
    // READ CAPACITY reports the address of the last block, not the number of blocks: 1000 blocks
    // give 999. The test for zero keeps an unset size from wrapping to 0xFFFFFFFF.
    zrv_put_be32(&out[0], d.blocks ? d.blocks - 1 : 0);
    zrv_put_be32(&out[4], 512);
    return 0;
  case 0x37: // READ DEFECT DATA(10): grown list in the byte-from-index format
    out.assign(4, 0);
    out[1] = 0x0D;
    // The length is in bytes at 8 per defect, so 3 defects give 24. Only this header is built; a
    // caller that asks for more gets zero bytes after it from the resize in ScsiFile::ioctl.
    zrv_put_be16(&out[2], static_cast<unsigned>(d.defects * 8));
    return 0;
  case 0x1A: { // MODE SENSE(6)
    // The top two bits of this byte select current, changeable, default or saved values. They are
    // masked off, so each kind of request gets the same page.
    uint8_t page = cdb[2] & 0x3F;
    if (page == 0x1C && d.kind == Kind::Disk) { // informational exceptions control: DEXCPT at byte 2
      out.assign(12, 0);
      out[0] = 0x1C;
      out[1] = 10;
      // Bit 0x08 disables failure prediction, hence the inversion: a disk with prefail set reports
      // 0x00.
      out[2] = d.prefail ? 0x00 : 0x08;
      return 0;
    }
    if (page == 0x04 && d.kind == Kind::Disk) { // rigid disk geometry, after a 4-byte header
      out.assign(28, 0);
      // The mode data length doesn't count its own byte, so 28 bytes give 27. The page starts at
      // byte 4, which puts the rotation rate, bytes 20 and 21 of the page, at 24.
      out[0] = 27;
      out[4] = 0x04;
      out[5] = 22;
      zrv_put_be16(&out[24], static_cast<unsigned>(d.rpm));
      return 0;
    }
    if (page == 0x1D && d.kind == Kind::Changer) { // element address assignment
      out.assign(24, 0);
      out[0] = 23;
      out[4] = 0x1D;
      out[5] = 18;
      zrv_put_be16(&out[16], static_cast<unsigned>(d.slots));
      return 0;
    }
    return kSenseFailure;
  }
  case 0x4D: { // LOG SENSE
    uint8_t page = cdb[2] & 0x3F;
    if (page == 0x2F && d.kind == Kind::Disk)
      out = logPage(0x2F, {{0, {d.prediction, d.predictionQualifier, 0x26}}, {3, be32(d.hours * 60)}});
    else if ((page == 0x02 || page == 0x03) && (d.kind == Kind::Disk || d.kind == Kind::Tape)) {
      // Error counters are derived from one base so that they agree with each other. Page 0x03
      // (read) uses 100 and gives 1, 2 and 5 for parameters 2, 3 and 4 and 51,200,000,000 bytes
      // processed; page 0x02 (write) uses 200 and doubles them all.
      uint32_t base = page == 0x03 ? 100 : 200;
      std::vector<uint8_t> bytes(8, 0);
      uint64_t processed = static_cast<uint64_t>(base) * 1000000 * 512;
      // Stores the 64-bit count most significant byte first: i = 0 shifts by 56 and i = 7 by 0.
      for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(processed >> (56 - 8 * i));
      out = logPage(page, {{2, be32(base / 100)}, {3, be32(base / 50)}, {4, be32(base / 20)}, {5, bytes},
                           {6, be32(0)}});
    } else if (page == 0x3E && d.kind == Kind::Changer)
      out = logPage(0x3E, {{1, std::vector<uint8_t>(d.library, d.library + 4)}, {2, be32(d.moves)}});
    else
      return kSenseFailure;
    return 0;
  }
  case 0x08: // RECEIVE (processor devices): status 0x81, serial number 0x93
    // Operation code 0x08 is RECEIVE only for processor devices and means something else on tapes
    // and disks, so the other kinds are refused before byte 3 is read as a page.
    if (d.kind != Kind::Enclosure) return kSenseFailure;
    if (cdb[3] == 0x81) {
      out.assign(d.receive, d.receive + 8);
      return 0;
    }
    if (cdb[3] == 0x93) {
      out.assign(32, 0);
      // At most 24 bytes of the serial number are copied into the 32-byte record, so at least 8
      // zero bytes always follow the text.
      std::memcpy(out.data(), d.serial.data(), std::min<size_t>(24, d.serial.size()));
      return 0;
    }
    return kSenseFailure;
  default:
    return kSenseFailure;
  }
}

// The top three bits of an operation code give its group and with it the length: 0x12 is group 0
// with 6 bytes, 0x4D group 2 with 10, 0xA0 group 5 with 12. Groups without a fixed length are
// taken as 10, which still fits the 16-byte buffer in ScsiFile::ioctl.
size_t cdbLength(uint8_t op) {
  switch (op >> 5) {
  case 0: return 6;
  case 1:
  case 2: return 10;
  case 5: return 12;
  default: return 10;
  }
}

// An open sg or nst node. Both kinds share this class, since busy and presence are tested in
// ScsiNode::open; the file holds its device by shared pointer and answers under the server's
// mutex.
class ScsiFile : public OpenFile {
public:
  ScsiFile(std::shared_ptr<ScsiServer> server, std::shared_ptr<ScsiDevice> device)
      : server_(std::move(server)), device_(std::move(device)) {}
  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override {
    std::lock_guard<std::mutex> lock(server_->mutex);
    // Answered from the stored address without going through answer(), so it still works on a
    // handle whose device has since failed or been removed.
    if (request == kGetScsiId) {
      int32_t id[8] = {device_->host, device_->channel, device_->id, device_->lun, static_cast<int32_t>(device_->kind),
                       0, 0, 0};
      return caller.copyOut(arg, id, sizeof id) ? 0 : -EFAULT;
    }
    if (request != kSendCommand) return -ENOTTY;
    // The caller's record is an input length, an output length and then the data area, which
    // starts at byte 8. The command block is read from that area and the answer is written back
    // over it.
    uint32_t lengths[2];
    if (!caller.copyIn(arg, lengths, sizeof lengths)) return -EFAULT;
    uint8_t cdb[16] = {};
    // Six bytes are the shortest command, so they are read first to learn the operation code. Only
    // a longer command is read again in full; a 6-byte command at the end of mapped memory
    // therefore doesn't fault.
    if (!caller.copyIn(arg + 8, cdb, 6)) return -EFAULT;
    size_t n = cdbLength(cdb[0]);
    if (n > 6 && !caller.copyIn(arg + 8, cdb, n)) return -EFAULT;
    std::vector<uint8_t> out;
    int status = answer(*device_, cdb, out);
    if (status != 0) return status;
    // The answer takes the length the caller asked for, cut or filled with zeros, and never more
    // than 4096 bytes. INQUIRY data of 96 bytes becomes 36 for a request of 36. A length of 0
    // copies nothing and succeeds.
    out.resize(std::min<size_t>(lengths[1], 4096), 0);
    if (!out.empty() && !caller.copyOut(arg + 8, out.data(), out.size())) return -EFAULT;
    return 0;
  }

private:
  std::shared_ptr<ScsiServer> server_;
  std::shared_ptr<ScsiDevice> device_;
};

class ScsiNode : public Device {
public:
  ScsiNode(std::shared_ptr<ScsiServer> server, std::shared_ptr<ScsiDevice> device, bool tape)
      : server_(std::move(server)), device_(std::move(device)), tape_(tape) {}
  std::string describe() const override {
    return std::string(tape_ ? "SCSI tape" : "SCSI generic") + " host " + std::to_string(device_->host) + " id " +
           std::to_string(device_->id);
  }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    std::lock_guard<std::mutex> lock(server_->mutex);
    if (!device_->present) return -ENXIO;
    // Only the nst node is refused while the drive is busy; the sg node of the same drive still
    // opens and answers commands.
    if (tape_ && device_->busy) return -EBUSY;
    file = std::make_shared<ScsiFile>(server_, device_);
    return 0;
  }

private:
  std::shared_ptr<ScsiServer> server_;
  std::shared_ptr<ScsiDevice> device_;
  bool tape_;
};

// An open /dev/mptctl. One node serves all message-passing adapters, so the caller names the
// adapter in the first word of its record and an unknown index gives -ENODEV.
class MptFile : public OpenFile {
public:
  explicit MptFile(std::shared_ptr<ScsiServer> server) : server_(std::move(server)) {}
  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override {
    std::lock_guard<std::mutex> lock(server_->mutex);
    if (request == kMptHostInfo) {
      uint8_t r[100] = {};
      // The whole record is read, not just the index, so the bytes not filled in below go back to
      // the caller as they came.
      if (!caller.copyIn(arg, r, sizeof r)) return -EFAULT;
      int32_t index;
      std::memcpy(&index, r, 4);
      const ScsiAdapter *a = adapter(index);
      if (!a) return -ENODEV;
      // Firmware takes bytes 32 to 47 and the serial number 48 to 75, each cut so that a
      // terminating zero fits. The bus width follows at 76 and the last three words fill 88 to 99,
      // the end of the record.
      std::snprintf(reinterpret_cast<char *>(r + 32), 16, "%s", a->firmware.c_str());
      std::snprintf(reinterpret_cast<char *>(r + 48), 28, "%s", a->serial.c_str());
      int32_t words[4] = {a->busWidth, 1, 2, 3};
      std::memcpy(r + 76, &words[0], 4);
      std::memcpy(r + 88, &words[1], 12);
      return caller.copyOut(arg, r, sizeof r) ? 0 : -EFAULT;
    }
    if (request == kMptTargetInfo) {
      int32_t w[12] = {};
      if (!caller.copyIn(arg, w, sizeof w)) return -EFAULT;
      if (!adapter(w[0])) return -ENODEV;
      w[5] = 0;            // parity errors
      w[6] = 1;            // phase errors
      w[7] = 2;            // selection time-outs
      w[8] = 0;            // message rejects
      w[9] = 160;          // speed
      uint8_t *b = reinterpret_cast<uint8_t *>(w);
      // Byte 40 is the first byte of w[10], right behind the speed word. It is written through a
      // byte pointer so that the other three bytes of that word keep the caller's values.
      b[40] = 3;           // wide (16 bits)
      return caller.copyOut(arg, w, sizeof w) ? 0 : -EFAULT;
    }
    return -ENOTTY;
  }

private:
  const ScsiAdapter *adapter(int kindIndex) const {
    for (auto &a : server_->adapters)
      if (a.messagePassing && a.kindIndex == kindIndex) return &a;
    return nullptr;
  }
  std::shared_ptr<ScsiServer> server_;
};

class MptNode : public Device {
public:
  explicit MptNode(std::shared_ptr<ScsiServer> server) : server_(std::move(server)) {}
  std::string describe() const override { return "message-passing SCSI control"; }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    file = std::make_shared<MptFile>(server_);
    return 0;
  }

private:
  std::shared_ptr<ScsiServer> server_;
};

Kind kindOf(const std::string &t) {
  if (t == "disk") return Kind::Disk;
  if (t == "tape") return Kind::Tape;
  if (t == "changer") return Kind::Changer;
  if (t == "enclosure") return Kind::Enclosure;
  throw std::runtime_error("scsi: unknown device type " + t);
}

// Runs one `zrvsim ctl scsi` command under the mutex. Every form starts with a verb, a host and an
// id, and the device is looked up before the verb is checked, so a wrong address is reported
// first.
std::string control(ScsiServer &s, const std::vector<std::string> &args) {
  const char *usage = "usage: scsi fail|recover|add|remove <host> <id> [lun] | predict <host> <id> "
                      "none|warning|failure|test | busy <host> <id> on|off | door <host> <id> open|closed | "
                      "library <host> <id> <state byte> | receive <host> <id> <byte> <value>";
  if (args.size() < 3) throw std::runtime_error(usage);
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::string &verb = args[0];
  int host = std::stoi(args[1]), id = std::stoi(args[2]);
  // Only these four verbs take a lun as fourth argument. For the others args[3] is a word or a
  // number of another meaning, so they address lun 0.
  int lun = (args.size() == 4 && (verb == "fail" || verb == "recover" || verb == "add" || verb == "remove"))
                ? std::stoi(args[3])
                : 0;
  auto d = s.find(host, id, lun);
  if (verb == "fail") d->failed = true;
  else if (verb == "recover") d->failed = false;
  else if (verb == "add" || verb == "remove") {
    d->present = verb == "add";
    // The file is a written snapshot, not computed on reading, so each change of present has to
    // write it again.
    s.writeProc();
  } else if (verb == "predict" && args.size() == 4) {
    // Maps each word to the pair that log page 0x2F reports. The qualifier 0xFF is what tells a
    // test from a real failure, as both carry 0x5D.
    static const std::map<std::string, std::pair<uint8_t, uint8_t>> kinds = {
        {"none", {0, 0}}, {"warning", {0x0B, 0}}, {"failure", {0x5D, 0}}, {"test", {0x5D, 0xFF}}};
    auto it = kinds.find(args[3]);
    if (it == kinds.end()) throw std::runtime_error(usage);
    d->prediction = it->second.first;
    d->predictionQualifier = it->second.second;
  } else if (verb == "busy" && args.size() == 4) d->busy = args[3] == "on";
  else if (verb == "door" && args.size() == 4)
    d->library[0] = static_cast<uint8_t>((d->library[0] & ~0x18) | (args[3] == "open" ? 0x08 : 0x10));
  else if (verb == "library" && args.size() == 4) d->library[1] = static_cast<uint8_t>(std::stoul(args[3], nullptr, 0));
  else if (verb == "receive" && args.size() == 5) {
    unsigned at = static_cast<unsigned>(std::stoul(args[3]));
    if (at >= 8) throw std::runtime_error(usage);
    d->receive[at] = static_cast<uint8_t>(std::stoul(args[4], nullptr, 0));
  } else
    throw std::runtime_error(usage);
  return "";
}

// Builds the whole model from the "scsi" section. The order matters: devices are sorted within an
// adapter and adapters by host before any node is added, because the sg and nst numbers come from
// that order.
ModelRegistration registration("scsi", [](Sim &sim, const json &section) {
  auto server = std::make_shared<ScsiServer>();
  server->sim = &sim;
  std::map<std::string, std::string> ioports;
  int messagePassing = 0;
  for (const auto &cfg : section.value("adapters", json::array())) {
    ScsiAdapter a;
    a.host = static_cast<int>(sectionNumber(cfg, "host", 0));
    a.driver = cfg.value("driver", "sym53c8xx");
    a.bus = sectionNumber(cfg, "bus", 0);
    a.device = sectionNumber(cfg, "device", 0);
    a.function = sectionNumber(cfg, "function", 0);
    a.ioBase = sectionNumber(cfg, "io_base", 0);
    uint16_t vendor = static_cast<uint16_t>(sectionNumber(cfg, "vendor", 0x1000));
    uint16_t deviceId = static_cast<uint16_t>(sectionNumber(cfg, "device_id", 0x000F));
    a.messagePassing = a.driver == "mptscsih";
    // Counted before the adapters are sorted by host, so the index follows the order of the
    // configuration.
    if (a.messagePassing) a.kindIndex = messagePassing++;
    a.firmware = cfg.value("firmware", "1.03");
    a.serial = cfg.value("serial", "");
    a.busWidth = static_cast<int>(sectionNumber(cfg, "bus_width", 16));
    PciFunction f;
    f.bus = a.bus;
    f.device = a.device;
    f.function = a.function;
    f.slot = static_cast<int>(sectionNumber(cfg, "slot", 0));
    f.name = cfg.value("name", "SCSI storage controller: Symbios Logic 53c875");
    // Bit 0 marks an I/O space base address in PCI: 0x2000 is stored as 0x2001. Without an io_base
    // the value stays 0 and no range is shown.
    f.config = configSpace(vendor, deviceId, 1, 0, 0, 0x7A3D, 0, a.ioBase ? (a.ioBase | 1) : 0);
    addFunction(sim, f);
    for (const auto &dc : cfg.value("devices", json::array())) {
      auto d = std::make_shared<ScsiDevice>();
      d->kind = kindOf(dc.value("type", "disk"));
      d->host = a.host;
      d->channel = static_cast<int>(sectionNumber(dc, "channel", 0));
      d->id = static_cast<int>(sectionNumber(dc, "id", 0));
      d->lun = static_cast<int>(sectionNumber(dc, "lun", 0));
      d->vendor = dc.value("vendor", "ZORVAN");
      d->product = dc.value("product", "");
      d->rev = dc.value("rev", "0001");
      d->serial = dc.value("serial", "");
      d->blocks = sectionNumber(dc, "blocks", 0);
      d->rpm = static_cast<int>(sectionNumber(dc, "rpm", 10025));
      d->defects = static_cast<int>(sectionNumber(dc, "defects", 0));
      d->slots = static_cast<int>(sectionNumber(dc, "slots", 8));
      d->boardRevision = static_cast<int>(sectionNumber(dc, "board_revision", 1));
      d->present = dc.value("present", true);
      d->prefail = dc.value("prefail", true);
      d->hours = sectionNumber(dc, "hours", 1200);
      a.devices.push_back(d);
    }
    std::sort(a.devices.begin(), a.devices.end(), [](auto &x, auto &y) {
      return std::tie(x->channel, x->id, x->lun) < std::tie(y->channel, y->id, y->lun);
    });
    char text[160];
    if (a.driver == "ncr53c8xx" || a.driver == "sym53c8xx") {
      std::snprintf(text, sizeof text, "  %04x-%04x : %s\n", a.ioBase, a.ioBase + 0xFF, a.driver.c_str());
      // The line is both key and value, so the map sorts the port ranges by their text and keeps
      // two identical lines as one.
      ioports[text] = text;
      std::snprintf(text, sizeof text, "General information:\n  Chip %s, device id 0x%x\n", a.driver.c_str(), deviceId);
    } else {
      std::snprintf(text, sizeof text, "%s host adapter\nPCI %02x/%02x/%02x\n", a.driver.c_str(), a.bus, a.device,
                    a.function);
    }
    sim.writeFile("/proc/scsi/" + a.driver + "/" + std::to_string(a.host), text);
    server->adapters.push_back(std::move(a));
  }
  std::sort(server->adapters.begin(), server->adapters.end(), [](auto &x, auto &y) { return x.host < y.host; });
  std::string ports;
  for (auto &[k, v] : ioports) ports += v;
  sim.writeFile("/proc/ioports", "0000-001f : dma1\n" + ports);
  // The sg number counts every device, absent ones included, and the nst number only tapes. With a
  // disk, a tape and a second tape the nodes are sg0 to sg2, nst0 and nst1, and removing a device
  // later renumbers nothing.
  int sg = 0, nst = 0;
  for (auto &a : server->adapters)
    for (auto &d : a.devices) {
      sim.addDevice("/dev/sg" + std::to_string(sg++), std::make_shared<ScsiNode>(server, d, false));
      if (d->kind == Kind::Tape)
        sim.addDevice("/dev/nst" + std::to_string(nst++), std::make_shared<ScsiNode>(server, d, true));
    }
  if (messagePassing) sim.addDevice("/dev/mptctl", std::make_shared<MptNode>(server));
  {
    std::lock_guard<std::mutex> lock(server->mutex);
    server->writeProc();
  }
  // The lambda captures the shared pointer by value, so the command keeps the server alive after
  // this function returns.
  sim.addCommand("scsi", "fail|recover|add|remove, predict, busy, door, library, receive: the SCSI devices",
                 [server](const std::vector<std::string> &args) { return control(*server, args); });
});

} // namespace
} // namespace zrv::sim::storage
