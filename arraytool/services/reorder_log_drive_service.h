// The logical drive reorder service (id 1, read and write): lists the controller's logical drives
// and changes the order in which the controller numbers them: swap two positions, close the first
// gap, or go back to the present numbering. After each change the 32-byte order record is written
// into the controller's cached reorder command, which the save of the configuration sends.
//
// A move takes a non-empty list whose first and last values are positions 0-31; any other list
// changes nothing and writes nothing.
#ifndef ZRV_ARRAYTOOL_SERVICES_REORDER_LOG_DRIVE_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_REORDER_LOG_DRIVE_SERVICE_H

#include "base/vocabulary.h"
#include "model/commands/reference_count.h"
#include "model/rules/reorder_log_drive.h"
#include "services/service_base.h"

class QScsiController;

namespace Service {

class ReorderLogDriveService {
public:
  // Key ids.
  static constexpr int FOCUS = KeyId::FOCUS, LDRIVE_ORDER = 255;
  // Command ids.
  static constexpr int MOVE_LDRIVE = 82, CLOSE_LDRIVE_GAPS = 83, UNDO = CommandId::UNDO;

  explicit ReorderLogDriveService(ContextPtr context);
  ~ReorderLogDriveService();
  bool isValid() const;

  std::string focus();
  // The controller's logical-drive numbers: arrays in number order, each array's drives in number
  // order.
  NumberList order();

  // The drive at the position of the list's first value moves to the position of its last.
  void move(const NumberList &positions, JErrorReceiver &receiver);
  void closeGaps(JErrorReceiver &receiver);
  void undo(JErrorReceiver &receiver);

  static const ReadTable<ReorderLogDriveService> *readTable();
  static const WriteTable<ReorderLogDriveService> *writeTable();

private:
  CSignature signature_;
  ContextPtr context_;
  QScsiController *controller_ = nullptr;
  ReferenceCountHandle<ReorderLogDrive> reorder_;
};

} // namespace Service

#endif
