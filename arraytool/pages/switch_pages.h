// The pages of the fibre-switch wizard: PxSW01 chooses the switch of the controller; PxSW02 offers
// the switch's tasks and its settings (link state, slot, name, community strings, network
// address, gateway and subnet mask).
//
// The switch's SNMP community strings are secrets: PxSW02 never writes them. It writes
// readCommunityString and writeCommunityString as empty texts and, beside them, the flags
// readCommunityStringSet and writeCommunityStringSet, true when the switch has a community of that
// kind. A form posts a new community to replace one and leaves the field empty to keep it.
#ifndef ZRV_ARRAYTOOL_PAGES_SWITCH_PAGES_H
#define ZRV_ARRAYTOOL_PAGES_SWITCH_PAGES_H

#include "pages/wizard_page.h"

// The tasks of a switch: choice id -> name, description, link.
const ChoiceTable &SwitchTaskTable();

// Handles: Common 12, ControllerTask 16, ControllerTask 16, SwitchConfiguration 36.
class PxSW01 : public WizardPage {
public:
  PxSW01(ServiceHandle common, ServiceHandle tasks, ServiceHandle taskData, ServiceHandle switches);
  void writeSwitchChoices(OutputCallback &out);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, SwitchConfiguration 36, SwitchConfiguration 36.
class PxSW02 : public WizardPage {
public:
  PxSW02(ServiceHandle common, ServiceHandle switchFocus, ServiceHandle switchData);
  void writeSwitchTasks(OutputCallback &out);
  void writeSwitchSettings(OutputCallback &out);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

#endif
