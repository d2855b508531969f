// libzrvimgr.so: the information manager stand-in.
//
// It keeps an object tree of class roots, controllers, their logical drives, physical devices and
// the targets behind them, and turns each call on an object into a request of the plug-in that
// owns the object (IM_service_request). Plug-ins are loaded by file name from the plug-in
// directory: ZRV_IMGR_PLUGIN_DIR when set, else the directory this library was loaded from.
//
// Each handle is an object of its own; enumerating the same child twice gives two handles. Every
// call runs under one lock, since the plug-ins' tables are process-wide and unguarded.
//
// Enumerations are walked once and kept: the controllers of a class until the hardware changes
// (the simulated server's hardware generation moves), the children of an object also until the
// next enumeration from index 0; a controller's host-device record, too, until the hardware
// changes. So a discovery costs requests in proportion to what it finds.
#include "infomgr.h"

#include "host_path.h"
#include "array_commands.h"
#include "im_plugin.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define IMGR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Plug-in files per class, in the order their controllers are enumerated.
const char *const kArrayPlugins[] = {"libzrvwexaimgr.so", "libzrvarrimgr.so"};
const char *const kFibrePlugins[] = {"libfibreimgr.so", "libzrvqlsdmimgr.so"};

// Longest transfer one SCSI request may carry (the plug-ins' big pass-through handles it).
constexpr uint32_t kMaxScsiTransfer = 16u << 20;
constexpr uint32_t kMaxChildren = 256;

struct Plugin {
  std::string name;
  void *handle = nullptr;
  PFN_IM_service_request serve = nullptr;
};

enum class Kind { ArrayClass, FibreClass, SystemClass, Controller, LogicalDrive, PhysicalDevice,
                  Target };

struct Object {
  Kind kind;
  Plugin *plugin = nullptr;
  IM_DEVICEPATH path{};
  // A host adapter of the fibre class, or a target behind one: its targets come from the fibre
  // plug-ins' remote-controller enumeration (request 2).
  bool fibre = false;
  // A physical device of a local controller keeps the address its walk reported, valid while the
  // hardware generation it was found in holds.
  bool walkedAddress = false;
  IMP_SCSI_ADDR_INFO address{};
  uint64_t generation = 0;
};

std::mutex g_mutex;
std::map<IM_HANDLE, std::shared_ptr<Object>> g_objects;
IM_HANDLE g_nextHandle = 1;
std::vector<std::unique_ptr<Plugin>> g_plugins; // loaded once, kept for the process

std::string pluginDirectory() {
  if (const char *dir = std::getenv("ZRV_IMGR_PLUGIN_DIR"); dir && *dir) return dir;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&pluginDirectory), &info) && info.dli_fname) {
    std::string self = info.dli_fname;
    size_t slash = self.rfind('/');
    if (slash != std::string::npos) return self.substr(0, slash);
  }
  return ".";
}

Plugin *loadPlugin(const char *name) {
  for (auto &p : g_plugins)
    if (p->name == name) return p->serve ? p.get() : nullptr;
  auto p = std::make_unique<Plugin>();
  p->name = name;
  std::string path = pluginDirectory() + "/" + name;
  p->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (p->handle)
    p->serve = reinterpret_cast<PFN_IM_service_request>(dlsym(p->handle, "IM_service_request"));
  Plugin *result = p->serve ? p.get() : nullptr;
  g_plugins.push_back(std::move(p));
  return result;
}

template <size_t N> std::vector<Plugin *> plugins(const char *const (&names)[N]) {
  std::vector<Plugin *> list;
  for (const char *n : names)
    if (Plugin *p = loadPlugin(n)) list.push_back(p);
  return list;
}

IM_HANDLE addObject(std::shared_ptr<Object> object) {
  IM_HANDLE h = g_nextHandle++;
  if (g_nextHandle == 0) g_nextHandle = 1;
  g_objects[h] = std::move(object);
  return h;
}

std::shared_ptr<Object> find(IM_HANDLE h) {
  auto it = g_objects.find(h);
  return it == g_objects.end() ? nullptr : it->second;
}

