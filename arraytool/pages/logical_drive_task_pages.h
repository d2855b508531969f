// The pages of the logical-drive tasks of the assisted wizard: deleting logical drives (PxUBDD01
// chooses, PxUBDD02 warns), extending one (PxUBXD01 chooses, PxUBXD02 offers the size range, also
// in the advanced mode) and migrating one to another RAID level and stripe size (PxUBMD01 chooses,
// PxUBMD02 the level, PxUBMD03 the stripe size). They only read; the rows' submit services act.
#ifndef ZRV_ARRAYTOOL_PAGES_LOGICAL_DRIVE_TASK_PAGES_H
#define ZRV_ARRAYTOOL_PAGES_LOGICAL_DRIVE_TASK_PAGES_H

#include "pages/wizard_page.h"

// Handles: Common 12, ControllerTask 16, FocussableIDGet 21, ControllerTask 16.
class PxUBDD01 : public WizardPage {
public:
  PxUBDD01(ServiceHandle common, ServiceHandle tasks, ServiceHandle items, ServiceHandle taskData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, LogicalDriveDelete 25, FocussableIDGet 21, LogicalDriveDelete 25.
class PxUBDD02 : public WizardPage {
public:
  PxUBDD02(ServiceHandle common, ServiceHandle deletion, ServiceHandle items, ServiceHandle deletionData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, ControllerTask 16, FocussableIDGet 21, ControllerTask 16.
class PxUBXD01 : public WizardPage {
public:
  PxUBXD01(ServiceHandle common, ServiceHandle tasks, ServiceHandle items, ServiceHandle taskData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, LogicalDriveExtend 26, LogicalDriveExtend 26.
// Tag 159 writes the size range in sectors and whole megabytes (cut toward zero) and the
// extension warnings; an empty size list writes 0 for every size.
class PxUBXD02 : public WizardPage {
public:
  PxUBXD02(ServiceHandle common, ServiceHandle extend, ServiceHandle extendData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, ControllerTask 16, ControllerTask 16, FocussableIDGet 21.
class PxUBMD01 : public WizardPage {
public:
  PxUBMD01(ServiceHandle common, ServiceHandle tasks, ServiceHandle taskData, ServiceHandle items);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, LogicalDriveMigrate 28, LogicalDriveMigrate 28. The levels in ascending
// choice-id order, whatever order the service gives.
class PxUBMD02 : public WizardPage {
public:
  PxUBMD02(ServiceHandle common, ServiceHandle migrate, ServiceHandle migrateData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, LogicalDriveMigrate 28, LogicalDriveMigrate 28.
class PxUBMD03 : public WizardPage {
public:
  PxUBMD03(ServiceHandle common, ServiceHandle migrate, ServiceHandle migrateData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

#endif
