// The main task page of a controller in the assisted configuration and the controller settings
// wizard:
//   PxUB00    (UB-00)     the tasks of the controller and its arrays, whether the working
//                         configuration can be saved, which kinds of message are pending;
//   PxUBCC01  (UB-CC-01)  which data clearing the configuration would lose;
//   PxUBCS01  (UB-CS-01)  expand priority;            PxUBCS02  (UB-CS-02)  rebuild priority;
//   PxUBCS02A (UB-CS-02A, AV-LDCS-01) the cache of each logical drive;
//   PxUBCS03  (UB-CS-03)  cache ratio;                PxUBCS04  (UB-CS-04)  box name;
//   PxUBSave  (no row)    a yes/no choice for saving.
// Each page takes its row's services in the row's order; FOCUS shows the second one's focus, TAG
// the first one's (Common) tag. Where a page holds a service twice, its data come from the later
// handle. The settings steps that may have nothing to offer write the boolean "redirect".
#ifndef ZRV_ARRAYTOOL_PAGES_TASK_SETTINGS_PAGES_H
#define ZRV_ARRAYTOOL_PAGES_TASK_SETTINGS_PAGES_H

#include "base/vocabulary.h"
#include "pages/express_pages.h"
#include "pages/wizard_page.h"

// The task table of the main task page: name, description, link and hotkey (a character code as
// decimal text) per task choice id.
const HotkeyChoiceTable &mainTaskTable();
// The expand (UB-CS-01) and rebuild (UB-CS-02) priority tables.
const ChoiceTable &expandPriorityTable();
const ChoiceTable &rebuildPriorityTable();

// Common, ControllerTask, ConcreteError, ControllerSave.
class PxUB00 : public WizardPage {
public:
  static constexpr int TasksKey = KeyId::UB_TASKS, HasErrorKey = KeyId::HAS_ERROR, IsSavePossibleKey = KeyId::IS_SAVE_POSSIBLE;
  PxUB00(ServiceHandle common, ServiceHandle tasks, ServiceHandle errors, ServiceHandle save)
      : WizardPage({std::move(common), std::move(tasks), std::move(errors), std::move(save)}) {}

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// The writers of the settings steps' data keys.
void writeDataLossStep(const WizardPage &page, OutputCallback &out);
void writeExpandPriorityStep(const WizardPage &page, OutputCallback &out);
void writeRebuildPriorityStep(const WizardPage &page, OutputCallback &out);
void writeLogicalDriveCacheStep(const WizardPage &page, OutputCallback &out);
void writeCacheRatioStep(const WizardPage &page, OutputCallback &out);
void writeBoxnameStep(const WizardPage &page, OutputCallback &out);

// Common, ControllerTask, FocussableIDGet, ControllerSettings; 85 HAS_DATA_LOSS.
class PxUBCC01 final : public SingleKeyPage<4, 85, writeDataLossStep> { using SingleKeyPage::SingleKeyPage; };
// Common, ControllerSettings, ControllerSettings; 74 EXPAND_PRIORITY_CHOICES.
class PxUBCS01 final : public SingleKeyPage<3, 74, writeExpandPriorityStep> { using SingleKeyPage::SingleKeyPage; };
// Common, ControllerSettings, ControllerSettings; 205 REBUILD_PRIORITY_CHOICES.
class PxUBCS02 final : public SingleKeyPage<3, 205, writeRebuildPriorityStep> { using SingleKeyPage::SingleKeyPage; };
// Common, ControllerSettings, FocussableIDGet, ControllerSettings; 150 LDRIVE_CACHE_CHOICES.
class PxUBCS02A final : public SingleKeyPage<4, 150, writeLogicalDriveCacheStep> {
  using SingleKeyPage::SingleKeyPage;
};
// Common, ControllerSettings, ControllerSettings; 37 CACHE_RATIO_CHOICES.
class PxUBCS03 final : public SingleKeyPage<3, 37, writeCacheRatioStep> { using SingleKeyPage::SingleKeyPage; };
// Common, ControllerSettings, ControllerSettings, FocussableIDGet; 33 BOXNAME.
class PxUBCS04 final : public SingleKeyPage<4, 33, writeBoxnameStep> { using SingleKeyPage::SingleKeyPage; };
// Three handles: TAG from the first, FOCUS from the second; 131 IS_SAVE_POSSIBLE asks no service.
class PxUBSave final : public SingleKeyPage<3, 131, writeSaveStep> { using SingleKeyPage::SingleKeyPage; };

#endif
