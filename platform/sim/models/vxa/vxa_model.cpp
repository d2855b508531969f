// The simulated older (VXA) array controllers behind /dev/vxa/c%dd%d.
//
// Each controller keeps its drives, logical drives and events in a WEXA controller core
// (wexa_core.h): the driver's command record (command code, logical unit, block number, data in
// `c`) is turned into the core's command block, so both generations answer every controller
// command alike. What is the driver's own is played here: PCI information, the driver version,
// logical-volume information and disk registration, and the big pass-through's block transfers
// and SCSI commands to the controller's drives.
//
// Server file section "vxa":
//   { "controllers": [ { "number": 0, "bus": 6, "devfn": 0, "slot": 5, "vendor": "0x0E11",
//       "device": "0xAE10", "subsystem_vendor": "0x0E11", "subsystem_id": "0x4030",
//       "board_id": "0x40300E11", "driver_version": "0x00020416",
//       ... and the keys of a WEXA controller's core: "serial", "chassis", "large_maps" (default
//       false: 4 buses of 7 targets), "drives", "logical_drives", ... } ] }
//
// A tape drive of the core ("tapes", as a WEXA controller's) answers the special inquiry (0x92,
// also with the bare SCSI id as the block) and, through command 0x91 of the pass-through request,
// LOG SENSE.
//
// Control commands:
//   vxa journal <ctl>   prints and empties the controller's journal: the core's lines ("0x51 ld N",
//     ...) and the driver's own, in order: "deregister N", "register N", "0x20 unit U block B
//     count C" and "0x30 ..." (block transfers of the big pass-through)
//   vxa fail|pull|insert <ctl> <bus> <target>, vxa event <ctl> <class> <code> <detail> [text]
//   vxa mount|unmount <ctl> <logical drive>   the operating system holds the drive's data, or lets
//     it go: a drive's open count is the asking program's open and these holds
//   vxa box|battery|rebuild|tape|accelerator|role <ctl> ...   as the WEXA verbs of the same names
#include "device.h"
#include "array_commands.h"
#include "byte_order.h"
#include "model_registry.h"
#include "sim.h"
#include "vxa_ioctl.h"
#include "wexa_core.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace zrv::sim {
namespace {

using json = nlohmann::json;
using wexa::ControllerCore;
using wexa::CoreOutcome;
using wexa::CoreRequest;

constexpr uint8_t kBlockRead = ACMD_BLOCK_READ, kBlockWrite = ACMD_BLOCK_WRITE;
constexpr uint8_t kScsiPassThrough = 0x91, kSpecialInquiry = 0x92, kReadBlocks = 0x20, kWriteBlocks = 0x30,
                  kScatterCommand = 0x70;
constexpr uint8_t kReturnFailed = 0x01;
constexpr size_t kSector = 512;
constexpr uint32_t kMaxBigTransfer = 0xFFFF;

// The controller commands the driver's record carries: data length and direction.
struct CommandLength {
  uint8_t code;
  uint16_t length;
  bool write;
};
const CommandLength kCommands[] = {
    {0x10, 512, false}, {0x11, 512, false},  {0x12, 1024, false}, {0x15, 128, false},
    {0x16, 512, true},  {0x17, 512, false},  {0x50, 512, false},  {0x51, 512, true},
    {0x54, 512, true},  {0x63, 512, true},   {0x64, 512, false},  {0x65, 512, false},
    {0x66, 512, false}, {0xC0, 512, true},   {0xC1, 512, false},  {0xD0, 512, false},
    // What the array-controller agent reads: monitor pages, thresholds, the controller page,
    // performance monitoring (its data cut to the record's 1,024 bytes) and tape inquiries.
    {0xA0, 256, false}, {0xA2, 160, false},  {0xA3, 256, false},  {0xA4, 128, false},
    {0xA7, 1024, true}, {0xA8, 1024, false}, {0xA9, 1024, true},  {0x92, 802, false},
};

uint64_t number(const json &obj, const char *key, uint64_t fallback) {
  if (!obj.contains(key)) return fallback;
  const json &v = obj[key];
  if (v.is_string()) return std::stoull(v.get<std::string>(), nullptr, 0);
  return v.get<uint64_t>();
}

struct Controller {
  int number = 0;
  uint8_t pciBus = 0, pciDevfn = 0, slot = 0;
  uint16_t vendor = 0, device = 0, subVendor = 0, subDevice = 0;
  uint32_t boardId = 0, driverVersion = 0;
  std::shared_ptr<ControllerCore> core;
  std::deque<std::string> journal; // guarded by core->mutex()

