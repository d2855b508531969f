// Controller contexts and discovery: FindPciIdX, MakeHost, GetTarget, registration and the
// per-controller queries.
#include "controller_context.h"

#include "info_manager.h"
#include "command_transport.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

std::vector<std::unique_ptr<ControllerContext>> oControllers;
unsigned short nextHandle = CommonTypes::msc_hContextMinimumValueForInfoManager;

// The discovery walks stop after this many children (their index is one byte).
constexpr unsigned kMaxChildren = 256;
// Subsystem id of the boards whose controllers share one slot and are told apart by position.
constexpr uint32_t kSharedSlotSubsystemId = 0x01027A3D;

void *objectFromCell(uint32_t cell) { return reinterpret_cast<void *>(uintptr_t{cell}); }
uint32_t cellFromObject(void *object) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
}

// Clone step: the copy takes its own fibre-host or root-wrapper object, if the source had one.
void cloneStep(ControllerContext &target, const ControllerContext &source) {
  if (source.dwInterface == INTERFACE_HOST && source.dwFcHostObject != 0)
    target.dwFcHostObject = cellFromObject(
        pCloneFcHostContext(source.wCtlrHandle, objectFromCell(source.dwFcHostObject)));
  else if (source.dwInterface == INTERFACE_FCM && source.area.fcArray.dwRootWrapper != 0)
    target.area.fcArray.dwRootWrapper = cellFromObject(
        pCloneFcRootWrapper(source.wCtlrHandle, objectFromCell(source.area.fcArray.dwRootWrapper)));
}

// Release step: lets go of the context's own fibre objects and clears its valid flag.
void releaseStep(ControllerContext &ctx) {
  if (ctx.dwInterface == INTERFACE_HOST && ctx.dwFcHostObject != 0) {
    DeleteFcHostContext(ctx.wCtlrHandle, objectFromCell(ctx.dwFcHostObject));
    ctx.dwFcHostObject = 0;
  } else if (ctx.dwInterface == INTERFACE_FCM && ctx.area.fcArray.dwRootWrapper != 0) {
    DeleteFcRootWrapper(ctx.wCtlrHandle, objectFromCell(ctx.area.fcArray.dwRootWrapper));
    ctx.area.fcArray.dwRootWrapper = 0;
  }
  ctx.dwValid = 0;
}

void copyInto(ControllerContext &target, const ControllerContext &source) {
  std::memcpy(&target, &source, sizeof target);
  target.dwFcHostObject = 0;
  cloneStep(target, source);
}

// Assignment of a context to a different one.
void assign(ControllerContext &target, const ControllerContext &source) {
  if (&target == &source)
    return;
  releaseStep(target);
  copyInto(target, source);
}

template <typename Pred> ControllerContext *findRegistered(Pred pred) {
  for (auto &ctx : oControllers)
    if (pred(*ctx))
      return ctx.get();
  return nullptr;
}

// A device found again is handed back as its registered context. That context's object was closed
// when its host was unregistered (the contexts stay registered, handles unchanged): it then takes
// the object just found, so a host registered again reaches the device. Otherwise the new object
// is not needed.
void takeObjectOrClose(ControllerContext &known, IM_HANDLE &child) {
  if (known.dwInfoMgrObject == 0) {
    known.dwInfoMgrObject = child;
    child = 0;
  } else {
    yska::imCloseObject(child);
  }
}

uint32_t addressFrom(const IM_FIBRE_DEVICE_INFO &info) {
  return uint32_t{info.bDomain} * 65536 + uint32_t{info.bArea} * 256 + info.bPort;
}

// What the walk over one class's controllers has found so far, position by position: the
// host-device record of each controller, or that it was not present. A walk from index 0 starts
// it again; a later index goes on from what it found, so a discovery that asks for index 0, 1,
// 2 ... asks the information manager about each controller once.
struct WalkEntry {
  bool present = false;
  IM_HOST_DEVICE_INFO info = {};
};
struct ControllerWalk {
  std::vector<WalkEntry> entries; // entry n is position n
  bool ended = false;             // the enumeration ended or failed after the last entry
};
std::map<IM_HANDLE, ControllerWalk> controllerWalks;

