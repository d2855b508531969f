// The simulated zrvfc fibre host adapters (common/zrvfc_ioctl.h).
//
// Each adapter is one PCI function with two ports (or as many as its entry lists); each port is
// a SCSI disk node "/dev/sd<letter>" (letters given out in adapter and port order from
// "first_node") and reaches one array controller of a simulated storage system
// (platform/sim/models/storagesystem), as a QLogic or Emulex port does. The driver announces
// itself by "/proc/scsi/zrvfcTS" and a "zrvfc" line among the block devices of "/proc/devices".
//
// Requests on a port's node:
//   identify (ZRVFC_IDENTIFY): the LUN address of the port's array controller, n 00 00 C0 00 00
//     00 00 with n its index in the box, and the port's SCSI host number.
//   PCI information (ZRVFC_GETPCIINFO): bus, device and function, board id.
//   driver version (ZRVFC_GETDRIVVER): the section's "driver_version".
//   vorm pass-through (ZRVFC_VORM): the argument names the adapter by its logical-controller
//     number `lc` (adapters numbered 0 up in PCI bus, device, function order, as the host numbers
//     them) and the port by `node`, whichever port's node carries the request. The block is a
//     controller command when its CDB byte 0 is 0x26 or 0x27 (the 10-byte form: unit, P3-P6,
//     command, length), else a SCSI command whose selector word (16) stands in for CDB byte 2 of
//     an environment page (0x08) that leaves it zero. A non-zero LUN address in the block (offset
//     24) sends the command to a drive or tape behind the controller (target in byte 6, bus + 1
//     in byte 7). The transfer length (at most ZRVFC_MAX_TRANSFER) moves to or from the block's
//     buffer. Any command the controller fails makes the request fail with EIO, with the SCSI
//     status and sense data in the block (32, 33, 34); a request naming no port fails with
//     ENXIO, a bad block with EINVAL or EFAULT.
//
// "/proc/scsi/zrvfcTS": "Zorvan FCP-SCSI Driver version %d.%d.%d", then per port
//   "host<no>: lc <lc> node <node> /dev/sd<letter> pci <bus>:<device>.<function> wwn <16 hex>".
//
// Server file section "zrvfc":
//   { "driver_version": "0x00010203", "first_node": "a",
//     "adapters": [ { "bus": 20, "devfn": 0, "slot": 3, "board_id": "0x7A3DA0FC", "host": 4,
//                     "ports": [ { "wwn": "...", "storage_system": { a box }, "controller": 0 },
//                                { "wwn": "...", "box_of_port": 0, "controller": 1 } ] } ] }
// "box_of_port" names an earlier port of any adapter (counted over the whole section) whose box
// this port reaches too. A box's "fibre" object gives it the parts of fibre_box.h.
#include "device.h"
#include "model_registry.h"
#include "pci_inventory.h"
#include "sim.h"
#include "storage_system.h"
#include "zrvfc_ioctl.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace zrv::sim {
namespace {

using json = nlohmann::json;
using storage::sectionNumber;
using storagesystem::StorageSystem;
using storagesystem::StorageTarget;

constexpr uint8_t kControllerRead = ZRVFC_VORM_READ, kControllerWrite = ZRVFC_VORM_WRITE;
constexpr uint8_t kEnvironmentPage = 0x08;

struct Port {
  std::shared_ptr<StorageSystem> box;
  unsigned controller = 0;
  char letter = 'a';
  unsigned host = 0;
  uint8_t wwn[8] = {};
};

struct Adapter {
  uint8_t bus = 0, devfn = 0;
  int slot = 0;
  uint32_t boardId = 0;
  std::vector<Port> ports;
};

struct Driver {
  uint32_t version = 0;
  std::vector<Adapter> adapters; // in `lc` order
};

// One vorm request: the controller command or SCSI command of the block, run on the port's
// array controller (or the unit the block's LUN address names behind it).
long vorm(Caller &caller, const Driver &d, uint64_t arg) {
  zrvfc_vorm_arg a{};
  if (!caller.in(arg, a)) return -EFAULT;
  if (a.lc >= d.adapters.size() || a.node >= d.adapters[a.lc].ports.size()) return -ENXIO;
  const Port &port = d.adapters[a.lc].ports[a.node];
  zrvfc_vorm_block b{};
  if (!a.block || !caller.in(reinterpret_cast<uintptr_t>(a.block), b)) return -EFAULT;
  uint32_t length = b.xfer_len;
  if (length > ZRVFC_MAX_TRANSFER) return -EINVAL;
  uint64_t buf = reinterpret_cast<uintptr_t>(b.buf);
  if (length && !buf) return -EINVAL;

  wexa::CoreRequest r;
  std::memcpy(r.cdb, b.cdb, sizeof r.cdb);
  bool controllerCommand = b.cdb[0] == kControllerRead || b.cdb[0] == kControllerWrite;
  bool write = controllerCommand ? b.cdb[0] == kControllerWrite : b.direction == kControllerWrite;
  r.cdbLength = controllerCommand ? 10 : storagesystem::scsiCdbLength(b.cdb[0]);
  if (!controllerCommand && b.cdb[0] == kEnvironmentPage && r.cdb[2] == 0)
    r.cdb[2] = uint8_t(b.selector);
  r.direction = write ? 1 : 2;
  r.data.assign(length, 0);
  if (length && write && !caller.copyIn(buf, r.data.data(), length)) return -EFAULT;

  StorageTarget to;
  to.fibreHost = true;
  const uint8_t *lun = b.lun_addr;
  if (std::any_of(lun, lun + 8, [](uint8_t x) { return x != 0; })) {
    if ((lun[7] & 0x3F) == 0) return -ENXIO;
    to.kind = StorageTarget::Kind::PhysicalDrive;
    to.target = lun[6];
    to.bus = (lun[7] & 0x3Fu) - 1;
  }
  wexa::CoreOutcome o;
  {
    std::lock_guard<std::mutex> lock(port.box->mutex());
    o = port.box->controllers()[port.controller]->execute(to, r);
  }
  if (!o.ok()) {
    // The sense goes back in the block, so that the host can tell why the command failed.
    b.scsi_status = o.scsiStatus;
    b.sense_len = uint8_t(std::min<size_t>({o.senseLength, sizeof o.sense, sizeof b.sense}));
    std::memcpy(b.sense, o.sense, b.sense_len);
    caller.out(reinterpret_cast<uintptr_t>(a.block), b);
    return -EIO;
  }
  if (length && !write && !caller.copyOut(buf, r.data.data(), std::min<size_t>(length, r.data.size())))
    return -EFAULT;
  return 0;
}

class PortFile : public OpenFile {
public:
  PortFile(std::shared_ptr<Driver> d, size_t adapter, size_t port)
      : d_(std::move(d)), adapter_(adapter), port_(port) {}

  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override {
    const Adapter &ad = d_->adapters[adapter_];
    const Port &p = ad.ports[port_];
    switch (request) {
    case ZRVFC_IDENTIFY: {
      zrvfc_identify_struct id{};
      id.lun_addr[0] = uint8_t(p.controller);
      id.lun_addr[3] = 0xC0;
      id.host_no = p.host;
      return caller.out(arg, id) ? 0 : -EFAULT;
    }
    case ZRVFC_GETPCIINFO: {
      zrvfc_pci_info_struct info{};
      info.bus = ad.bus;
      info.dev_fn = ad.devfn;
      info.board_id = ad.boardId;
      return caller.out(arg, info) ? 0 : -EFAULT;
    }
    case ZRVFC_GETDRIVVER:
      return caller.out(arg, d_->version) ? 0 : -EFAULT;
    case ZRVFC_VORM:
      return vorm(caller, *d_, arg);
    default:
      return -ENOTTY;
    }
  }

private:
  std::shared_ptr<Driver> d_;
  size_t adapter_, port_;
};

class PortNode : public Device {
public:
  PortNode(std::shared_ptr<Driver> d, size_t adapter, size_t port)
      : d_(std::move(d)), adapter_(adapter), port_(port) {}
  std::string describe() const override {
    return "zrvfc adapter " + std::to_string(adapter_) + " port " + std::to_string(port_);
  }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    file = std::make_shared<PortFile>(d_, adapter_, port_);
    return 0;
  }

private:
  std::shared_ptr<Driver> d_;
  size_t adapter_, port_;
};

