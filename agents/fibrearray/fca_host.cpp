// Host facts of the fibre-array agent: driver presence, host-controller identity, PCI slots and the
// system-ROM environment variables.
#include "fca_host.h"

#include "fca_access.h"
#include "fca_agent.h"
#include "fca_hooks.h"
#include "fca_model.h"

#include "hwio.h"
#include "infomgr_client.h"
#include "zrvfc_ioctl.h"
#include "zwexa_ioctl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fca {

namespace {

// ROM environment variables: the function, the EV entry of the ROM segment and the BIOS32
// service directory.
constexpr uint32_t kReadEv = 0xD8A4;
constexpr uint32_t kRomSegment = 0xF0000, kRomSegmentSize = 0x10000, kEvEntryOffset = 0xF859;
constexpr uint32_t kEvServiceId = 0x53564524; // "$EVS"
struct Range {
  uint32_t from, to;
};
constexpr Range kDirectoryRanges[] = {{0xE0000, 0xFFFF0}, {0xC0000, 0xE0000}};

// Ends the program after a failing read of the ROM's memory image.
[[noreturn]] void romFailure(const char *message) {
  std::fputs(message, stdout);
  std::fflush(stdout);
  std::exit(-1);
}

// One EV call at the physical entry: EAX = read EV, ESI = name, EDI = buffer, ECX = its length.
// Returns false when no ROM service can be called there; otherwise `ah` and `length` are set.
bool evCall(uint64_t entry, const char *name, uint8_t *buffer, int length, int &ah, int &valueLength) {
  hwio_rom_regs r{};
  r.entry = entry;
  r.eax = kReadEv;
  r.esi = reinterpret_cast<uintptr_t>(name);
  r.edi = reinterpret_cast<uintptr_t>(buffer);
  r.ecx = static_cast<uint32_t>(length);
  if (hwio_rom_call(&r) != 0) return false;
  ah = static_cast<int>((r.eax >> 8) & 0xFF);
  valueLength = static_cast<int>(r.ecx & 0xFFFF);
  return true;
}

// The entry of the "$EVS" service through the BIOS32 service directories of the ROM image, or 0.
uint64_t evServiceEntry() {
  for (const Range &range : kDirectoryRanges) {
    std::vector<uint8_t> area(range.to - range.from);
    if (hwio_phys_read(range.from, area.data(), area.size()) != 0) romFailure("Seek to find Zorvan signature failed \n");
    for (size_t at = 0; at + 16 <= area.size(); at += 16) {
      const uint8_t *h = area.data() + at;
      if (std::memcmp(h, "_32_", 4) != 0) continue;
      uint8_t sum = 0;
      for (int i = 0; i < 16; ++i) sum = static_cast<uint8_t>(sum + h[i]);
      if (sum != 0) continue;
      uint32_t directory;
      std::memcpy(&directory, h + 4, 4);
      hwio_rom_regs r{};
      r.entry = directory;
      r.eax = kEvServiceId;
      if (hwio_rom_call(&r) != 0) continue;
      if ((r.eax & 0xFF) != 0) continue;
      return static_cast<uint32_t>(r.ebx) + static_cast<uint32_t>(r.edx);
    }
  }
  return 0;
}

struct ImObjects {
  IM_HANDLE root = 0, ctlr = 0;
  int opened = 0;
  ~ImObjects() {
    if (opened > 1) infomgr_close(ctlr);
    if (opened > 0) infomgr_close(root);
  }
};

// The driver versions, printed at the first identity read: each driver's version request on the
// node of its first controller.
void showDriverVersions() {
  const AgentState &s = state();
  uint32_t version = 0;
  if (!s.zrvfc_ports.empty()) {
    if (hwio_ioctl(s.zrvfc_ports.front().fd, ZRVFC_GETDRIVVER, &version) != 0) std::perror("ioctl");
    else
      std::fprintf(stderr, "Zorvan FCP-SCSI Driver version = %d.%d.%d\n", version >> 16, (version >> 8) & 0xFF,
                   version & 0xFF);
  }
  if (!s.zwexa_ctlrs.empty()) {
    if (hwio_ioctl(s.zwexa_ctlrs.front().fd, ZWEXA_GETDRIVVER, &version) != 0) std::perror("ioctl");
    else
      std::fprintf(stderr, "Zorvan WEXA Driver version %d.%d.%d\n", version >> 16, (version >> 8) & 0xFF,
                   version & 0xFF);
  }
}

} // namespace

