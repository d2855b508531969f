/*
 * Issues the commands that carry an edited controller configuration out, chosen by comparing the
 * edited state with a copy of the baseline. The comparison record passes from save() to the
 * logical-drive steps, which delete, move, configure and then set access lists, in that order.
 * Moves and configurations are first sorted by planning functions that send nothing, so that a
 * command follows those it depends on. Failures collect in the cache's error list, which the steps
 * consult to decide whether to go on and which save() empties at the end.
 */
#include "controller/system_controller.h"

#include "controller/controller_state_record.h"
#include "model/commands/data_atoms.h"
#include "rules/logical_drive_wiper.h"
#include "rules/sysmodel_version_handler.h"
#include "sharedstorage/acl_factory.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include "controller/scsi_controller.h"

namespace {
using Vlp2AccessList = QCachedNumericDataAtom<Vlp2ACLEntriesData, QCmdVlp2ACL, 0>;

constexpr int kRegistrationRemove = 1;
constexpr unsigned kVlp2MaxEntries = 91;
constexpr std::size_t kWorldWideNameBytes = 16;
constexpr std::size_t kAccessBytes = 16; // an entry's access bytes follow the host's name

// The drives of an array in its label (layout) order.
template <class Each> void forEachLogicalDrive(QArray &array, Each each) {
  // A label for which get() finds no drive is skipped, so the callback can take a reference
  // without a null check.
  auto &drives = array.logicalDrives();
  for (std::uint16_t i = 0; i < drives.labelCount(); ++i)
    if (QLogicalDrive *drive = drives.get(drives.labelAt(i)))
      each(*drive);
}

// The old values come from the saved layout and the new ones from the edited layout, so one region
// says both where the drive lies and where it has to go.
LogicalDriveRegion regionOf(const QLogicalDrive &drive) {
  LogicalDriveRegion region;
  region.number = drive.getNumber();
  region.newStart = drive.getStartOffset();
  region.oldStart = drive.getSavedStartOffset();
  region.newLength = drive.getSpacePerDrive();
  region.oldLength = drive.getSavedSpacePerDrive();
  return region;
}
} // namespace

void QSystemController::save(QScsiController &baseline) {
  CurrentScope scope;
  QScsiController copy(baseline);
  // The record reads the copy while the copy is the current controller and is refreshed from this
  // controller once that is current, so the scope must be switched before each read.
  scope.select(copy);
  ControllerStateRecord record(copy);
  scope.select(*this);
  QError blocking;
  if (!canConfigure(blocking)) {
    addError(Communications);
    scope.restore();
    return;
  }
  record.refresh(*this);

  // A pure reorder takes the other branch with its single command. With nothing changed neither
  // branch runs, but the error check below still does.
  if (record.isConfigurationChanged() && !record.isOnlyReorder()) {
    savePhysicalDrives();
    saveLogicalDrives(record);
    if (behaviour().supportsHostModes() && record.areHostAttributesChanged())
      cache().sendHostAttributes();
    QACLFactory factory(baseline);
    if (record.hasLogicalDrives()) {
      if (record.isAcceleratorPresent())
        cache().sendCacheConfiguration();
      cache().sendControllerParameters();
      if (factory.supportsVlp())
        cache().sendConnectionNameMapping();
    }
    if (factory.supportsVlp() && factory.supportsVlp2() && record.isVlp2AclChanged())
      saveVlp2AccessList();
    if (record.isSurfaceDelayChanged())
      cache().sendSurfaceDelay();
    cache().rescanBus();
    for (const QHostControllerHandle &adapter : copy.getHostAdapters())
      adapter.rescanBus();
  } else if (record.isConfigurationChanged()) {
    cache().sendReorderLogicalDrives();
  }

  // The cache's errors are cleared only here, after the last command, because controllerFailed()
  // reads the same list during the logical-drive steps.
  if (cache().hasErrors()) {
    addError(SaveFailed);
    cache().clearErrors();
    distributeErrors(QError());
  }
  scope.restore();
}

// Looks for one specific code, so other errors in the cache do not stop the sequence of
// logical-drive steps.
bool QSystemController::controllerFailed() const { return cache().errorList().containsCode(ControllerFailure); }

void QSystemController::reportUnplaced(const std::list<std::uint8_t> &drives) {
  QError error(SaveFailed);
  error.addController(getKey());
  for (std::uint8_t n : drives)
    error.addLogicalDrive(n);
  getStatusErrors().add(error);
}

void QSystemController::savePhysicalDrives() {
  for (auto drive = physicalDrives().begin(); drive.isValid(); ++drive) {
    QPhysicalDrive copy(*drive);
    copy.stamp();
  }
}