// One plug-in request about an object.
IM_STATUS request(const Object &o, uint16_t code, void *buffer, uint32_t length) {
  IM_REQUEST r{};
  r.stDevPath = o.path;
  r.stCmdBuf.wCommand = code;
  r.stCmdBuf.pBuffer = buffer;
  r.stCmdBuf.dwBufferLength = length;
  return static_cast<IM_STATUS>(o.plugin->serve(&r));
}

template <class Record> bool isEmpty(const Record &r) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&r);
  return std::all_of(p, p + sizeof r, [](uint8_t b) { return b == 0; });
}

// The simulated server's hardware generation (a counter zrvsim raises whenever its hardware may
// have changed), read from a shared mapping of its file under the host root; 0 without one (zrvsim
// raises it as it starts, so a running simulator never shows 0). Each host root's counter starts
// afresh, so the value carries which root it was read under (its series, in the top 16 bits): a
// walk kept from the server of an earlier root never passes for one of the current root's.
uint64_t hardwareGeneration() {
  static std::string mappedPath;
  static const uint64_t *counter = nullptr;
  static uint64_t series = 0;
  std::string path = zrv::hostPath("/run/zrvsim/generation");
  if (counter == nullptr || path != mappedPath) {
    if (counter != nullptr) munmap(const_cast<uint64_t *>(counter), sizeof *counter);
    counter = nullptr;
    if (path != mappedPath) ++series;
    mappedPath = path;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size >= static_cast<off_t>(sizeof *counter)) {
      void *map = mmap(nullptr, sizeof *counter, PROT_READ, MAP_SHARED, fd, 0);
      if (map != MAP_FAILED) counter = static_cast<const uint64_t *>(map);
    }
    if (fd >= 0) close(fd);
  }
  const uint64_t value = counter ? __atomic_load_n(counter, __ATOMIC_ACQUIRE) : 0;
  return value == 0 ? 0 : (series << 48) | (value & ((uint64_t{1} << 48) - 1));
}

// A list of children as one walk found it: the objects in order, then how the walk ended
// (IM_STATUS_NO_MORE_OBJECTS, or the error a plug-in answered at the next index).
struct ChildList {
  uint64_t generation = 0;
  std::vector<Object> objects;
  IM_STATUS end = IM_STATUS_NO_MORE_OBJECTS;
};

// Kept walks: controllers per class, children per parent and relation. A list holds until the
// hardware generation moves; a child list is also walked again when index 0 is asked for, since
// a configuration change made through a controller does not move the generation.
std::map<Kind, ChildList> g_controllerLists;
std::map<std::string, ChildList> g_childLists;

std::string objectKey(const Object &o) {
  std::string key(reinterpret_cast<const char *>(&o.plugin), sizeof o.plugin);
  key.append(reinterpret_cast<const char *>(&o.path), sizeof o.path);
  return key;
}

std::string childListKey(const Object &parent, uint32_t relation) {
  std::string key = objectKey(parent);
  key.append(reinterpret_cast<const char *>(&relation), sizeof relation);
  return key;
}

// A controller's host-device record (its PCI identity and slot) as its plug-in last answered it,
// kept while the hardware generation it was read in holds: a discovery asks it once per table row
// it scans, and only a hardware change can change it.
struct KeptRecord {
  uint64_t generation = 0;
  std::vector<uint8_t> bytes;
};
std::map<std::string, KeptRecord> g_hostDeviceRecords;