  void journalCore() {
    for (std::string &line : core->takeJournal()) journal.push_back(std::move(line));
    while (journal.size() > 4096) journal.pop_front();
  }
  // One controller command to the core, the way a WEXA block carries it.
  CoreOutcome run(uint8_t code, uint8_t unit, uint32_t block, bool write, std::vector<uint8_t> &data) {
    CoreRequest r;
    r.cdb[0] = write ? kBlockWrite : kBlockRead;
    r.cdb[1] = uint8_t(unit & 0x7F);
    zrv_put_be32(r.cdb + 2, block);
    r.cdb[6] = code;
    r.cdb[7] = uint8_t(data.size() >> 8);
    r.cdb[8] = uint8_t(data.size());
    r.cdbLength = 10;
    r.direction = write ? 1 : 2;
    r.data = std::move(data);
    CoreOutcome o = core->execute(r);
    data = std::move(r.data);
    journalCore();
    return o;
  }
};

class VxaFile : public OpenFile {
public:
  VxaFile(std::shared_ptr<Controller> c, int drive) : c_(std::move(c)), drive_(drive) {}
  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override;
  void release() override {}

private:
  long passThrough(Caller &caller, uint64_t arg);
  long devicePassThrough(Caller &caller, uint64_t arg, vxa_ioctl_t &cmd);
  long bigPassThrough(Caller &caller, uint64_t arg);
  std::shared_ptr<Controller> c_;
  int drive_;
};

// Command 0x91 in the pass-through request: a SCSI command to a device of the controller, `blk`
// its bus (bits 8-15) and target (bits 0-7), `blk_cnt` the command block's length, the command
// block at the start of `c`, which the device's data (1,024 bytes at most) replaces. The core finds
// a tape drive by bus and target in LUN address bytes 2 and 3.
long VxaFile::devicePassThrough(Caller &caller, uint64_t arg, vxa_ioctl_t &cmd) {
  if (cmd.blk_cnt == 0 || cmd.blk_cnt > 16) return -EINVAL;
  CoreRequest r;
  r.lun[2] = uint8_t(cmd.blk >> 8);
  r.lun[3] = uint8_t(cmd.blk);
  std::memcpy(r.cdb, cmd.c, cmd.blk_cnt);
  r.cdbLength = uint8_t(cmd.blk_cnt);
  r.direction = 2;
  r.data.assign(VXA_DATA_SIZE, 0);
  CoreOutcome o;
  {
    std::lock_guard<std::mutex> lock(c_->core->mutex());
    o = c_->core->execute(r);
    c_->journalCore();
  }
  cmd.rcode = o.ok() ? 0 : kReturnFailed;
  if (o.ok()) std::memcpy(cmd.c, r.data.data(), std::min<size_t>(r.data.size(), VXA_DATA_SIZE));
  if (!caller.out(arg, cmd)) return -EFAULT;
  return o.ok() ? 0 : -EIO;
}

long VxaFile::passThrough(Caller &caller, uint64_t arg) {
  vxa_ioctl_t cmd{};
  if (!caller.in(arg, cmd)) return -EFAULT;
  if (cmd.cmd == kScsiPassThrough) return devicePassThrough(caller, arg, cmd);
  // The special inquiry of a non-disk device also takes the bare SCSI id, as the drive number
  // the controller expects in its block's top byte.
  if (cmd.cmd == kSpecialInquiry && cmd.blk < 16) cmd.blk <<= 24;
  bool scatter = cmd.cmd == kScatterCommand && cmd.sg_cnt > 0;
  const CommandLength *row = nullptr;
  for (const CommandLength &c : kCommands)
    if (c.code == cmd.cmd) row = &c;
  uint32_t length = scatter ? std::min<uint32_t>(cmd.sg[0].size, kMaxBigTransfer) : row ? row->length : 0;
  bool write = row ? row->write : cmd.rcode == 1;
  std::vector<uint8_t> data(length, 0);
  uint64_t scatterAddress = reinterpret_cast<uintptr_t>(cmd.sg[0].addr);
  if (write && length) {
    if (scatter ? !caller.copyIn(scatterAddress, data.data(), length)
                : (std::memcpy(data.data(), cmd.c, std::min<size_t>(length, VXA_DATA_SIZE)), false))
      return -EFAULT;
  }
  CoreOutcome o;
  {
    std::lock_guard<std::mutex> lock(c_->core->mutex());
    o = c_->run(cmd.cmd, cmd.unit, cmd.blk, write, data);
  }
  cmd.rcode = o.ok() ? 0 : kReturnFailed;
  if (!write && o.ok() && length) {
    if (scatter) {
      if (!caller.copyOut(scatterAddress, data.data(), length)) return -EFAULT;
    } else {
      std::memcpy(cmd.c, data.data(), std::min<size_t>(length, VXA_DATA_SIZE));
    }
  }
  if (!caller.out(arg, cmd)) return -EFAULT;
  return o.ok() ? 0 : -EIO;
}

long VxaFile::bigPassThrough(Caller &caller, uint64_t arg) {
  vxa_big_ioctl_t big{};
  if (!caller.in(arg, big)) return -EFAULT;
  uint64_t buffer = reinterpret_cast<uintptr_t>(big.buff);
  uint32_t size = big.buff_size;
  if (size > kMaxBigTransfer || (size && !buffer)) return -EINVAL;
  bool write = big.xfer_type == VXA_XFER_TO_DEVICE;
  CoreOutcome o;
  if (big.cmd == kReadBlocks || big.cmd == kWriteBlocks) {
    std::vector<uint8_t> data(size_t(big.blk_cnt) * kSector, 0);
    if (size > data.size()) return -EINVAL;
    if (write && size && !caller.copyIn(buffer, data.data(), size)) return -EFAULT;
    std::lock_guard<std::mutex> lock(c_->core->mutex());
    char line[96];
    std::snprintf(line, sizeof line, "0x%02X unit %u block %u count %u", big.cmd, big.unit & 0x7Fu,
                  big.blk, unsigned(big.blk_cnt));
    c_->journal.push_back(line);
    CoreRequest r;
    r.cdb[0] = write ? kBlockWrite : kBlockRead;
    r.cdb[1] = uint8_t(big.unit & 0x7F);
    zrv_put_be32(r.cdb + 2, big.blk);
    r.cdb[6] = big.cmd;
    r.cdbLength = 10;
    r.direction = write ? 1 : 2;
    r.data = std::move(data);
    o = c_->core->execute(r);
    c_->journalCore();
    if (!write && o.ok() && size && !caller.copyOut(buffer, r.data.data(), size)) return -EFAULT;
  } else if (big.cmd == kScsiPassThrough) {
    ScsiParams params{};
    uint64_t paramsAddress = reinterpret_cast<uintptr_t>(big.scsi_param);
    if (!paramsAddress || !caller.in(paramsAddress, params)) return -EFAULT;
    if (params.bCDBLength > 16) return -EINVAL;
    CoreRequest r;
    // A drive of the controller by bus and target; the controller itself where none is there.
    r.lun[6] = params.bSCSITargetId;
    r.lun[7] = uint8_t((params.bSCSIBus + 1) & 0x3F);
    std::memcpy(r.cdb, params.abCdb, 16);
    r.cdbLength = params.bCDBLength;
    r.direction = write ? 1 : size ? 2 : 0;
    r.data.assign(size, 0);
    if (write && size && !caller.copyIn(buffer, r.data.data(), size)) return -EFAULT;
    std::lock_guard<std::mutex> lock(c_->core->mutex());
    o = c_->core->execute(r);
    if (!o.ok() && o.commandStatus != 0 && params.bSCSITargetId == 0 && params.bSCSIBus == 0) {
      std::memset(r.lun, 0, 8);
      r.data.assign(size, 0);
      o = c_->core->execute(r);
    }
    c_->journalCore();
    params.bDeviceStatusByte = o.scsiStatus;
    params.bSense_err_code = o.senseLength ? o.sense[0] : 0;
    params.bSense_key = o.senseLength > 2 ? o.sense[2] & 0x0F : 0;
    params.bSense_code = o.senseLength > 12 ? o.sense[12] : 0;
    params.bSense_qualifier = o.senseLength > 13 ? o.sense[13] : 0;
    if (!caller.out(paramsAddress, params)) return -EFAULT;
    if (!write && o.ok() && size && !caller.copyOut(buffer, r.data.data(), size)) return -EFAULT;
  } else {
    return -EINVAL;
  }
  big.rcode = o.ok() ? 0 : kReturnFailed;
  if (!caller.out(arg, big)) return -EFAULT;
  return o.ok() ? 0 : -EIO;
}

long VxaFile::ioctl(Caller &caller, unsigned long request, uint64_t arg) {
  switch (request) {
  case VXAGETPCIINFO: {
    vxa_pci_info_struct info{c_->pciBus, c_->pciDevfn, c_->boardId};
    return caller.out(arg, info) ? 0 : -EFAULT;
  }
  case VXADRIVERVERSION:
    return caller.out(arg, c_->driverVersion) ? 0 : -EFAULT;
  case VXAPASSTHRU:
    return passThrough(caller, arg);
  case VXABIGPASSTHRU:
    return bigPassThrough(caller, arg);
  case VXAGETLOGINFO: {
    vxaLogvolInfo_struct info{};
    {
      std::lock_guard<std::mutex> lock(c_->core->mutex());
      if (!c_->core->logicalDriveConfigured(unsigned(drive_))) return -ENXIO;
      info.LogVolID = drive_;
      // The caller's own open and the operating system's holds of the drive's data. Opens for
      // management (the tool and the agents keep the control node, also logical drive 1's node,
      // open for their ioctls) hold no data and do not count.
      info.num_opens = 1 + c_->core->logicalDriveMounts(unsigned(drive_));
    }
    return caller.out(arg, info) ? 0 : -EFAULT;
  }
  case VXADEREGDISK: {
    std::lock_guard<std::mutex> lock(c_->core->mutex());
    c_->journal.push_back("deregister " + std::to_string(drive_));
    return 0;
  }
  case VXAREGNEWDISK: {
    std::lock_guard<std::mutex> lock(c_->core->mutex());
    if (arg >= 32 || !c_->core->logicalDriveConfigured(unsigned(arg))) return -ENXIO;
    c_->journal.push_back("register " + std::to_string(arg));
    return 0;
  }
  default:
    return -ENOTTY;
  }
}

class VxaNode : public Device {
public:
  VxaNode(std::shared_ptr<Controller> c, int drive) : c_(std::move(c)), drive_(drive) {}
  std::string describe() const override {
    return "VXA array controller " + std::to_string(c_->number) +
           (drive_ ? ", logical drive " + std::to_string(drive_) : ", control node");
  }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    std::lock_guard<std::mutex> lock(c_->core->mutex());
    // The control node (d0) always opens; a logical-drive node only while its drive exists.
    if (drive_ != 0 && !c_->core->logicalDriveConfigured(unsigned(drive_))) return -ENXIO;
    file = std::make_shared<VxaFile>(c_, drive_);
    return 0;
  }

private:
  std::shared_ptr<Controller> c_;
  int drive_;
};

