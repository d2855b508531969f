#include "handle_cache.h"

#include "info_manager.h"

template <typename Address>
bool HandleCacheBase<Address>::lookup(IM_HANDLE controller, Address address, IM_HANDLE &handle,
                                      long &status) {
  if (!filled_ || walked_.count(controller) == 0)
    fillUpCache(controller, relation());
  auto it = handles_.find(Key(controller, address));
  if (it != handles_.end()) {
    handle = it->second;
    status = IM_STATUS_SUCCESS;
  } else {
    handle = 0;
    status = IM_STATUS_NO_MORE_OBJECTS;
  }
  return handle != 0;
}

template <typename Address>
void HandleCacheBase<Address>::fillUpCache(const IM_HANDLE &controller, unsigned long rel) {
  IM_STATUS previousError = IM_STATUS_SUCCESS;
  for (unsigned index = 0; index < kMaxWalk; ++index) {
    IM_HANDLE child = 0;
    IM_STATUS status = yska::imEnumObject(controller, static_cast<uint32_t>(rel), index, &child);
    if (status == IM_STATUS_NO_MORE_OBJECTS)
      break;
    if (status != IM_STATUS_SUCCESS) {
      // An error skips its index; the same error twice in a row ends the walk.
      if (status == previousError)
        break;
      previousError = status;
      continue;
    }
    previousError = IM_STATUS_SUCCESS;
    IM_SCSI_ADDR_INFO record = {};
    uint32_t length = sizeof record;
    if (yska::imGetObjectInfo(child, IM_INFO_SCSI_ADDR, &record, &length) != IM_STATUS_SUCCESS) {
      yska::imCloseObject(child); // not cached, so not kept open either
      continue;
    }
    auto [it, inserted] = handles_.try_emplace(Key(controller, addressOf(record)), child);
    if (!inserted) {
      // A later child with the same address replaces the earlier one, whose handle is closed.
      yska::imCloseObject(it->second);
      it->second = child;
    }
  }
  walked_.insert(controller);
  filled_ = true;
}

template <typename Address> void HandleCacheBase<Address>::Flush() {
  while (!handles_.empty()) {
    auto first = handles_.begin();
    yska::imCloseObject(first->second);
    handles_.erase(first);
  }
  walked_.clear();
  filled_ = false;
}

template class HandleCacheBase<unsigned short>;
template class HandleCacheBase<unsigned char>;

LogicalDriveHandleCache *LogicalDriveHandleCache::instance() {
  static LogicalDriveHandleCache *s_pSelf = new LogicalDriveHandleCache;
  return s_pSelf;
}

namespace {

// The caches are made on first use and kept while the library is loaded. Its callers unload it and
// may load it again, so the caches go with it (or at the very end of the process): nothing of
// the library can reach them after that.
__attribute__((destructor)) void freeHandleCaches() {
  delete LogicalDriveHandleCache::instance();
  delete PhysicalDeviceHandleCache<IM_RELATION_PHYSICAL_DEVICES>::instance();
}

} // namespace

bool GetPhysicalDeviceInfoManagerHandle(IM_HANDLE controller, unsigned char bus,
                                        unsigned char target, IM_HANDLE &handle, long &status) {
  return PhysicalDeviceHandleCache<IM_RELATION_PHYSICAL_DEVICES>::instance()
      ->GetPhysicalDeviceInfoManagerHandle(controller, bus, target, handle, status);
}

bool GetLogicalDriveInfoManagerHandle(IM_HANDLE controller, unsigned char drive,
                                      IM_HANDLE &handle, long &status) {
  return LogicalDriveHandleCache::instance()->GetLogicalDriveInfoManagerHandle(controller, drive,
                                                                              handle, status);
}

void FlushInfoManagerHandleCache() {
  LogicalDriveHandleCache::instance()->Flush();
  PhysicalDeviceHandleCache<IM_RELATION_PHYSICAL_DEVICES>::instance()->Flush();
}