// Adds the next position to the walk. `child` keeps the new controller's object (0 when it is
// not present); false when the walk ends there.
bool extendWalk(IM_HANDLE classObject, ControllerWalk &walk, IM_HANDLE &child) {
  child = 0;
  unsigned position = static_cast<unsigned>(walk.entries.size());
  if (walk.ended || position >= kMaxChildren ||
      yska::imEnumObject(classObject, IM_RELATION_CONTROLLERS, position, &child) !=
          IM_STATUS_SUCCESS) {
    walk.ended = true;
    return false;
  }
  WalkEntry entry;
  uint32_t length = sizeof entry.info;
  IM_STATUS status = yska::imGetObjectInfo(child, IM_INFO_HOST_DEVICE, &entry.info, &length);
  if (status != IM_STATUS_SUCCESS) {
    yska::imCloseObject(child);
    if (status != IM_STATUS_NOT_PRESENT) {
      walk.ended = true;
      return false;
    }
  }
  entry.present = status == IM_STATUS_SUCCESS;
  walk.entries.push_back(entry);
  return true;
}

// Finds the index-th local controller of one class that matches the class code or subsystem id.
bool pciWalk(IM_HANDLE classObject, ControllerContext *ctx, unsigned char index,
             uint32_t classCode, uint32_t subsystemId) {
  ControllerWalk &walk = controllerWalks[classObject];
  if (index == 0)
    walk = ControllerWalk{};
  unsigned matches = 0;
  for (unsigned position = 0; position < kMaxChildren; ++position) {
    IM_HANDLE child = 0;
    if (position == walk.entries.size() && !extendWalk(classObject, walk, child))
      return false;
    const WalkEntry &entry = walk.entries[position];
    if (!entry.present)
      continue;
    const IM_HOST_DEVICE_INFO &info = entry.info;
    uint16_t slot = info.wSlotNumber;
    if (info.dwPciSubsystemId == kSharedSlotSubsystemId)
      slot = static_cast<uint16_t>(slot + position * 10);
    bool match = info.dwPciSubsystemId == subsystemId ||
                 (subsystemId == 0xFFFFFFFFu && info.dwPciClassCode == classCode);
    if (!match || matches++ < index) {
      yska::imCloseObject(child); // the caller never sees this child
      continue;
    }
    // A controller found by an earlier call of this walk is asked for its object again.
    if (child == 0 && yska::imEnumObject(classObject, IM_RELATION_CONTROLLERS, position, &child) !=
                          IM_STATUS_SUCCESS)
      return false;
    ctx->area.local.dwSubsystemId = info.dwPciSubsystemId;
    ControllerContext *known = findRegistered([&](const ControllerContext &c) {
      return c.dwSlotType == SLOT_TYPE_LOCAL_PCI && c.wSlot == slot &&
             c.area.local.dwSubsystemId == info.dwPciSubsystemId;
    });
    if (known != nullptr) {
      takeObjectOrClose(*known, child);
      assign(*ctx, *known);
    } else {
      ctx->dwInfoMgrObject = child;
      ctx->dwSlotType = SLOT_TYPE_LOCAL_PCI;
      ctx->area.local.dwSubsystemId = info.dwPciSubsystemId;
      ctx->wSlot = slot;
    }
    return true;
  }
  return false;
}

