// Host context: loading the information manager and binding its entry points (info_manager.h), its
// class objects, unregistration and the two rescans.
#include "handle_cache.h"
#include "controller_context.h"
#include "info_manager.h"
#include "lcalltbl.h"

#include <dlfcn.h>

namespace yska {
namespace {

// The information manager's file per host operating system; this build runs on Linux.
const char *const HardwareDLLNameArray[] = {"zrvimw95.dll", "datavane.dll", "libzrvimgr.so"};
int findHostOperatingSystem() { return 2; }

void *LoadLibrary(const char *name) { return dlopen(name, RTLD_LAZY); }
void *GetProcAddress(void *handle, const char *name) { return dlsym(handle, name); }
bool FreeLibrary(void *handle) { return dlclose(handle) == 0; }

void clearEntryPoints() {
  g_pfInfoManagerOpenObject = nullptr;
  g_pfInfoManagerCloseObject = nullptr;
  g_pfInfoManagerEnumObject = nullptr;
  g_pfInfoManagerGetObjectInfo = nullptr;
  g_pfInfoManagerSetObjectInfo = nullptr;
  g_pfInfoManagerControlObject = nullptr;
  g_pfInfoManagerInitStatus = nullptr;
}

template <typename Fn> bool bind(const char *name, Fn &pointer) {
  pointer = reinterpret_cast<Fn>(GetProcAddress(hInfoManagerDLL, name));
  return pointer != nullptr;
}

bool LoadInfoMgr() {
  hInfoManagerDLL = LoadLibrary(HardwareDLLNameArray[findHostOperatingSystem()]);
  if (hInfoManagerDLL == nullptr)
    return false;
  return bind("InfoMgrOpenObject", g_pfInfoManagerOpenObject) &&
         bind("InfoMgrCloseObject", g_pfInfoManagerCloseObject) &&
         bind("InfoMgrEnumObject", g_pfInfoManagerEnumObject) &&
         bind("InfoMgrGetObjectInfo", g_pfInfoManagerGetObjectInfo) &&
         bind("InfoMgrSetObjectInfo", g_pfInfoManagerSetObjectInfo) &&
         bind("InfoMgrControlObject", g_pfInfoManagerControlObject) &&
         bind("InfoMgrInitStatus", g_pfInfoManagerInitStatus);
}

// Opens one class into handle, closing what the handle held first.
IM_STATUS InfoManagerOpen(uint32_t classId, IM_HANDLE &handle) {
  imCloseObject(handle);
  return imOpenObject(classId, &handle);
}

// Tries the long class id first, then the short one.
IM_STATUS openClass(uint32_t longId, uint32_t shortId, IM_HANDLE &handle) {
  IM_STATUS status = InfoManagerOpen(longId, handle);
  if (status == IM_STATUS_SUCCESS)
    return status;
  handle = 0; // a failed open hands out nothing
  status = InfoManagerOpen(shortId, handle);
  if (status != IM_STATUS_SUCCESS)
    handle = 0;
  return status;
}

IM_STATUS OpenArrayClass() {
  return openClass(IM_CLASS_HOST_ARRAY, IM_CLASS_HOST_ARRAY_SHORT,
                   g_infoManagerHostArrayClassHandle);
}

IM_STATUS OpenFibreClass() {
  return openClass(IM_CLASS_FIBRE_CHANNEL, IM_CLASS_FIBRE_CHANNEL_SHORT,
                   g_infoManagerFibreChannelClassHandle);
}

} // namespace
} // namespace yska

using namespace yska;

extern "C" {

unsigned short RegisterHostContext(HostContextRecord *record) {
  // A registration while the information manager is loaded keeps it loaded (one load, one
  // unload) and only opens the class objects again.
  if (!g_isInfoManagerLoaded) {
    g_isInfoManagerLoaded = LoadInfoMgr();
    if (!g_isInfoManagerLoaded && hInfoManagerDLL != nullptr) {
      // A file without every entry point is not kept loaded: nothing may call into it.
      FreeLibrary(hInfoManagerDLL);
      hInfoManagerDLL = nullptr;
      clearEntryPoints();
    }
  }
  unsigned short registered = 0;
  if (g_isInfoManagerLoaded && g_pfInfoManagerInitStatus() == IM_STATUS_SUCCESS) {
    FlushInfoManagerHandleCache();
    IM_STATUS array = OpenArrayClass();
    IM_STATUS fibre = OpenFibreClass();
    if (InfoManagerOpen(IM_CLASS_SYSTEM, g_infoManagerSystemClassHandle) != IM_STATUS_SUCCESS)
      g_infoManagerSystemClassHandle = 0;
    registered = (array == IM_STATUS_SUCCESS || fibre == IM_STATUS_SUCCESS) ? 1 : 0;
  }
  if (record != nullptr)
    record->wHostHandle = registered;
  return registered;
}

void UnRegisterHostContext(unsigned short) {
  if (!g_isInfoManagerLoaded)
    return;
  // Children before parents: the cached device handles, the controllers, then the classes.
  FlushInfoManagerHandleCache();
  closeControllerObjects();
  imCloseObject(g_infoManagerHostArrayClassHandle);
  imCloseObject(g_infoManagerFibreChannelClassHandle);
  imCloseObject(g_infoManagerSystemClassHandle);
  FreeLibrary(hInfoManagerDLL);
  hInfoManagerDLL = nullptr;
  clearEntryPoints();
  g_isInfoManagerLoaded = false;
}

IFACERESULT RescanSCSIBus(unsigned short h) {
  ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr)
    return IFACE_NOT_SUPPORTED;
  OpenArrayClass();
  OpenFibreClass();
  FlushInfoManagerHandleCache();
  unsigned char buffer[10] = {};
  uint32_t length = sizeof buffer;
  imSetObjectInfo(ctx->dwInfoMgrObject, IM_SET_RESCAN_OR_REGISTER, buffer, &length);
  return IFACE_SUCCESS;
}

uint32_t RescanSystem(void) {
  FlushInfoManagerHandleCache();
  IM_STATUS array = OpenArrayClass();
  IM_STATUS fibre = OpenFibreClass();
  return (array == IM_STATUS_SUCCESS && fibre == IM_STATUS_SUCCESS) ? 1 : 0;
}

} // extern "C"
