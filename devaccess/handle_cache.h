// Information-manager handle caches: the object handle of a physical device (by controller object,
// bus and target) and of a logical drive (by controller object and drive number). Each controller
// is walked once between two flushes; a flush closes every cached handle.
#ifndef ZRV_DEVACCESS_HANDLE_CACHE_H
#define ZRV_DEVACCESS_HANDLE_CACHE_H

#include "infomgr.h"

#include <map>
#include <set>

// Key of two components, ordered by the first, then by the second (both compared unsigned).
template <typename A, typename B> class TwoComposition {
public:
  TwoComposition(const A &first, const B &second) : first_(first), second_(second) {}
  bool operator<(const TwoComposition &other) const {
    if (first_ != other.first_)
      return first_ < other.first_;
    return second_ < other.second_;
  }

private:
  A first_;
  B second_;
};

// What a cache keeps for one kind of child: the map, the filled flag and the walked controllers.
template <typename Address> class HandleCacheBase {
public:
  // The walk stops after this many indexes even when the information manager never answers
  // "no more objects" (the index is one byte).
  static constexpr unsigned kMaxWalk = 256;

  void Flush();

protected:
  using Key = TwoComposition<IM_HANDLE, Address>;
  bool lookup(IM_HANDLE controller, Address address, IM_HANDLE &handle, long &status);
  void fillUpCache(const IM_HANDLE &controller, unsigned long relation);
  // The cache key of a child from its address record.
  virtual Address addressOf(const IM_SCSI_ADDR_INFO &record) const = 0;
  virtual unsigned long relation() const = 0;
  virtual ~HandleCacheBase() = default;

private:
  std::map<Key, IM_HANDLE> handles_;
  bool filled_ = false;
  std::set<IM_HANDLE> walked_;
};

template <unsigned long Relation>
class PhysicalDeviceHandleCache : public HandleCacheBase<unsigned short> {
public:
  static PhysicalDeviceHandleCache *instance() {
    static PhysicalDeviceHandleCache *s_pSelf = new PhysicalDeviceHandleCache;
    return s_pSelf;
  }
  bool GetPhysicalDeviceInfoManagerHandle(IM_HANDLE controller, unsigned char bus,
                                          unsigned char target, IM_HANDLE &handle, long &status) {
    return lookup(controller, static_cast<unsigned short>(bus * 256 + target), handle, status);
  }

protected:
  unsigned short addressOf(const IM_SCSI_ADDR_INFO &r) const override {
    return static_cast<unsigned short>(r.bBusNumber * 256 + r.bTargetId);
  }
  unsigned long relation() const override { return Relation; }
};

class LogicalDriveHandleCache : public HandleCacheBase<unsigned char> {
public:
  static LogicalDriveHandleCache *instance();
  bool GetLogicalDriveInfoManagerHandle(IM_HANDLE controller, unsigned char drive,
                                        IM_HANDLE &handle, long &status) {
    return lookup(controller, drive, handle, status);
  }

protected:
  unsigned char addressOf(const IM_SCSI_ADDR_INFO &r) const override { return r.bTargetId; }
  unsigned long relation() const override { return IM_RELATION_LOGICAL_DRIVES; }
};

// The plain functions the rest of the library uses.
bool GetPhysicalDeviceInfoManagerHandle(IM_HANDLE controller, unsigned char bus,
                                        unsigned char target, IM_HANDLE &handle, long &status);
bool GetLogicalDriveInfoManagerHandle(IM_HANDLE controller, unsigned char drive,
                                      IM_HANDLE &handle, long &status);
// Flushes the logical-drive cache, then the physical-device cache.
void FlushInfoManagerHandleCache();

#endif