// The abort flag links the stages: once it is set, the remaining removals, moves, configurations
// and access lists are skipped.
void QSystemController::saveLogicalDrives(ControllerStateRecord &record) {
  bool abort = false;
  SysmodelVersionHandler(*this).stampChangedDrives();

  // Removals, from the drive that sorts last to the first.
  auto &summaries = record.currentDriveSummaries();
  std::vector<QLogicalDriveSummary *> sorted;
  for (auto it = summaries.begin(); it.isValid(); ++it)
    sorted.push_back(&*it);
  for (auto it = sorted.rbegin(); it != sorted.rend() && !abort; ++it) {
    // A drive to be recreated is wiped here like a deleted one; buildDependencies() picks it up
    // again, so its new configuration is sent later.
    if (!(*it)->isDeleted() && !(*it)->isRecreate())
      continue;
    LogicalDriveDeleter(&cache(), (*it)->getStateRecordNumber()).wipe();
    abort = controllerFailed();
  }
  if (!abort)
    sendDriveMoves(abort);
  if (!abort)
    sendDriveConfigurations(record, abort);

  // Access lists of the first version.
  for (auto it = summaries.begin(); it.isValid() && !abort; ++it) {
    QACLFactory factory(*this);
    if (factory.supportsVlp() && factory.supportsVlp1() && it->isAclChanged())
      cache().sendAcl(it->getStateRecordNumber());
  }
}

std::list<LogicalDriveRegion> QSystemController::collectDriveRegions(QArray &array) {
  std::list<LogicalDriveRegion> regions;
  forEachLogicalDrive(array, [&](QLogicalDrive &drive) { regions.push_back(regionOf(drive)); });
  return regions;
}

// Same order as collectDriveRegions(), but limited to drives that need a transform; these are the
// moves to be planned.
std::list<LogicalDriveRegion> QSystemController::collectMovedDriveRegions(QArray &array) {
  std::list<LogicalDriveRegion> regions;
  forEachLogicalDrive(array, [&](QLogicalDrive &drive) {
    if (drive.needsTransform())
      regions.push_back(regionOf(drive));
  });
  return regions;
}

// Finds an order in which each move lands on free space, and leaves in pending the drives for
// which there is none. With length 100, let drive 1 go from 0 to 100 and drive 2 from 100 to 200.
// Drive 1 would end at 200, past drive 2's start at 100, so drive 2 goes first; then drive 1 fits
// and the result is 2, 1. The regions are taken by value, so the simulated moves do not reach the
// caller.
std::list<std::int32_t> QSystemController::orderDriveMoves(std::list<LogicalDriveRegion> regions,
                                                           std::list<LogicalDriveRegion> &pending) {
  std::list<std::int32_t> moves;
  bool moved = true;
  while (!pending.empty() && moved) {
    moved = false;
    for (auto r = pending.begin(); r != pending.end(); ++r) {
      auto e = std::find(regions.begin(), regions.end(), *r);
      if (e == regions.end())
        continue;
      // The new region must end before the next drive's current region begins and begin after the
      // previous drive's current region ends: not even one sector may be shared.
      bool clearOfPrevious = true, clearOfNext = true;
      if (e != regions.begin()) {
        const LogicalDriveRegion &prev = *std::prev(e);
        // The sum is made in 64 bits so that start plus length cannot wrap and make an occupied
        // place look free.
        clearOfPrevious = r->newStart >= std::uint64_t(prev.oldStart) + prev.oldLength;
      }
      if (auto next = std::next(e); next != regions.end())
        clearOfNext = std::uint64_t(r->newStart) + r->newLength <= next->oldStart;
      if (clearOfPrevious && clearOfNext) {
        moves.push_back(r->number);
        // From here on the drive counts as lying in its new place, which may free room for a
        // neighbour that was blocked before.
        e->oldStart = e->newStart;
        e->oldLength = e->newLength;
        pending.erase(r);
        moved = true;
        // The erase has invalidated r, so the scan must stop here; the outer loop starts again
        // from the first pending drive.
        break;
      }
    }
  }
  return moves;
}

// Plans each array by itself and joins the results. Moves that were found possible are sent even
// when other drives are stuck; abort then stops the later stages.
void QSystemController::sendDriveMoves(bool &abort) {
  std::list<std::int32_t> moves;
  std::list<std::uint8_t> stuck;
  for (auto array = arrays().begin(); array.isValid(); ++array) {
    std::list<LogicalDriveRegion> regions = collectDriveRegions(*array);
    std::list<LogicalDriveRegion> pending = collectMovedDriveRegions(*array);
    moves.splice(moves.end(), orderDriveMoves(regions, pending));
    for (const LogicalDriveRegion &r : pending)
      stuck.push_back(static_cast<std::uint8_t>(r.number));
  }
  for (std::int32_t n : moves)
    cache().sendChangeLogicalDriveConfig(static_cast<std::uint8_t>(n));
  // Drives that can never move without overwriting a neighbour stay where they are; the
  // configurations that follow may rely on their new places, so the logical-drive steps stop.
  if (!stuck.empty()) {
    reportUnplaced(stuck);
    abort = true;
  }
}