std::vector<uint8_t> pciConfigOf(const Controller &c) {
  std::vector<uint8_t> cfg(256, 0);
  const std::pair<size_t, uint16_t> words[] = {
      {0x00, c.vendor}, {0x02, c.device}, {0x2C, c.subVendor}, {0x2E, c.subDevice}};
  for (auto [off, v] : words) cfg[off] = uint8_t(v), cfg[off + 1] = uint8_t(v >> 8);
  cfg[0x0A] = 0x04; // RAID controller
  cfg[0x0B] = 0x01; // mass storage
  return cfg;
}

std::string control(const std::vector<std::shared_ptr<Controller>> &all,
                    const std::vector<std::string> &args) {
  const char *usage = "usage: vxa journal <ctl> | fail|pull|insert <ctl> <bus> <target> | "
                      "mount|unmount <ctl> <logical drive> | event <ctl> <class> <code> <detail> [text]";
  if (args.size() < 2) throw std::runtime_error(usage);
  int n = std::stoi(args[1]);
  for (auto &c : all) {
    if (c->number != n) continue;
    std::lock_guard<std::mutex> lock(c->core->mutex());
    if (args[0] == "journal" && args.size() == 2) {
      c->journalCore();
      std::string out;
      for (const std::string &line : c->journal) out += line + "\n";
      c->journal.clear();
      return out;
    }
    std::vector<std::string> verb = args;
    verb.erase(verb.begin() + 1);
    c->core->control(verb);
    return "";
  }
  throw std::runtime_error("no VXA controller " + args[1]);
}