int32_t hostModel(uint32_t boardId) {
  switch (boardId) {
  case 0x00091077:
  case 0x01027A3D:
    return 9;
  case 0x01007A3D:
  case 0x01001077:
    return 8;
  case 0x7A3D7200:
    return 3;
  case 0x7A3DA0EC:
    return 2;
  case 0x7A3DA0FC:
    return 4;
  default:
    return 1;
  }
}

int fca_host_identity(fca_ctx *ctx, FcaHost &host, int refresh) {
  if (!refresh) return 0;
  if (state().driver_versions_shown) {
    state().driver_versions_shown = 0;
    showDriverVersions();
  }
  if (ctx == nullptr) return -1;
  uint32_t boardId = 0;
  int rc = 0;
  if (ctx->kind == FCA_KIND_INFOMGR) {
    ImObjects o;
    IM_HOST_DEVICE_INFO device{};
    IM_FIBRE_DEVICE_INFO fibre{};
    if (open_or_enum_object(nullptr, IMC_CLASS_FIBRE, &o.root, 0) != 0) return -1;
    o.opened = 1;
    if (open_or_enum_object(&o.root, IM_RELATION_CONTROLLERS, &o.ctlr, static_cast<uint32_t>(ctx->im_ctlr)) != 0)
      return -1;
    o.opened = 2;
    if (get_object_info(o.ctlr, IM_INFO_HOST_DEVICE, &device) == 0) {
      boardId = device.dwPciSubsystemId;
      char serial[sizeof device.bSerialNumber + 1] = {};
      std::memcpy(serial, device.bSerialNumber, sizeof device.bSerialNumber);
      host.serial = serial;
    } else {
      rc = -1;
    }
    if (get_object_info(o.ctlr, IM_INFO_FIBRE_DEVICE, &fibre) == 0) {
      host.wwn = hexName(fibre.bNodeName, 8);
      host.wwpn = hexName(fibre.bPortName, 8);
    }
  } else if (ctx->kind == FCA_KIND_ZWEXA) {
    zwexa_pci_info_struct pci{};
    if (hwio_ioctl(ctx->fd, ZWEXA_GETPCIINFO, &pci) != 0) {
      std::perror("ioctl");
      rc = -1;
    } else {
      boardId = pci.board_id;
      host.slot = fca_pci_slot(pci.bus, pci.dev_fn >> 3);
    }
  } else {
    zrvfc_pci_info_struct pci{};
    if (hwio_ioctl(ctx->fd, ZRVFC_GETPCIINFO, &pci) != 0) {
      std::perror("ioctl");
      rc = -1;
    } else {
      boardId = pci.board_id;
    }
    host.serial.clear();
    host.wwn.clear();
    host.wwpn.clear();
  }
  host.board_id = boardId;
  host.model = hostModel(boardId);
  host.unrecognised_model = host.model == 1;
  host.status = 2;
  return rc;
}

int fca_rom_ev_read(const char *name, void *value, int *length, int *status) {
  uint8_t *buffer = static_cast<uint8_t *>(value);
  *status = -1;
  std::vector<uint8_t> segment(kRomSegmentSize);
  if (hwio_phys_read(kRomSegment, segment.data(), segment.size()) != 0) {
    if (errno == ENOENT || errno == EACCES) romFailure("Unable to open /dev/mem \n");
    romFailure("read 64K from BIOS Space failed \n");
  }
  int ah = 0, valueLength = 0;
  // The ROM refuses the call outright (no ROM service reachable here): the variable reads as failed.
  if (!evCall(kRomSegment + kEvEntryOffset, name, buffer, *length, ah, valueLength)) return -1;
  *status = ah;
  if (ah == 0) {
    *length = valueLength;
    return 0;
  }
  uint64_t service = evServiceEntry();
  if (service == 0) return -1;
  int second = 0;
  if (!evCall(service, name, buffer, *length, second, valueLength) || second != 0) {
    std::fprintf(stderr, "Cant get ZVHORD EV for Bios32 SD \n");
    if (second != 0) *status = second;
    return -1;
  }
  *status = 0;
  *length = valueLength;
  return 0;
}

} // namespace fca
