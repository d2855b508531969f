// The binding of the information manager (see info_manager.h): the entry points host_context.cpp
// binds when it loads the library, and the guarded calls through them.
#include "info_manager.h"

// Holds the shared state of the binding and forwards calls through it. RegisterHostContext fills
// the pointers on load, and UnRegisterHostContext nulls them after unloading. Each wrapper tests
// its own pointer, not the loaded flag, then passes the manager's status back unchanged.
void *hInfoManagerDLL = nullptr;
// True only once all seven entry points are bound; RegisterHostContext relies on this to call
// g_pfInfoManagerInitStatus without a null test.
bool g_isInfoManagerLoaded = false;
PFN_InfoMgrOpenObject g_pfInfoManagerOpenObject = nullptr;
PFN_InfoMgrCloseObject g_pfInfoManagerCloseObject = nullptr;
PFN_InfoMgrEnumObject g_pfInfoManagerEnumObject = nullptr;
PFN_InfoMgrGetObjectInfo g_pfInfoManagerGetObjectInfo = nullptr;
PFN_InfoMgrSetObjectInfo g_pfInfoManagerSetObjectInfo = nullptr;
PFN_InfoMgrControlObject g_pfInfoManagerControlObject = nullptr;
PFN_InfoMgrInitStatus g_pfInfoManagerInitStatus = nullptr;
IM_HANDLE g_infoManagerHostArrayClassHandle = 0;
IM_HANDLE g_infoManagerFibreChannelClassHandle = 0;
IM_HANDLE g_infoManagerSystemClassHandle = 0;

namespace yska {

// While unbound, *handle is left untouched; after a failed open, openClass zeroes the handle
// itself.
IM_STATUS imOpenObject(uint32_t classId, IM_HANDLE *handle) {
  if (g_pfInfoManagerOpenObject == nullptr)
    return IM_STATUS_NOT_IMPLEMENTED;
  return g_pfInfoManagerOpenObject(0, classId, handle, 0, 0);
}

// Must run before the entry points are cleared: afterwards the handle is only zeroed and the
// manager is never told.
void imCloseObject(IM_HANDLE &handle) {
  if (handle != 0 && g_pfInfoManagerCloseObject != nullptr)
    g_pfInfoManagerCloseObject(handle);
  handle = 0;
}

IM_STATUS imEnumObject(IM_HANDLE parent, uint32_t relation, uint32_t index, IM_HANDLE *child) {
  if (g_pfInfoManagerEnumObject == nullptr)
    return IM_STATUS_NOT_IMPLEMENTED;
  // Tested after the binding, so parent 0 with nothing bound still answers
  // IM_STATUS_NOT_IMPLEMENTED.
  if (parent == 0)
    return IM_STATUS_INVALID_HANDLE;
  return g_pfInfoManagerEnumObject(parent, relation, index, child, 0, 0);
}

IM_STATUS imGetObjectInfo(IM_HANDLE handle, uint32_t infoType, void *buffer, uint32_t *length) {
  if (g_pfInfoManagerGetObjectInfo == nullptr)
    return IM_STATUS_NOT_IMPLEMENTED;
  if (handle == 0)
    return IM_STATUS_INVALID_HANDLE;
  return g_pfInfoManagerGetObjectInfo(handle, infoType, 0, buffer, length);
}

// *length carries the buffer's byte count in; RescanSCSIBus passes 10 for its 10-byte buffer.
IM_STATUS imSetObjectInfo(IM_HANDLE handle, uint32_t infoType, void *buffer, uint32_t *length) {
  if (g_pfInfoManagerSetObjectInfo == nullptr)
    return IM_STATUS_NOT_IMPLEMENTED;
  if (handle == 0)
    return IM_STATUS_INVALID_HANDLE;
  return g_pfInfoManagerSetObjectInfo(handle, infoType, 0, buffer, length);
}

IM_STATUS imControlObject(IM_HANDLE handle, uint32_t control, uint32_t direction, void *request,
                          uint32_t size) {
  if (g_pfInfoManagerControlObject == nullptr)
    return IM_STATUS_NOT_IMPLEMENTED;
  if (handle == 0)
    return IM_STATUS_INVALID_HANDLE;
  // size is a by-value copy, so a length written back through &size does not reach the caller.
  return g_pfInfoManagerControlObject(handle, control, direction, request, &size, 0, 0);
}

} // namespace yska
