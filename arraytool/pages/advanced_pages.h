// The pages of the advanced mode, which show every setting of a task at once:
// - PxAV00: the task panel of the selected tree object (the object, its tasks, whether the working
//   configuration can be saved, pending messages, what the object holds);
// - PxAVCD01: every setting of a new logical drive as tables (RAID levels, stripe sizes, boot
//   geometry, cache, size ranges, source volumes of a resource volume);
// - PxAVCS01: every controller setting (priorities, cache ratio, box name, logical-drive caches,
//   surface scan delay);
// - PxAVMD01: the RAID levels and stripe sizes a logical drive may migrate to, with the pairs.
//
// Services hand lists of records as texts whose fields are joined with "-". A record with fewer
// fields than its table needs is left out of the table; nothing is read past its last field.
#ifndef ZRV_ARRAYTOOL_PAGES_ADVANCED_PAGES_H
#define ZRV_ARRAYTOOL_PAGES_ADVANCED_PAGES_H

#include "pages/wizard_page.h"

#include <string>
#include <vector>

// The tasks of the advanced mode: choice id -> name, description (empty), link.
const ChoiceTable &AdvancedTaskTable();

// The fields of a record text, split at every "-".
std::vector<std::string> splitRecord(const std::string &text);

// Handles: Common 12, AdvancedTask 3, ConcreteError 19, ControllerSave 14, FocussableIDGet 21.
class PxAV00 : public WizardPage {
public:
  PxAV00(ServiceHandle common, ServiceHandle tasks, ServiceHandle errors, ServiceHandle save, ServiceHandle items);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, NewUnconfiguredChild 33, LogicalDriveCreate 24.
class PxAVCD01 : public WizardPage {
public:
  PxAVCD01(ServiceHandle common, ServiceHandle newChild, ServiceHandle create);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, ControllerSettings 15, ControllerSettings 15, FocussableIDGet 21. The box
// name step points the item service at the controller and leaves it there.
class PxAVCS01 : public WizardPage {
public:
  PxAVCS01(ServiceHandle common, ServiceHandle settings, ServiceHandle settingsData, ServiceHandle items);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, LogicalDriveMigrate 28, LogicalDriveMigrate 28.
class PxAVMD01 : public WizardPage {
public:
  PxAVMD01(ServiceHandle common, ServiceHandle migrate, ServiceHandle migrateData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

#endif