void wwnOf(const json &cfg, uint8_t out[8]) {
  std::string text = cfg.value("wwn", std::string());
  if (text.empty()) return;
  if (text.size() != 16) throw std::runtime_error("zrvfc: a wwn is 16 hexadecimal digits");
  for (size_t i = 0; i < 8; ++i) out[i] = uint8_t(std::stoul(text.substr(2 * i, 2), nullptr, 16));
}

// Adds a line to a part ("Character devices:" or "Block devices:") of /proc/devices, keeping
// what other models wrote there.
void addProcDevice(Sim &sim, bool block, unsigned major, const std::string &name) {
  std::string character, blockPart;
  std::ifstream in(sim.path("/proc/devices"));
  std::string line;
  std::string *part = nullptr;
  while (std::getline(in, line)) {
    if (line == "Character devices:") part = &character;
    else if (line == "Block devices:") part = &blockPart;
    else if (part && !line.empty()) *part += line + "\n";
  }
  char entry[64];
  std::snprintf(entry, sizeof entry, "%3u %s\n", major, name.c_str());
  (block ? blockPart : character) += entry;
  sim.writeFile("/proc/devices",
                "Character devices:\n" + character + "\nBlock devices:\n" + blockPart);
}

std::string hex8(const uint8_t *p) {
  char out[17];
  for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02X", p[i]);
  return out;
}

