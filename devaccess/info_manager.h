// The binding of the information manager: the loader handle, the seven entry points and the class
// objects, and guarded calls through them. A call made while no information manager is bound
// answers IM_STATUS_NOT_IMPLEMENTED (a close does nothing), so nothing ever jumps through a
// pointer into an unloaded library; a call on handle 0 (closed and forgotten) answers
// IM_STATUS_INVALID_HANDLE without reaching the information manager.
#ifndef ZRV_DEVACCESS_INFO_MANAGER_H
#define ZRV_DEVACCESS_INFO_MANAGER_H

#include "infomgr.h"

extern void *hInfoManagerDLL;
extern bool g_isInfoManagerLoaded;
extern PFN_InfoMgrOpenObject g_pfInfoManagerOpenObject;
extern PFN_InfoMgrCloseObject g_pfInfoManagerCloseObject;
extern PFN_InfoMgrEnumObject g_pfInfoManagerEnumObject;
extern PFN_InfoMgrGetObjectInfo g_pfInfoManagerGetObjectInfo;
extern PFN_InfoMgrSetObjectInfo g_pfInfoManagerSetObjectInfo;
extern PFN_InfoMgrControlObject g_pfInfoManagerControlObject;
extern PFN_InfoMgrInitStatus g_pfInfoManagerInitStatus;
extern IM_HANDLE g_infoManagerHostArrayClassHandle;
extern IM_HANDLE g_infoManagerFibreChannelClassHandle;
extern IM_HANDLE g_infoManagerSystemClassHandle;

namespace yska {

IM_STATUS imOpenObject(uint32_t classId, IM_HANDLE *handle);
// Closes a handle that is not 0 and sets it to 0, so it is never closed twice.
void imCloseObject(IM_HANDLE &handle);
IM_STATUS imEnumObject(IM_HANDLE parent, uint32_t relation, uint32_t index, IM_HANDLE *child);
IM_STATUS imGetObjectInfo(IM_HANDLE handle, uint32_t infoType, void *buffer, uint32_t *length);
IM_STATUS imSetObjectInfo(IM_HANDLE handle, uint32_t infoType, void *buffer, uint32_t *length);
IM_STATUS imControlObject(IM_HANDLE handle, uint32_t control, uint32_t direction, void *request,
                          uint32_t size);

} // namespace yska

#endif