// The controllers of a class: request 1 over the adapter slots of each plug-in.
ChildList walkControllers(Kind classKind) {
  ChildList list;
  std::vector<Plugin *> owners =
      classKind == Kind::ArrayClass ? plugins(kArrayPlugins) : plugins(kFibrePlugins);
  for (Plugin *p : owners) {
    for (uint16_t slot = 0; slot < IMP_ADAPTER_SLOTS; ++slot) {
      Object o{Kind::Controller, p, {}};
      o.fibre = classKind == Kind::FibreClass;
      o.path.wHostCtlrIndex = slot;
      o.path.dwParentType = IMP_PARENT_HOST_CTLR;
      IM_HC_DETAILS d{};
      // An empty slot answers a zeroed record; later slots may still hold controllers.
      if (request(o, IMR_HC_DETAILS, &d, sizeof d) != IM_STATUS_SUCCESS || isEmpty(d)) continue;
      o.path.wSlot = d.wSlotNumber;
      o.path.wFunctionNumber = d.wFunctionNumber;
      o.path.wNodeNumber = d.wNSCNodeNumber;
      o.path.wHostAdapterObjectId = d.wAdapterObjectId;
      list.objects.push_back(o);
    }
  }
  return list;
}

// Without a generation to watch (no simulator), the controllers are walked again from index 0.
const ChildList &controllers(Kind classKind, uint32_t index) {
  uint64_t generation = hardwareGeneration();
  auto it = g_controllerLists.find(classKind);
  if (it == g_controllerLists.end() || it->second.generation != generation ||
      (generation == 0 && index == 0)) {
    ChildList list = walkControllers(classKind);
    list.generation = generation;
    it = g_controllerLists.insert_or_assign(classKind, std::move(list)).first;
  }
  return it->second;
}

// One plug-in enumeration from index 0 until a zeroed reply or an error; `fill` turns each reply
// into the child's object.
template <class Record, class Fill>
void walk(const Object &parent, Kind kind, uint16_t code, uint32_t IM_DEVICEPATH::*selector,
          ChildList &list, Fill fill) {
  Object o = parent;
  o.kind = kind;
  for (uint32_t i = 0; i < kMaxChildren; ++i) {
    o.path.*selector = i;
    Record record{};
    IM_STATUS s = request(o, code, &record, sizeof record);
    if (s != IM_STATUS_SUCCESS) {
      list.end = s;
      return;
    }
    if (isEmpty(record)) return;
    Object child = o;
    fill(child, record);
    list.objects.push_back(child);
  }
}

ChildList walkChildren(const Object &parent, uint32_t relation) {
  ChildList list;
  switch (relation) {
  case IM_RELATION_LOGICAL_DRIVES:
    walk<IM_LOG_DRV_DETAILS>(parent, Kind::LogicalDrive, IMR_LOG_DRV_DETAILS,
                             &IM_DEVICEPATH::dwLogDrvIndex, list,
                             [](Object &out, const IM_LOG_DRV_DETAILS &d) {
                               out.path.dwLogicalVolumeNumber = d.dwLogicalVolumeNumber;
                               std::memcpy(out.path.abLogicalVolLUNAddr, d.abLogicalVolLUNAddr, 8);
                             });
    break;
  case IM_RELATION_PHYSICAL_DEVICES:
    walk<IM_PHY_DRV_DETAILS>(parent, Kind::PhysicalDevice, IMR_PHY_DRV_DETAILS,
                             &IM_DEVICEPATH::dwPhyDrvIndex, list,
                             [](Object &out, const IM_PHY_DRV_DETAILS &d) {
                               std::memcpy(out.path.abPDSerialNumber, d.abPDSerialNumber,
                                           sizeof d.abPDSerialNumber);
                               out.path.bBusNumber = d.stScsiAddrInfo.bBusNumber;
                               out.path.bScsiId = d.stScsiAddrInfo.bTargetId;
                               out.path.bLun = d.stScsiAddrInfo.bLun;
                               out.address = d.stScsiAddrInfo;
                               out.walkedAddress = out.path.dwParentType == IMP_PARENT_HOST_CTLR;
                             });
    break;
  case IM_RELATION_TARGETS:
  case IM_RELATION_CONTROLLER_CHILDREN:
    if (parent.fibre) {
      // The array controllers behind a fibre host adapter, by remote-controller index; the path
      // carries each one's world-wide name, object id, serial number and LUN address.
      walk<IM_RC_DETAILS>(parent, Kind::Target, IMR_RC_DETAILS, &IM_DEVICEPATH::dwRemoteCtlrIndex,
                          list, [](Object &out, const IM_RC_DETAILS &d) {
                            std::memcpy(out.path.abWorldWideName, d.abWorldWideName, 8);
                            out.path.wRemoteAdapterObjectId = d.wDeviceObjectId;
                            std::memcpy(out.path.abControllerSerialNumber,
                                        d.abControllerSerialNumber, 32);
                            std::memcpy(out.path.abControllerLUNAddr, d.abControllerLUNAddr, 8);
                            out.path.dwParentType = IMP_PARENT_REMOTE_CTLR;
                          });
      break;
    }
    if (relation != IM_RELATION_TARGETS) break; // array controllers have no 0x8001 children
    walk<IM_RD_DETAILS>(parent, Kind::Target, IMR_RD_DETAILS, &IM_DEVICEPATH::dwRemoteDeviceIndex,
                        list, [](Object &out, const IM_RD_DETAILS &d) {
                          std::memcpy(out.path.abControllerSerialNumber,
                                      d.abControllerSerialNumber, 32);
                          std::memcpy(out.path.abControllerLUNAddr, d.abControllerLUNAddr, 8);
                          out.path.dwParentType = IMP_PARENT_REMOTE_CTLR;
                        });
    break;
  default:
    break;
  }
  return list;
}

