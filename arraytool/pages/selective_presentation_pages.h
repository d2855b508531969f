// The pages of selective storage presentation, which lets a shared controller present each
// logical drive only to chosen host connections: PxUBSP01 chooses the logical drive, PxUBSP02 and
// PxUBSPV201 switch the feature on or off for the first and the second generation of access
// control, and PxUBSP03 shows which host connections reach a logical drive, or every logical drive
// at once.
//
// PxUBSP03's tag HBA_WW_IDS_ALL_LDRIVES walks every logical drive and leaves its selective-
// presentation and item services focused on the last one: tags written after it that read those
// services (HAS_REMOVED_ACCESS, HBA_WW_IDS, VLP_STATE) answer for that drive, so the output depends
// on the order of the template's tags. A page's tags must therefore be written by one thread at a
// time.
#ifndef ZRV_ARRAYTOOL_PAGES_SELECTIVE_PRESENTATION_PAGES_H
#define ZRV_ARRAYTOOL_PAGES_SELECTIVE_PRESENTATION_PAGES_H

#include "pages/wizard_page.h"

// The on/off choice of each generation: choice id -> name, description, link.
const ChoiceTable &PresentationStateTable();
const ChoiceTable &PresentationStateTableV2();

// Handles: Common 12, ControllerTask 16, ControllerTask 16, FocussableIDGet 21.
class PxUBSP01 : public WizardPage {
public:
  PxUBSP01(ServiceHandle common, ServiceHandle tasks, ServiceHandle taskData, ServiceHandle items);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, FocussableVlp 22, FocussableVlp 22.
class PxUBSP02 : public WizardPage {
public:
  PxUBSP02(ServiceHandle common, ServiceHandle access, ServiceHandle accessData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, FocussableVlp 22, FocussableVlp 22.
class PxUBSPV201 : public WizardPage {
public:
  PxUBSPV201(ServiceHandle common, ServiceHandle access, ServiceHandle accessData);

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

// Handles: Common 12, FocussableVlp 22, FocussableVlp 22, FocussableIDGet 21.
class PxUBSP03 : public WizardPage {
public:
  PxUBSP03(ServiceHandle common, ServiceHandle access, ServiceHandle accessData, ServiceHandle items);

protected:
  void writeData(int tagId, OutputCallback &out) override;

private:
  void writeAllLogicalDrives(OutputCallback &out);
};

#endif
