/*
 * Detects what has changed on a controller since a record of it was made. The constructor stores a
 * baseline of the settings, logical drives and arrays; refresh reads the live controller through
 * the same read function and turns the differences into flag bits and into lists of current drive
 * and array summaries. Refresh works on copies and leaves the baseline alone, so it can be called
 * repeatedly and still measures from the same starting point. isOnlyReorder interprets the flags
 * of the last refresh, so it means something only after one.
 */
#include "controller/controller_state_record.h"
#include "controller/controller_parameters.h"
#include "byte_order.h"

#include "controller/scsi_controller.h"
#include "model/commands/data_atoms.h"

#include <algorithm>
#include <cstring>

namespace {
using IdentityByte = QCachedNumericDataAtom<std::uint8_t, QCmdIdController, 13>;
using CacheEnableBitmap = QCachedNumericDataAtom<std::uint32_t, QCmdSenseCacheStatus, 0>;
using AcceleratorByte = QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 210>;
using ConnectionNames = QCachedNumericDataAtom<ConnectionNameWWNEntriesMap, QCmdConnectionNameWWNMapping, 0>;
using Vlp2Acl = QCachedNumericDataAtom<Vlp2ACLEntriesData, QCmdVlp2ACL, 0>;
using HostAttributes = QCachedNumericDataAtom<HostAttributesData, QCmdHostAttributes, 0>;
using ReorderBuffer = QCachedStructureDataAtom<STRUCT, 32, QCmdReorderLogicalDrives, 0>;

// The const_cast is there to reach arrays() from a const controller, and `each` receives a mutable
// array. Labels that have no array behind them are skipped.
template <class Each> void forEachArray(const QScsiController &controller, Each each) {
  auto &arrays = const_cast<QScsiController &>(controller).arrays();
  for (std::uint16_t i = 0; i < arrays.labelCount(); ++i)
    if (QArray *array = arrays.get(arrays.labelAt(i)))
      each(*array);
}

// The counts must match in full, but the bytes compared stop at the table's capacity, so an
// oversized count cannot run past the entries: two counts of 200 with capacity 91 compare 91
// entries. The same entries in a different order count as different.
bool sameEntries(std::uint32_t countA, std::uint32_t countB, std::uint32_t capacity, const std::uint8_t *a,
                 const std::uint8_t *b, std::size_t entrySize) {
  if (countA != countB)
    return false;
  return std::memcmp(a, b, std::min(countA, capacity) * entrySize) == 0;
}

} // namespace

bool sameConnectionNames(const ConnectionNameWWNEntriesMap &a, const ConnectionNameWWNEntriesMap &b) {
  return sameEntries(a.count(), b.count(), ConnectionNameWWNEntriesMap::MaxEntries, a.entry(0), b.entry(0),
                     ConnectionNameWWNEntriesMap::EntrySize);
}

bool sameVlp2Acl(const Vlp2ACLEntriesData &a, const Vlp2ACLEntriesData &b) {
  return sameEntries(a.count, b.count, 91, a.entries[0], b.entries[0], sizeof a.entries[0]);
}

bool sameHostAttributes(const HostAttributesData &a, const HostAttributesData &b) {
  // The counts are stored little-endian and must be converted before they can serve as a length.
  return sameEntries(zrv_le32(a.count), zrv_le32(b.count), 127, a.entries[0], b.entries[0], sizeof a.entries[0]);
}

ControllerStateRecord::Values ControllerStateRecord::read(const QScsiController &controller) {
  Values v;
  QCache *cache = &controller.cache();
  v.key = controller.getKey();
  v.typeCode = controller.getControllerTypeCode();
  v.identityByte = IdentityByte(cache).get();
  v.cacheEnableBitmap = CacheEnableBitmap(cache).get();
  v.rebuildPriority = RebuildPriorityAtom(cache).get();
  v.expandPriority = ExpandPriorityAtom(cache).get();
  const ControllerSettings settings = controller.settings();
  settings.getReadCacheSectors(v.readCacheSectors);
  settings.getWriteCacheSectors(v.writeCacheSectors);
  v.acceleratorPresent = AcceleratorByte(cache).get() != 0;
  settings.supportsControllerName(v.nameSupported);
  if (v.nameSupported) {
    STRING name(32);
    settings.getControllerName(name);
    v.name = name.c_str();
  }
  // Blocks the controller does not support are not read and keep their initial value in `v`.
  QError unsupported;
  if (controller.checkVlpSupport(unsupported))
    v.connectionNames = ConnectionNames(cache).get();
  if (controller.checkVlp2Support(unsupported))
    v.vlp2Acl = Vlp2Acl(cache).get();
  if (controller.behaviour().supportsHostModes())
    v.hostAttributes = HostAttributes(cache).get();
  v.surfaceScanDelay = settings.getSurfaceScanDelay();
  v.parameterBit = controller.supportsParameterFlag() && controller.isParameterFlagSet() ? 1 : 0;
  return v;
}

ControllerStateRecord::ControllerStateRecord(QScsiController &controller) {
  values_ = read(controller);
  forEachArray(controller, [this](QArray &array) {
    auto &drives = array.logicalDrives();
    for (std::uint16_t i = 0; i < drives.labelCount(); ++i)
      if (const QLogicalDrive *drive = drives.get(drives.labelAt(i))) {
        QLogicalDriveSummary summary(*drive);
        // The label has to be set before the insert, since the container keeps its own copy of
        // this local summary.
        summary.setLabel(drive->getNumber());
        baselineDrives_.insert(summary);
      }
    baselineArrays_.insert(QArraySummary(array));
  });
}

