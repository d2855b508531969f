// The pages of the spare wizards and of the first page of a controller's configuration:
// - PxNU00 lists the configuration tasks open for the controller (express, assisted, advanced,
//   switch configuration, firmware flashing), each linking to its first template, with flags that
//   tell whether the controller has error, warning or information messages;
// - PxAMAS01 lists the arrays that may receive a spare or whose spares may be managed;
// - PxAMAS02 lists the present spares of the chosen array (checked) and the drives that may
//   become its spares.
#ifndef ZRV_ARRAYTOOL_PAGES_SPARE_PAGES_H
#define ZRV_ARRAYTOOL_PAGES_SPARE_PAGES_H

#include "pages/wizard_page.h"

// The task table of PxNU00: choice id -> name, description, link.
const ChoiceTable &ConfigurationTaskTable();

// Handles: Common 12, ConcreteError 19, ControllerTask 16.
class PxNU00 : public WizardPage {
public:
  PxNU00(ServiceHandle common, ServiceHandle errors, ServiceHandle tasks);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, ControllerTask 16, FocussableIDGet 21, ControllerTask 16.
class PxAMAS01 : public WizardPage {
public:
  PxAMAS01(ServiceHandle common, ServiceHandle tasks, ServiceHandle items, ServiceHandle taskData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, ArrayCreate 4, FocussableIDGet 21, ArrayCreate 4.
class PxAMAS02 : public WizardPage {
public:
  PxAMAS02(ServiceHandle common, ServiceHandle arrays, ServiceHandle items, ServiceHandle arrayData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

#endif
