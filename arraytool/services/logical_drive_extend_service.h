// The logical-drive extension service (id 26): how far the focused logical drive can grow, the
// firmware advice that comes with extending it, and the new size in the working copy.
//
// Every operation builds a fresh extension aspect over the drive and drops it again; each of the
// four advice reads runs the check anew with a fresh error. A size the aspect refuses leaves the
// drive as it is: the request's receiver hears the size notice for LDRIVE_SIZE and then exactly
// one error, the first object of the refusal with its focus.
#ifndef ZRV_ARRAYTOOL_SERVICES_LOGICAL_DRIVE_EXTEND_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_LOGICAL_DRIVE_EXTEND_SERVICE_H

#include "base/vocabulary.h"
#include "model/commands/error.h"
#include "services/service_base.h"

class QLogicalDrive;
class QScsiController;

namespace Service {

class LogicalDriveExtendService {
public:
  // Key ids.
  static constexpr int FOCUS = KeyId::FOCUS, LDRIVE_SIZE_CHOICES = KeyId::LDRIVE_SIZE_CHOICES,
                       IS_EXTENSION_IMPOSSIBLE = 90, IS_LDRIVE_NOT_EXTENDABLE = 123,
                       HAS_EXTENSION_SIZE = 124, EXTENSION_SIZE = 77;
  // Command id.
  static constexpr int LDRIVE_SIZE = CommandId::LDRIVE_SIZE;

  explicit LogicalDriveExtendService(ContextPtr context);
  ~LogicalDriveExtendService();
  LogicalDriveExtendService(const LogicalDriveExtendService &) = delete;
  LogicalDriveExtendService &operator=(const LogicalDriveExtendService &) = delete;
  bool isValid() const;

  std::string focus();
  NumberList sizeChoices();
  Option::EnChoice isExtensionImpossible();
  Option::EnChoice isNotExtendable();
  Option::EnChoice hasExtensionSize();
  std::string extensionSize();

  void setSize(const unsigned long long &sectors, JErrorReceiver &receiver);

  static const ReadTable<LogicalDriveExtendService> *readTable();
  static const WriteTable<LogicalDriveExtendService> *writeTable();

private:
  struct Advice {
    bool passed = false;
    QError error;
    float version = 0;
  };
  // The extension check on a fresh aspect with a fresh error (not passed without a drive).
  Advice advice();

  CSignature signature_;
  ContextPtr context_;
  QScsiController *controller_ = nullptr;
  QLogicalDrive *drive_ = nullptr;
};

} // namespace Service

#endif
