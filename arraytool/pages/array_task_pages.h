// The selection steps of the array wizards: the drives of an array being created (PxAMCA01) and
// its spares (PxAMCA03), whether it can take a spare at all (PxAMCA02), the arrays that may be
// deleted (PxAMDA01) with the warnings of the deletion (PxAMDA02), the arrays that may be expanded
// (PxAMEA01) with the drives and the RAID-level migration of the expansion (PxAMEA02), and the
// arrays whose spares may be removed (PxAMRS01). They only read; the rows' submit services act.
#ifndef ZRV_ARRAYTOOL_PAGES_ARRAY_TASK_PAGES_H
#define ZRV_ARRAYTOOL_PAGES_ARRAY_TASK_PAGES_H

#include "pages/wizard_page.h"

// Handles: Common 12, ArrayCreate 4, FocussableIDGet 21, ArrayCreate 4.
class PxAMCA01 : public WizardPage {
public:
  PxAMCA01(ServiceHandle common, ServiceHandle create, ServiceHandle items, ServiceHandle createData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, ArrayCreate 4, ArrayCreate 4.
class PxAMCA02 : public WizardPage {
public:
  PxAMCA02(ServiceHandle common, ServiceHandle create, ServiceHandle createData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, ArrayCreate 4, FocussableIDGet 21, ArrayCreate 4.
class PxAMCA03 : public WizardPage {
public:
  PxAMCA03(ServiceHandle common, ServiceHandle create, ServiceHandle items, ServiceHandle createData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, ControllerTask 16, FocussableIDGet 21, ControllerTask 16.
class PxAMDA01 : public WizardPage {
public:
  PxAMDA01(ServiceHandle common, ServiceHandle tasks, ServiceHandle items, ServiceHandle taskData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, ArrayDelete 5, FocussableIDGet 21, ArrayDelete 5. The three warning lists
// name arrays: those with a logical drive configured on the controller, with partitions, with
// ZUZO sectors.
class PxAMDA02 : public WizardPage {
public:
  PxAMDA02(ServiceHandle common, ServiceHandle deletion, ServiceHandle items, ServiceHandle deletionData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, ControllerTask 16, FocussableIDGet 21, ControllerTask 16.
class PxAMEA01 : public WizardPage {
public:
  PxAMEA01(ServiceHandle common, ServiceHandle tasks, ServiceHandle items, ServiceHandle taskData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, ArrayExpand 6, FocussableIDGet 21, ArrayExpand 6. The migration list is
// written as "migrationOption", "migrationcommand" and "migrationNumChoices".
class PxAMEA02 : public WizardPage {
public:
  PxAMEA02(ServiceHandle common, ServiceHandle expand, ServiceHandle items, ServiceHandle expandData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, ControllerTask 16, FocussableIDGet 21, ControllerTask 16.
class PxAMRS01 : public WizardPage {
public:
  PxAMRS01(ServiceHandle common, ServiceHandle tasks, ServiceHandle items, ServiceHandle taskData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

#endif