// The index-th child of a controller under a relation. The enumeration is walked once (again at
// index 0 or after a hardware change); the index-th object of that walk answers, or the way the
// walk ended.
IM_STATUS child(const Object &parent, uint32_t relation, uint32_t index, Object &out) {
  if (index >= kMaxChildren) return IM_STATUS_NO_MORE_OBJECTS;
  uint64_t generation = hardwareGeneration();
  std::string key = childListKey(parent, relation);
  auto it = g_childLists.find(key);
  if (index == 0 || it == g_childLists.end() || it->second.generation != generation) {
    ChildList list = walkChildren(parent, relation);
    list.generation = generation;
    for (Object &o : list.objects) o.generation = generation;
    it = g_childLists.insert_or_assign(key, std::move(list)).first;
  }
  const ChildList &list = it->second;
  if (index >= list.objects.size()) return list.end;
  out = list.objects[index];
  return IM_STATUS_SUCCESS;
}

// Which plug-in request answers an information type on an object kind; 0 when none does.
uint16_t infoRequest(Kind kind, uint32_t type) {
  struct Row {
    Kind kind;
    uint32_t type;
    uint16_t code;
  };
  static const Row kRows[] = {
      {Kind::Controller, IM_INFO_HOST_DEVICE, IMR_HOST_DEVICE_INFO},
      {Kind::Controller, IM_INFO_FIBRE_DEVICE, IMR_FIBRE_INFO_HOST},
      {Kind::Controller, IM_INFO_PRESENCE, IMR_PRESENCE},
      {Kind::Target, IM_INFO_FIBRE_DEVICE, IMR_FIBRE_INFO_REMOTE},
      {Kind::Target, IM_INFO_PRESENCE, IMR_PRESENCE},
      {Kind::Target, IM_INFO_REMOTE_DEVICE, IMR_REMOTE_DEVICE_INFO},
      {Kind::PhysicalDevice, IM_INFO_SCSI_ADDR, IMR_PHY_DRV_SCSI_ADDR},
      {Kind::PhysicalDevice, IM_INFO_PRESENCE, IMR_PRESENCE},
      {Kind::LogicalDrive, IM_INFO_SCSI_ADDR, IMR_LOG_DRV_SCSI_ADDR},
      {Kind::LogicalDrive, IM_INFO_PRESENCE, IMR_PRESENCE},
      {Kind::LogicalDrive, IM_INFO_DRIVE_DETAILS, IMR_DRIVE_DETAILS},
  };
  for (const Row &r : kRows)
    if (r.kind == kind && r.type == type) return r.code;
  return 0;
}