// Makes a node for each created, recreated or modified drive. It waits for the changed drive
// before it in the same array and, if its volume type is 1, for its source drive when that is
// changed too. With layout 1, 2, 3 and only 1 and 3 changed, drive 3 waits for drive 1.
std::list<LogicalDriveDependency> QSystemController::buildDependencies(ControllerStateRecord &record) {
  std::set<std::uint8_t> changed;
  auto &summaries = record.currentDriveSummaries();
  for (auto it = summaries.begin(); it.isValid(); ++it)
    if (it->isCreated() || it->isRecreate() || it->isModified())
      changed.insert(it->getStateRecordNumber());

  std::list<LogicalDriveDependency> nodes;
  for (auto array = arrays().begin(); array.isValid(); ++array) {
    bool hasPrevious = false;
    std::uint8_t previous = 0;
    forEachLogicalDrive(*array, [&](QLogicalDrive &drive) {
      std::uint8_t n = drive.getNumber();
      // An unchanged drive gets no node, so naming it as a prerequisite would block its dependants
      // for good; it therefore does not become previous either.
      if (!changed.count(n))
        return;
      LogicalDriveDependency node;
      node.number = n;
      if (hasPrevious)
        node.prerequisites.insert(previous);
      if (drive.getVolumeType() == 1 && changed.count(drive.getSourceDrive()))
        node.prerequisites.insert(drive.getSourceDrive());
      nodes.push_back(node);
      previous = n;
      hasPrevious = true;
    });
  }
  return nodes;
}

// Moves nodes to order once their prerequisites are in it, and repeats until a pass places
// nothing. If 3 waits for 5 and stands before it, the first pass places 5 and the second places 3.
// What stays in nodes is part of a cycle or waits for one.
void QSystemController::orderByDependencies(std::list<LogicalDriveDependency> &nodes, std::list<std::uint8_t> &order) {
  std::size_t before;
  do {
    before = nodes.size();
    for (auto node = nodes.begin(); node != nodes.end();) {
      bool ready = std::all_of(node->prerequisites.begin(), node->prerequisites.end(), [&](std::uint8_t p) {
        return std::find(order.begin(), order.end(), p) != order.end();
      });
      if (ready) {
        order.push_back(node->number);
        node = nodes.erase(node);
      } else {
        ++node;
      }
    }
  } while (!nodes.empty() && nodes.size() < before);
}

// Unplaced drives are reported but do not set abort, so the drives that could be ordered are still
// configured until the controller fails.
void QSystemController::sendDriveConfigurations(ControllerStateRecord &record, bool &abort) {
  std::list<LogicalDriveDependency> nodes = buildDependencies(record);
  std::list<std::uint8_t> order;
  orderByDependencies(nodes, order);
  // A drive that waits on itself through its prerequisites is never sent; the user is told which.
  if (!nodes.empty()) {
    std::list<std::uint8_t> unplaced;
    for (const LogicalDriveDependency &node : nodes)
      unplaced.push_back(node.number);
    reportUnplaced(unplaced);
  }
  for (auto n = order.begin(); n != order.end() && !abort; ++n) {
    cache().sendLogicalDriveConfig(*n);
    abort = controllerFailed();
  }
}

// With no grants left the feature is switched off instead. Otherwise registrations are removed
// first, and the new list is sent only if that succeeded.
void QSystemController::saveVlp2AccessList() {
  Vlp2ACLEntriesData data = Vlp2AccessList(&cache()).get();
  if (!data.grantsAnyDrive())
    cache().sendVlp2Disable();
  else if (unregisterInaccessibleDrives(data))
    cache().sendVlp2Acl();
}

// Finds this host's entry by its adapter name and removes the registration of the drive numbers 0
// to 31 whose access byte is zero. Returns false at the first error, which keeps the caller from
// sending the list.
bool QSystemController::unregisterInaccessibleDrives(const Vlp2ACLEntriesData &data) {
  QHostControllerHandle adapter = getHostAdapter();
  WorldWideName name = adapter.isEmpty() ? WorldWideName() : adapter.getWorldWideName();
  static const std::uint8_t kNoAccess[32] = {};
  // Used when there is no adapter or no matching entry: with 32 zero bytes, removal is requested
  // for each of the 32 numbers.
  const std::uint8_t *access = kNoAccess;
  // An empty name matches no entry.
  std::size_t length = std::min(name.size(), kWorldWideNameBytes);
  unsigned count = std::min<unsigned>(data.count, kVlp2MaxEntries);
  for (unsigned i = 0; i < count && length != 0; ++i)
    if (std::memcmp(data.entries[i], name.bytes().data(), length) == 0) {
      access = data.entries[i] + kAccessBytes;
      break;
    }
  bool ok = true;
  for (int j = 0; j < 32 && ok; ++j) {
    if (access[j] != 0)
      continue;
    cache().manageOSRegistration(static_cast<std::uint8_t>(j), kRegistrationRemove);
    if (cache().hasErrors()) {
      addError(SaveFailed);
      ok = false;
    }
  }
  return ok;
}
