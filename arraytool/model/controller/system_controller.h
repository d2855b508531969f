// The controller through which the model re-reads a controller completely and writes an edited
// configuration back.
//
// `save` compares the working configuration (this controller) with the baseline as last read,
// through a controller state record, and sends only the commands the differences need, in an
// order the controller accepts: removals from the last drive in layout order to the first, moves
// one at a time while no moved drive's new region touches a neighbour's current one, then the
// changed configurations in array order (a resource volume after its source), then the
// controller-level settings. Failed commands end in one QError 268 on this controller; a drive
// the save could not place (a dependency cycle or a move that can never go) is named in a 268 of
// its own. The controller made current before stays current afterwards.
#ifndef ZRV_ARRAYTOOL_MODEL_CONTROLLER_SYSTEM_CONTROLLER_H
#define ZRV_ARRAYTOOL_MODEL_CONTROLLER_SYSTEM_CONTROLLER_H

#include "controller/scsi_controller.h"

#include <cstdint>
#include <list>
#include <set>

class ControllerStateRecord;
struct Vlp2ACLEntriesData;

// Where one logical drive lies on each of its members, in the working configuration (new) and as
// last read from the controller (old); a drive the controller does not know yet has old = new.
struct LogicalDriveRegion {
  std::int32_t number = 0;
  std::uint32_t newStart = 0, oldStart = 0;
  std::uint32_t newLength = 0, oldLength = 0;
  bool operator==(const LogicalDriveRegion &other) const = default;
};

// A drive whose configuration may be sent only after those of its prerequisites.
struct LogicalDriveDependency {
  std::uint8_t number = 0;
  std::set<std::uint8_t> prerequisites;
};

class QSystemController : public QScsiController {
public:
  static constexpr std::int32_t SaveFailed = 268;     // PX_TAG_ERR_CONTROLLER_SAVE
  static constexpr std::int32_t Communications = 290; // PX_TAG_ERR_CONTROLLER_COMMUNICATIONS
  static constexpr std::int32_t ControllerFailure = 517; // PX_TAG_ERR_CONTROLLER

  explicit QSystemController(const QScsiController &controller) : QScsiController(controller) {}
  ~QSystemController() override = default;

  // Drops every cached command and the model, and reads the controller again; the controller
  // made current before stays current afterwards.
  void reread() {
    CurrentScope scope(*this);
    discardCacheAndRefreshModel();
    reload();
  }

  // Writes what differs between this controller (the working configuration) and `baseline` to the
  // controller. When the configuration may not be changed, adds 290 alone and sends nothing.
  void save(QScsiController &baseline);

  // The order in which the configurations of `nodes` can be sent: repeated passes append every
  // node whose prerequisites are already in `order` (later nodes of a pass see earlier ones).
  // Nodes that never become ready (a cycle, or behind one) stay in `nodes`.
  static void orderByDependencies(std::list<LogicalDriveDependency> &nodes, std::list<std::uint8_t> &order);

  // The order in which the drives of `pending` may move, each only once its new region stays
  // clear of both neighbours' current regions in `regions` (layout order). Drives that can never
  // go stay in `pending`.
  static std::list<std::int32_t> orderDriveMoves(std::list<LogicalDriveRegion> regions,
                                                 std::list<LogicalDriveRegion> &pending);

private:
  void savePhysicalDrives();
  void saveLogicalDrives(ControllerStateRecord &record);
  void sendDriveMoves(bool &abort);
  std::list<LogicalDriveRegion> collectDriveRegions(QArray &array);
  std::list<LogicalDriveRegion> collectMovedDriveRegions(QArray &array);
  std::list<LogicalDriveDependency> buildDependencies(ControllerStateRecord &record);
  void sendDriveConfigurations(ControllerStateRecord &record, bool &abort);
  void saveVlp2AccessList();
  bool unregisterInaccessibleDrives(const Vlp2ACLEntriesData &data);
  bool controllerFailed() const;
  void reportUnplaced(const std::list<std::uint8_t> &drives);
};

#endif