ModelRegistration registration(
    "zrvfc",
    [](Sim &sim, const json &section) {
      auto d = std::make_shared<Driver>();
      d->version = sectionNumber(section, "driver_version", 0x00010203);
      std::string first = section.value("first_node", std::string("a"));
      if (first.size() != 1 || first[0] < 'a' || first[0] > 'z')
        throw std::runtime_error("zrvfc: first_node is one letter a-z");
      std::vector<json> configs;
      for (const json &cfg : section.value("adapters", json::array())) configs.push_back(cfg);
      // The host numbers adapters by PCI location: the driver's `lc` follows.
      std::stable_sort(configs.begin(), configs.end(), [](const json &x, const json &y) {
        return sectionNumber(x, "bus", 0) * 256 + sectionNumber(x, "devfn", 0) <
               sectionNumber(y, "bus", 0) * 256 + sectionNumber(y, "devfn", 0);
      });
      std::vector<std::shared_ptr<StorageSystem>> boxesByPort;
      int boxNumber = 0x400;
      char letter = first[0];
      unsigned hostBase = 0;
      for (const json &cfg : configs) {
        Adapter ad;
        ad.bus = uint8_t(sectionNumber(cfg, "bus", 20 + d->adapters.size()));
        ad.devfn = uint8_t(sectionNumber(cfg, "devfn", 0));
        ad.slot = int(sectionNumber(cfg, "slot", 3 + d->adapters.size()));
        ad.boardId = sectionNumber(cfg, "board_id", 0x7A3DA0FC);
        unsigned host = sectionNumber(cfg, "host", 4 + hostBase);
        for (const json &pc : cfg.value("ports", json::array())) {
          Port p;
          if (pc.contains("box_of_port")) {
            size_t n = sectionNumber(pc, "box_of_port", 0);
            if (n >= boxesByPort.size()) throw std::runtime_error("zrvfc: box_of_port names no box");
            p.box = boxesByPort[n];
          } else if (pc.contains("storage_system")) {
            p.box = std::make_shared<StorageSystem>(sim, pc["storage_system"], boxNumber++);
          } else {
            throw std::runtime_error("zrvfc: a port reaches a storage_system or a box_of_port");
          }
          p.controller = sectionNumber(pc, "controller", 0);
          if (p.controller >= p.box->controllers().size())
            throw std::runtime_error("zrvfc: no such controller in the storage system");
          if (letter > 'z') throw std::runtime_error("zrvfc: more ports than /dev/sd letters");
          p.letter = letter++;
          p.host = host++;
          wwnOf(pc, p.wwn);
          boxesByPort.push_back(p.box);
          ad.ports.push_back(std::move(p));
        }
        hostBase = host - 4;
        d->adapters.push_back(std::move(ad));
      }

      unsigned v = d->version;
      std::string proc = "Zorvan FCP-SCSI Driver version " + std::to_string(v >> 16) + "." +
                         std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF) + "\n";
      for (size_t a = 0; a < d->adapters.size(); ++a) {
        const Adapter &ad = d->adapters[a];
        storage::PciFunction f;
        f.bus = ad.bus;
        f.device = ad.devfn >> 3u;
        f.function = ad.devfn & 7u;
        f.slot = ad.slot;
        f.name = "Fibre Channel: Zorvan FCP-SCSI host adapter";
        f.config = storage::configSpace(0x7A3D, 0xF0C0, 0x0C, 0x04, 0, uint16_t(ad.boardId),
                                        uint16_t(ad.boardId >> 16), 0);
        storage::addFunction(sim, f);
        sim.addSlotRow(f.bus, f.device, f.function, f.slot);
        for (size_t n = 0; n < ad.ports.size(); ++n) {
          const Port &p = ad.ports[n];
          char line[160];
          std::snprintf(line, sizeof line, "host%u: lc %zu node %zu /dev/sd%c pci %02x:%02x.%x wwn %s\n",
                        p.host, a, n, p.letter, ad.bus, ad.devfn >> 3u, ad.devfn & 7u,
                        hex8(p.wwn).c_str());
          proc += line;
          sim.addDevice(std::string("/dev/sd") + p.letter, std::make_shared<PortNode>(d, a, n));
        }
      }
      sim.writeFile(ZRVFC_PROC_ENTRY, proc);
      sim.writeFile(storage::kLspciText, storage::lspciText());
    },
    995);

// The loaded drivers as "/proc/devices" lists them: the zrvfc block driver, and the zwexa
// driver of the WEXA controllers. They run after every other model, whose lines they keep.
ModelRegistration zrvfcDevices(
    "zrvfc", [](Sim &sim, const json &) { addProcDevice(sim, true, 65, ZRVFC_DEVICES_NAME); }, 996);
ModelRegistration zwexaDevices(
    "wexa", [](Sim &sim, const json &) { addProcDevice(sim, false, 104, "zwexa"); }, 996);

} // namespace
} // namespace zrv::sim