// A target behind a fibre-channel host adapter.
bool fibreTarget(const ControllerContext &host, unsigned short h, ControllerContext *ctx,
                 IM_HANDLE &child) {
  IM_FIBRE_DEVICE_INFO fibre = {};
  uint32_t length = sizeof fibre;
  if (yska::imGetObjectInfo(child, IM_INFO_FIBRE_DEVICE, &fibre, &length) != IM_STATUS_SUCCESS)
    return false;
  ControllerContext *known = findRegistered([&](const ControllerContext &c) {
    return c.dwInterface == INTERFACE_FCM && c.dwValid != 0 &&
           std::memcmp(c.area.fcArray.bNodeName, fibre.bNodeName, 8) == 0 &&
           std::memcmp(c.area.fcArray.bPortName, fibre.bPortName, 8) == 0;
  });
  if (known != nullptr) {
    takeObjectOrClose(*known, child);
    assign(*ctx, *known);
    return true;
  }
  unsigned char answer[40] = {};
  if (SCSIInquiryData(child, static_cast<unsigned short>(host.dwInterface), answer) !=
      IFACE_SUCCESS)
    return false;
  ctx->dwInterface = INTERFACE_FCM;
  ctx->dwSlotType = SLOT_TYPE_BEHIND_FIBRE_HOST;
  ctx->dwInfoMgrObject = child;
  ctx->dwOwner = h;
  std::memcpy(ctx->area.fcArray.bNodeName, fibre.bNodeName, 8);
  std::memcpy(ctx->area.fcArray.bPortName, fibre.bPortName, 8);
  ctx->dwALPA = addressFrom(fibre);
  ctx->area.fcArray.bPeripheralType = answer[0] & 0x1F;
  std::memcpy(ctx->area.fcArray.bVendorId, answer + 8, 8);
  std::memcpy(ctx->area.fcArray.bProductId, answer + 16, 16);
  std::memcpy(ctx->area.fcArray.bRevision, answer + 32, 4);
  std::memcpy(ctx->area.fcArray.bInquiry36, answer + 36, 4);
  return true;
}

// A remote device behind a WEXA controller.
bool remoteTarget(ControllerContext *ctx, IM_HANDLE &child) {
  IM_REMOTE_DEVICE_INFO info = {};
  uint32_t length = sizeof info;
  if (yska::imGetObjectInfo(child, IM_INFO_REMOTE_DEVICE, &info, &length) != IM_STATUS_SUCCESS)
    return false;
  ControllerContext *known = findRegistered([&](const ControllerContext &c) {
    return c.dwSlotType == SLOT_TYPE_REMOTE_WEXA &&
           std::memcmp(c.area.remote.bSerialNumber, info.bSerialNumber, 32) == 0 &&
           c.dwOwner == info.bPort;
  });
  if (known != nullptr) {
    takeObjectOrClose(*known, child);
    assign(*ctx, *known);
    return true;
  }
  ctx->dwInfoMgrObject = child;
  std::memcpy(ctx->area.remote.bVendorId, info.bVendorId, 8);
  std::memcpy(ctx->area.remote.bProductId, info.bProductId, 16);
  std::memcpy(ctx->area.remote.bSerialNumber, info.bSerialNumber, 32);
  ctx->area.remote.bDeviceType = static_cast<uint8_t>(info.wDeviceType & 0xFF);
  ctx->area.remote.bBus = info.scsiAddress.bBusNumber;
  ctx->area.remote.bTarget = info.scsiAddress.bTargetId;
  ctx->area.remote.bLun = info.scsiAddress.bLun;
  ctx->dwSlotType = SLOT_TYPE_REMOTE_WEXA;
  ctx->dwOwner = info.bPort;
  ctx->dwInterface = INTERFACE_WEXA;
  ctx->dwValid = 1;
  ctx->wSignature = CONTROLLER_CONTEXT_SIGNATURE;
  ctx->wVersion = YSKA_VERSION_512;
  return true;
}

uint32_t interfaceOf(unsigned short h) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  return ctx == nullptr ? 0 : ctx->dwInterface;
}

uint32_t slotTypeOf(unsigned short h) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  return ctx == nullptr ? 0 : ctx->dwSlotType;
}

// Copies n identity bytes of an array behind a fibre host (fcOffset) or of a remote WEXA device
// (remoteOffset; 0 when that kind has none).
IFACERESULT copyIdentity(unsigned short h, void *buf, size_t n, size_t fcOffset,
                         size_t remoteOffset) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr || buf == nullptr)
    return IFACE_NOT_SUPPORTED;
  const auto *bytes = reinterpret_cast<const unsigned char *>(ctx);
  if (ctx->dwInterface == INTERFACE_FCM) {
    std::memcpy(buf, bytes + fcOffset, n);
    return IFACE_SUCCESS;
  }
  if (remoteOffset != 0 && ctx->dwInterface == INTERFACE_WEXA &&
      ctx->dwSlotType == SLOT_TYPE_REMOTE_WEXA) {
    std::memcpy(buf, bytes + remoteOffset, n);
    return IFACE_SUCCESS;
  }
  return IFACE_NOT_SUPPORTED;
}

} // namespace