bool isClass(Kind k) {
  return k == Kind::ArrayClass || k == Kind::FibreClass || k == Kind::SystemClass;
}

// Pass-through records of one control request.
struct PassThrough {
  IM_PASSTHRU_BUF buf{};
  IM_SCSI_RETURN_DATA ret{};
  IM_ADDL_DATA addl{};
  uint8_t cdb[16] = {};
  PassThrough() {
    buf.pCDB = cdb;
    buf.pIoBuffer = &ret;
    buf.bIoBufferSize = sizeof ret;
    buf.pAddlIoBuffer = &addl;
    buf.bAddlIoBufferSize = sizeof addl;
    ret.wSenseInfoLength = INFOMGR_RESULT_SIZE;
  }
  void copySense(void *result, uint32_t resultSize) const {
    if (!result) return;
    size_t n = std::min<size_t>({resultSize, ret.wSenseInfoLength, sizeof ret.abSenseInfo});
    std::memset(result, 0, std::min<size_t>(resultSize, INFOMGR_RESULT_SIZE));
    std::memcpy(result, ret.abSenseInfo, n);
  }
};

IM_STATUS controlBmic(const Object &o, uint32_t direction, INFOMGR_BMIC_REQUEST &rq) {
  if (o.kind != Kind::Controller && o.kind != Kind::Target) return IM_STATUS_INVALID_PARAMETER;
  if (rq.dwIOBufferSize > 0xFFFF || (rq.dwIOBufferSize && !rq.pIOBuffer))
    return IM_STATUS_INVALID_PARAMETER;
  PassThrough pt;
  pt.cdb[0] = direction == IM_DIRECTION_OUT ? ACMD_BLOCK_WRITE : ACMD_BLOCK_READ;
  pt.cdb[1] = rq.bLUN;
  pt.cdb[2] = uint8_t(rq.dwDetails >> 24);
  pt.cdb[3] = uint8_t(rq.dwDetails >> 16);
  pt.cdb[4] = uint8_t(rq.dwDetails >> 8);
  pt.cdb[5] = uint8_t(rq.dwDetails);
  pt.cdb[6] = rq.bCommand;
  pt.buf.bCdbSize = 10;
  pt.ret.pBuf = rq.pIOBuffer;
  pt.ret.dwBufferLength = rq.dwIOBufferSize;
  pt.addl.bReadWriteFlag = uint8_t(direction);
  pt.addl.dwTimeout = rq.dwTimeoutInSec;
  uint16_t code = o.kind == Kind::Target ? IMR_PASSTHRU_REMOTE_CTLR_CMD : IMR_PASSTHRU_HOST_CTLR_CMD;
  IM_STATUS s = request(o, code, &pt.buf, sizeof pt.buf);
  if (s != IM_STATUS_SUCCESS) return s;
  rq.bDeviceStatus = pt.ret.bDeviceStatus;
  rq.wCommandStatus = pt.ret.wCommandStatus;
  pt.copySense(rq.pBMICResult, rq.dwBMICResultSize);
  return IM_STATUS_SUCCESS;
}

IM_STATUS controlScsi(const Object &o, uint32_t direction, INFOMGR_SCSI_REQUEST &rq) {
  if (!rq.pCDB || rq.bCDBSize == 0 || rq.bCDBSize > 16) return IM_STATUS_INVALID_PARAMETER;
  if (rq.dwIOBufferSize > kMaxScsiTransfer || (rq.dwIOBufferSize && !rq.pIOBuffer))
    return IM_STATUS_INVALID_PARAMETER;
  uint16_t code;
  switch (o.kind) {
  case Kind::Controller:
    code = IMR_PASSTHRU_HOST_CTLR_SCSI;
    break;
  case Kind::Target:
    code = IMR_PASSTHRU_CTLR_SCSI;
    break;
  case Kind::PhysicalDevice:
    code = IMR_PASSTHRU_PHY_DRV_SCSI;
    break;
  case Kind::LogicalDrive:
    code = IMR_PASSTHRU_LOG_DRV_SCSI;
    break;
  default:
    return IM_STATUS_INVALID_PARAMETER;
  }
  PassThrough pt;
  std::memcpy(pt.cdb, rq.pCDB, rq.bCDBSize);
  pt.buf.bCdbSize = rq.bCDBSize;
  pt.ret.pBuf = rq.pIOBuffer;
  pt.ret.dwBufferLength = rq.dwIOBufferSize;
  pt.addl.bReadWriteFlag = rq.dwIOBufferSize ? uint8_t(direction) : 0;
  pt.addl.dwTimeout = rq.dwTimeoutInSec;
  IM_STATUS s = request(o, code, &pt.buf, sizeof pt.buf);
  if (s != IM_STATUS_SUCCESS) return s;
  rq.bDeviceStatus = pt.ret.bDeviceStatus;
  rq.wCommandStatus = pt.ret.wCommandStatus;
  pt.copySense(rq.pSCSIResult, rq.dwSCSIResultSize);
  return IM_STATUS_SUCCESS;
}

} // namespace