bool ControllerStateRecord::isOnlyReorder() const {
  // ConfigurationChanged is left out because a pending reorder sets it too. Surface delay and host
  // attribute changes need no entry, as they also set ControllerSettingsChanged.
  constexpr std::uint16_t others =
      DriveDeleted | DriveRecreate | ControllerSettingsChanged | ArraysChanged | ArrayRemoved | Vlp2AclChanged;
  return getFlag(ReorderPending) && (flags_ & others) == 0;
}

void ControllerStateRecord::refresh(const QScsiController &live) {
  Values now = read(live);
  const Values &then = values_;
  // Flags are rebuilt from zero against the baseline, so a setting put back to its old value no
  // longer counts as changed.
  flags_ = 0;
  setFlag(AcceleratorPresent, then.acceleratorPresent);
  setFlag(SameController, now.key == then.key && now.typeCode == then.typeCode &&
                              now.identityByte == then.identityByte &&
                              now.acceleratorPresent == then.acceleratorPresent &&
                              now.nameSupported == then.nameSupported);

  auto settingChanged = [this](std::uint16_t own) { flags_ |= own | ConfigurationChanged | ControllerSettingsChanged; };
  bool sameFour = now.expandPriority == then.expandPriority && now.rebuildPriority == then.rebuildPriority &&
                  now.readCacheSectors == then.readCacheSectors && now.writeCacheSectors == then.writeCacheSectors;
  if (!sameFour || now.name != then.name || now.parameterBit != then.parameterBit ||
      !sameConnectionNames(now.connectionNames, then.connectionNames))
    settingChanged(0);
  QError unsupported;
  if (live.checkVlp2Support(unsupported) && !sameVlp2Acl(now.vlp2Acl, then.vlp2Acl))
    settingChanged(Vlp2AclChanged);
  if (live.behaviour().supportsHostModes() && !sameHostAttributes(now.hostAttributes, then.hostAttributes))
    settingChanged(HostAttributesChanged);
  if (now.surfaceScanDelay != then.surfaceScanDelay)
    settingChanged(SurfaceDelayChanged);
  // This sets only the general flag, not ControllerSettingsChanged, so isOnlyReorder does not take
  // it into account.
  if (now.cacheEnableBitmap != then.cacheEnableBitmap)
    flags_ |= ConfigurationChanged;

  // Logical drives: each live drive against its baseline summary, then the baseline drives that
  // are gone.
  QSortedContainer<QLogicalDriveSummary> work(baselineDrives_), result;
  // Receives the compared summaries from both passes below; those that are not comparable are
  // dropped and set no flag.
  auto keep = [&](const QLogicalDriveSummary &summary) {
    if (!summary.isComparable())
      return;
    if (summary.hasChanges())
      flags_ |= ConfigurationChanged;
    result.insert(summary);
  };
  forEachArray(live, [&](QArray &array) {
    auto &drives = array.logicalDrives();
    if (drives.count() != 0)
      flags_ |= HasLogicalDrives;
    compareDriveSummaries(drives, work, keep);
  });
  // Must come after all arrays have been walked, or drives of arrays not yet visited would be
  // taken for missing.
  compareDisappearedDrives(work, keep);
  currentDrives_ = result;
  for (auto it = currentDrives_.begin(); it.isValid(); ++it)
    if (it->isComparable()) {
      if (it->isDeleted())
        flags_ |= DriveDeleted;
      if (it->isRecreate())
        flags_ |= DriveRecreate;
    }

  if (isSameController()) {
    QSortedContainer<QArraySummary> arrays(baselineArrays_), found;
    auto keepArray = [&](const QArraySummary &summary) {
      if (!summary.isFound())
        return;
      if (summary.getFlag1() || summary.getFlag2() || summary.getFlag3())
        flags_ |= ArraysChanged | ConfigurationChanged;
      found.insert(summary);
    };
    forEachArray(live, [&](QArray &array) {
      QArraySummary summary;
      if (const QArraySummary *held = arrays.getByNumber(array.number())) {
        // Copy first: `held` points into `arrays`, and removeAt takes that entry out. An array
        // without a baseline entry starts from a default summary.
        summary = *held;
        arrays.removeAt(array.number());
      }
      summary.update(array);
      keepArray(summary);
    });
    // Whatever is left was matched by no live array, so it is marked as removed.
    for (auto it = arrays.begin(); it.isValid(); ++it) {
      QArraySummary summary(*it);
      summary.markRemoved();
      keepArray(summary);
    }
    currentArrays_ = found;
    for (auto it = currentArrays_.begin(); it.isValid(); ++it)
      if (it->isFound() && it->getFlag4())
        flags_ |= ArrayRemoved;
  }

  QError noReorder;
  if (live.checkReorderSupport(noReorder)) {
    STRUCT order = ReorderBuffer(&live.cache()).get();
    // Each byte equals its own position when no reorder is waiting. An order of 0, 2, 1, 3 differs
    // at position 1, which is enough to set the flags. The length check keeps a short or empty
    // buffer from being read past its end.
    for (std::uint16_t position = 0; position < 32 && position < order.length(); ++position)
      if (order.data()[position] != position) {
        flags_ |= ReorderPending | ConfigurationChanged;
        break;
      }
  }
}