ModelRegistration registration("vxa", [](Sim &sim, const json &section) {
  std::vector<std::shared_ptr<Controller>> controllers;
  for (const auto &cfg : section.value("controllers", json::array())) {
    auto c = std::make_shared<Controller>();
    c->number = int(number(cfg, "number", 0));
    if (c->number < 0 || c->number >= VXA_MAX_CONTROLLERS)
      throw std::runtime_error("vxa: controller number out of range");
    for (auto &other : controllers)
      if (other->number == c->number) throw std::runtime_error("vxa: repeated controller number");
    c->pciBus = uint8_t(number(cfg, "bus", 6 + c->number));
    c->pciDevfn = uint8_t(number(cfg, "devfn", 0));
    c->slot = uint8_t(number(cfg, "slot", 5 + c->number));
    c->vendor = uint16_t(number(cfg, "vendor", 0x0E11));
    c->device = uint16_t(number(cfg, "device", 0xAE10));
    c->subVendor = uint16_t(number(cfg, "subsystem_vendor", 0x0E11));
    c->subDevice = uint16_t(number(cfg, "subsystem_id", 0x4030));
    c->boardId = uint32_t(number(cfg, "board_id", 0x40300E11));
    c->driverVersion = uint32_t(number(cfg, "driver_version", VXA_VERSION(2, 4, 22)));
    json coreCfg = cfg;
    if (!coreCfg.contains("large_maps")) coreCfg["large_maps"] = false;
    c->core = wexa::makeControllerCore(sim, coreCfg);
    for (int d = 0; d < VXA_MAX_LOGICAL_NODES; ++d) {
      char path[64];
      std::snprintf(path, sizeof path, VXA_NODE_FORMAT, c->number, d);
      sim.addDevice(path, std::make_shared<VxaNode>(c, d));
    }
    sim.addPciFunction(c->pciBus, c->pciDevfn >> 3, c->pciDevfn & 7, pciConfigOf(*c));
    sim.addSlotRow(c->pciBus, c->pciDevfn >> 3, c->pciDevfn & 7, c->slot);
    controllers.push_back(c);
  }
  sim.addCommand("vxa",
                 "journal <ctl>, fail|pull|insert <ctl> <bus> <target>, mount|unmount <ctl> <logical drive>, "
                 "event <ctl> <class> <code> <detail> [text]: the VXA array controllers",
                 [controllers](const std::vector<std::string> &args) { return control(controllers, args); });
});

} // namespace
} // namespace zrv::sim