ControllerContext *PointerFromCtlrHandle(unsigned short h) {
  return findRegistered([h](const ControllerContext &c) { return c.wCtlrHandle == h; });
}

void closeControllerObjects() {
  for (auto &ctx : oControllers) {
    IM_HANDLE object = ctx->dwInfoMgrObject;
    yska::imCloseObject(object);
    ctx->dwInfoMgrObject = 0;
  }
}

bool isHostArrayInterface(uint32_t t) {
  return t == INTERFACE_BMIC || t == INTERFACE_PCI || t == INTERFACE_I2O || t == INTERFACE_WEXA;
}
bool isFCMInterface(uint32_t t) { return t == INTERFACE_FCM; }
bool isBMICInterface(unsigned short h) { return interfaceOf(h) == INTERFACE_BMIC; }
bool isPCIInterface(unsigned short h) { return interfaceOf(h) == INTERFACE_PCI; }
bool isI2OInterface(unsigned short h) { return interfaceOf(h) == INTERFACE_I2O; }
bool isFCMInterface(unsigned short h) { return interfaceOf(h) == INTERFACE_FCM; }
bool isHostInterface(unsigned short h) { return interfaceOf(h) == INTERFACE_HOST; }
bool isWEXAInterface(unsigned short h) { return interfaceOf(h) == INTERFACE_WEXA; }
bool isWEXAFCInterface(unsigned short h) {
  return isWEXAInterface(h) && slotTypeOf(h) == SLOT_TYPE_BEHIND_FIBRE_HOST;
}
bool isWEXAScsiInterface(unsigned short h) {
  return isWEXAInterface(h) && slotTypeOf(h) == SLOT_TYPE_REMOTE_WEXA;
}
bool isHostArrayInterface(unsigned short h) {
  return PointerFromCtlrHandle(h) != nullptr && isHostArrayInterface(interfaceOf(h));
}

extern "C" {

ControllerContext *SetupContext(unsigned short hh, ControllerContext *ctx) {
  if (ctx == nullptr || ctx->wCtlrHandle != 0)
    return ctx;
  ctx->wHostHandle = hh;
  ctx->dwFcHostObject = 0;
  ctx->w28 = 0;
  ctx->w30 = 0;
  ctx->dw36 = 0;
  ctx->dw20 = 0xFFFFFFFFu;
  return ctx;
}

unsigned short RegisterCtlrContext(ControllerContext *ctx) {
  if (ctx == nullptr)
    return 0;
  ctx->wCtlrHandle = nextHandle++;
  auto copy = std::make_unique<ControllerContext>();
  copyInto(*copy, *ctx);
  oControllers.push_back(std::move(copy));
  return ctx->wCtlrHandle;
}

void UnRegisterCtlrContext(unsigned short h) {
  for (auto it = oControllers.begin(); it != oControllers.end(); ++it) {
    if ((*it)->wCtlrHandle == h) {
      releaseStep(**it);
      oControllers.erase(it);
      return;
    }
  }
}

uint32_t FindPciIdX(unsigned short, ControllerContext *ctx, unsigned char index,
                    uint32_t classCode, uint32_t subsystemId) {
  if (ctx == nullptr)
    return 0;
  if (g_infoManagerHostArrayClassHandle != 0 &&
      pciWalk(g_infoManagerHostArrayClassHandle, ctx, index, classCode, subsystemId)) {
    ctx->dwInterface = INTERFACE_PCI;
    return 1;
  }
  if (g_infoManagerFibreChannelClassHandle != 0 &&
      pciWalk(g_infoManagerFibreChannelClassHandle, ctx, index, classCode, subsystemId)) {
    ctx->dwInterface = INTERFACE_HOST;
    return 1;
  }
  return 0;
}

uint32_t FindCtlrContextByObject(uint32_t slotType, uint32_t object, ControllerContext *ctx) {
  ControllerContext *known = findRegistered([&](const ControllerContext &c) {
    return c.dwSlotType == slotType && c.dwInfoMgrObject == object;
  });
  if (known == nullptr || ctx == nullptr)
    return 0;
  assign(*ctx, *known);
  return 1;
}

uint32_t FindCtlrContextByOwner(uint32_t slotType, uint32_t owner, ControllerContext *ctx) {
  ControllerContext *known = findRegistered(
      [&](const ControllerContext &c) { return c.dwSlotType == slotType && c.dwOwner == owner; });
  if (known == nullptr || ctx == nullptr)
    return 0;
  assign(*ctx, *known);
  return 1;
}

uint32_t MakeHost(unsigned short, unsigned short h) {
  ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr)
    return IFACE_NOT_SUPPORTED;
  ctx->dwValid = 1;
  ctx->dwFibreHost = 0;
  ctx->dwFcHostObject = 0;
  IM_FIBRE_DEVICE_INFO fibre = {};
  uint32_t length = sizeof fibre;
  if (yska::imGetObjectInfo(ctx->dwInfoMgrObject, IM_INFO_FIBRE_DEVICE, &fibre, &length) ==
      IM_STATUS_SUCCESS) {
    std::memcpy(ctx->area.fcHost.bNodeName, fibre.bNodeName, 8);
    std::memcpy(ctx->area.fcHost.bPortName, fibre.bPortName, 8);
    IM_FIBRE_DEVICE_INFO again = {};
    length = sizeof again;
    ctx->dwALPA = yska::imGetObjectInfo(ctx->dwInfoMgrObject, IM_INFO_FIBRE_DEVICE, &again,
                                        &length) == IM_STATUS_SUCCESS
                      ? addressFrom(again)
                      : 0xFFFFFFFFu;
    ctx->dwFibreHost = 1;
  } else {
    ctx->dwInterface = INTERFACE_WEXA;
  }
  return 1;
}