IMGR_EXPORT IM_STATUS InfoMgrInitStatus(void) { return IM_STATUS_SUCCESS; }

IMGR_EXPORT IM_STATUS InfoMgrOpenObject(uint32_t, uint32_t classId, IM_HANDLE *handle, uint32_t,
                                        uint32_t) {
  if (!handle) return IM_STATUS_INVALID_PARAMETER;
  Kind kind;
  switch (classId) {
  case IM_CLASS_HOST_ARRAY:
  case IM_CLASS_HOST_ARRAY_SHORT:
    kind = Kind::ArrayClass;
    break;
  case IM_CLASS_FIBRE_CHANNEL:
  case IM_CLASS_FIBRE_CHANNEL_SHORT:
    kind = Kind::FibreClass;
    break;
  case IM_CLASS_SYSTEM:
    kind = Kind::SystemClass;
    break;
  default:
    return IM_STATUS_INVALID_PARAMETER;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  // The class's plug-ins are loaded as it is opened, so that its first enumeration only asks them.
  if (kind == Kind::ArrayClass) plugins(kArrayPlugins);
  if (kind == Kind::FibreClass) plugins(kFibrePlugins);
  *handle = addObject(std::make_shared<Object>(Object{kind, nullptr, {}}));
  return IM_STATUS_SUCCESS;
}

IMGR_EXPORT IM_STATUS InfoMgrCloseObject(IM_HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_objects.erase(handle) ? IM_STATUS_SUCCESS : IM_STATUS_INVALID_HANDLE;
}

IMGR_EXPORT IM_STATUS InfoMgrEnumObject(IM_HANDLE parent, uint32_t relation, uint32_t index,
                                        IM_HANDLE *childHandle, uint32_t, uint32_t) {
  if (!childHandle) return IM_STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto p = find(parent);
  if (!p) return IM_STATUS_INVALID_HANDLE;
  Object out;
  if (isClass(p->kind)) {
    if (relation != IM_RELATION_CONTROLLERS || p->kind == Kind::SystemClass)
      return IM_STATUS_NO_MORE_OBJECTS;
    const ChildList &list = controllers(p->kind, index);
    if (index >= list.objects.size()) return IM_STATUS_NO_MORE_OBJECTS;
    out = list.objects[index];
  } else if (p->kind == Kind::Controller || p->kind == Kind::Target) {
    IM_STATUS s = child(*p, relation, index, out);
    if (s != IM_STATUS_SUCCESS) return s;
  } else {
    return IM_STATUS_NO_MORE_OBJECTS;
  }
  *childHandle = addObject(std::make_shared<Object>(out));
  return IM_STATUS_SUCCESS;
}

IMGR_EXPORT IM_STATUS InfoMgrGetObjectInfo(IM_HANDLE handle, uint32_t infoType, uint32_t,
                                           void *buffer, uint32_t *length) {
  if (!buffer || !length) return IM_STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto o = find(handle);
  if (!o) return IM_STATUS_INVALID_HANDLE;
  if (isClass(o->kind)) return IM_STATUS_UNSUPPORTED;
  uint16_t code = infoRequest(o->kind, infoType);
  if (code == 0) return IM_STATUS_UNSUPPORTED;
  // The address of a physical device is what its walk reported, as long as the simulated
  // hardware has not changed since (the plug-in would identify the same drive again).
  if (code == IMR_PHY_DRV_SCSI_ADDR && o->walkedAddress && *length == sizeof o->address &&
      o->generation != 0 && o->generation == hardwareGeneration()) {
    std::memcpy(buffer, &o->address, sizeof o->address);
    return IM_STATUS_SUCCESS;
  }
  if (code == IMR_HOST_DEVICE_INFO) {
    uint64_t generation = hardwareGeneration();
    std::string key = objectKey(*o);
    auto kept = g_hostDeviceRecords.find(key);
    if (generation != 0 && kept != g_hostDeviceRecords.end() && kept->second.generation == generation &&
        kept->second.bytes.size() == *length) {
      std::memcpy(buffer, kept->second.bytes.data(), *length);
      return IM_STATUS_SUCCESS;
    }
    IM_STATUS s = request(*o, code, buffer, *length);
    if (s == IM_STATUS_SUCCESS && generation != 0) {
      const auto *bytes = static_cast<const uint8_t *>(buffer);
      g_hostDeviceRecords[key] = KeptRecord{generation, std::vector<uint8_t>(bytes, bytes + *length)};
    } else {
      g_hostDeviceRecords.erase(key);
    }
    return s;
  }
  return request(*o, code, buffer, *length);
}

IMGR_EXPORT IM_STATUS InfoMgrSetObjectInfo(IM_HANDLE handle, uint32_t infoType, uint32_t,
                                           void *buffer, uint32_t *length) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto o = find(handle);
  if (!o) return IM_STATUS_INVALID_HANDLE;
  IM_REGNEWDISK scratch{};
  switch (infoType) {
  case IM_SET_RESCAN_OR_REGISTER:
    if (o->kind == Kind::Controller || o->kind == Kind::Target) {
      // Rescan: register the controller's new logical drives (data type 0).
      (void)buffer;
      (void)length;
      return request(*o, IMR_REGISTER_NEW_DISKS, &scratch, sizeof scratch);
    }
    if (o->kind == Kind::LogicalDrive) return request(*o, IMR_REGISTER_DISK, &scratch, sizeof scratch);
    return IM_STATUS_UNSUPPORTED;
  case IM_SET_DEREGISTER:
    if (o->kind == Kind::LogicalDrive) return request(*o, IMR_DEREGISTER_DISK, &scratch, 1);
    return IM_STATUS_UNSUPPORTED;
  default:
    return IM_STATUS_INVALID_PARAMETER;
  }
}

IMGR_EXPORT IM_STATUS InfoMgrControlObject(IM_HANDLE handle, uint32_t control, uint32_t direction,
                                           void *requestRecord, uint32_t *size, uint32_t,
                                           uint32_t) {
  if (!requestRecord || !size) return IM_STATUS_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto o = find(handle);
  if (!o) return IM_STATUS_INVALID_HANDLE;
  if (isClass(o->kind)) return IM_STATUS_UNSUPPORTED;
  switch (control) {
  case IM_CONTROL_BMIC: {
    if (*size != INFOMGR_BMIC_REQUEST_SIZE && *size != INFOMGR_BMIC_REQUEST_SIZE_SHORT)
      return IM_STATUS_INVALID_PARAMETER;
    return controlBmic(*o, direction, *static_cast<INFOMGR_BMIC_REQUEST *>(requestRecord));
  }
  case IM_CONTROL_SCSI:
    if (*size != INFOMGR_SCSI_REQUEST_SIZE) return IM_STATUS_INVALID_PARAMETER;
    return controlScsi(*o, direction, *static_cast<INFOMGR_SCSI_REQUEST *>(requestRecord));
  default:
    return IM_STATUS_INVALID_PARAMETER;
  }
}
