// The logical-drive deletion service (id 25): the focus texts of the controller's logical drives
// that are configured, would lose data, carry partitions or carry ZUZO sectors, and the deletion of
// one logical drive from the working copy.
//
// DELETE_LDRIVE deletes the held drive, or with a focus text the drive that text names (which the
// service then holds). A text that names no array or drive, or no drive held, changes nothing. The
// service reports nothing to the request.
#ifndef ZRV_ARRAYTOOL_SERVICES_LOGICAL_DRIVE_DELETE_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_LOGICAL_DRIVE_DELETE_SERVICE_H

#include "base/vocabulary.h"
#include "services/service_base.h"

class QArray;
class QLogicalDrive;
class QScsiController;

namespace Service {

class LogicalDriveDeleteService {
public:
  // Key ids.
  static constexpr int FOCUS = KeyId::FOCUS, LDRIVE_CONFIGURED_CHOICES = 147,
                       LDRIVE_DATA_LOSS_CHOICES = KeyId::LDRIVE_DATA_LOSS_CHOICES,
                       LDRIVE_PARTITION_CHOICES = KeyId::LDRIVE_PARTITION_CHOICES,
                       LDRIVE_ZUZO_CHOICES = KeyId::LDRIVE__CHOICES;
  // Command id.
  static constexpr int DELETE_LDRIVE = CommandId::DELETE_LDRIVE;

  explicit LogicalDriveDeleteService(ContextPtr context);
  ~LogicalDriveDeleteService();
  LogicalDriveDeleteService(const LogicalDriveDeleteService &) = delete;
  LogicalDriveDeleteService &operator=(const LogicalDriveDeleteService &) = delete;
  bool isValid() const;

  std::string focus();
  TextList configuredChoices();
  TextList dataLossChoices();
  TextList partitionChoices();
  TextList zuzoChoices();

  void deleteHeld(JErrorReceiver &receiver);
  void deleteNamed(const std::string &focusText, JErrorReceiver &receiver);

  QArray *heldArray() const { return array_; }
  QLogicalDrive *heldDrive() const { return drive_; }

  static const ReadTable<LogicalDriveDeleteService> *readTable();
  static const WriteTable<LogicalDriveDeleteService> *writeTable();

private:
  // The focus texts of the controller's logical drives that pass the test, sorted.
  template <class Test> TextList drivesWhere(Test test);

  CSignature signature_;
  ContextPtr context_;
  QScsiController *controller_ = nullptr;
  QArray *array_ = nullptr;
  QLogicalDrive *drive_ = nullptr;
};

} // namespace Service

#endif