uint32_t GetTarget(unsigned short, unsigned short h, ControllerContext *ctx, unsigned char index) {
  const ControllerContext *host = PointerFromCtlrHandle(h);
  if (host == nullptr || ctx == nullptr)
    return 0;
  IM_HANDLE child = 0;
  if (yska::imEnumObject(host->dwInfoMgrObject, IM_RELATION_TARGETS, index, &child) !=
      IM_STATUS_SUCCESS)
    return 0;
  bool found = host->dwFibreHost != 0 ? fibreTarget(*host, h, ctx, child)
                                      : remoteTarget(ctx, child);
  if (!found)
    yska::imCloseObject(child);
  return found ? 1 : 0;
}

uint32_t DeviceSlot(unsigned short h) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  return ctx == nullptr ? 255 : ctx->wSlot;
}

uint32_t DeviceInterface(unsigned short h) { return interfaceOf(h); }
uint32_t DeviceBus(unsigned short h) { return slotTypeOf(h); }

uint32_t DeviceALPA(unsigned short h) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  return ctx == nullptr ? 0xFFFFFFFFu : ctx->dwALPA;
}

uint32_t SubsystemID(unsigned short h) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr)
    return IFACE_NOT_SUPPORTED; // an unknown handle, as the other places that need one answer
  bool local = ctx->dwSlotType == SLOT_TYPE_LOCAL_OTHER || ctx->dwSlotType == SLOT_TYPE_LOCAL_PCI;
  return local ? ctx->area.local.dwSubsystemId : 0;
}

uint32_t isActive(unsigned short h) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr)
    return 0;
  IM_PRESENCE_INFO presence = {};
  uint32_t length = sizeof presence;
  return yska::imGetObjectInfo(ctx->dwInfoMgrObject, IM_INFO_PRESENCE, &presence, &length) ==
                     IM_STATUS_SUCCESS &&
                 presence.bPresence == 0
             ? 1
             : 0;
}

IFACERESULT VendorId(unsigned short h, void *buf) {
  return copyIdentity(h, buf, 8, offsetof(ControllerContext, area.fcArray.bVendorId),
                      offsetof(ControllerContext, area.remote.bVendorId));
}

IFACERESULT ProductId(unsigned short h, void *buf) {
  return copyIdentity(h, buf, 16, offsetof(ControllerContext, area.fcArray.bProductId),
                      offsetof(ControllerContext, area.remote.bProductId));
}

IFACERESULT ProductRevisionLevel(unsigned short h, void *buf) {
  return copyIdentity(h, buf, 4, offsetof(ControllerContext, area.fcArray.bRevision), 0);
}

} // extern "C"
