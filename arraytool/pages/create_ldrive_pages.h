// The pages of the wizard that creates a logical drive (rows UB-CD-nn) or a resource volume
// (UB-CRV-nn) on the free space of an array:
//   PxUBCD01  (UB-CD-01)   the unused space to create it on; Common, ControllerTask,
//                          ControllerTask, FocussableIDGet (FOCUS from the first task handle,
//                          the list from the second);
//   PxUBCD06A (UB-CRV-01B) the source volume of a resource volume;
//   PxUBCD02  (UB-CD-02)   RAID level;          PxUBCD03 (UB-CD-03) stripe size;
//   PxUBCD04  (UB-CD-04)   the boot-geometry option; PxUBCD05 (UB-CD-05) size;
//   PxUBCD06  (UB-CD-06)   the controller cache for the new drive.
// All but the first take Common, NewUnconfiguredChild (FOCUS: the new drive) and
// LogicalDriveCreate (every data key). Sizes are counts of 512-byte sectors ("blocks").
#ifndef ZRV_ARRAYTOOL_PAGES_CREATE_LDRIVE_PAGES_H
#define ZRV_ARRAYTOOL_PAGES_CREATE_LDRIVE_PAGES_H

#include "base/vocabulary.h"
#include "pages/wizard_page.h"

// The option tables of the boot-geometry (PxUBCD04) and cache (PxUBCD06) steps.
const ChoiceTable &quendalChoiceTable();
const ChoiceTable &ldriveCacheChoiceTable();

// Whole megabytes of a sector count, the fraction dropped (1,000,000 sectors are 488).
long long wholeMegabytes(unsigned long long sectors);

// Common, ControllerTask, ControllerTask, FocussableIDGet. Keys 247 UNUSED_SPACE_CHOICES and 211
// RESOURCE_VOLUME_UNUSED_SPACE_CHOICES: the unused spaces, the first one checked.
class PxUBCD01 : public WizardPage {
public:
  static constexpr int UnusedSpaceChoicesKey = KeyId::UNUSED_SPACE_CHOICES, ResourceVolumeUnusedSpaceChoicesKey = KeyId::RESOURCE_VOLUME_UNUSED_SPACE_CHOICES;
  PxUBCD01(ServiceHandle common, ServiceHandle tasks, ServiceHandle spaces, ServiceHandle ids)
      : WizardPage({std::move(common), std::move(tasks), std::move(spaces), std::move(ids)}) {}

protected:
  void writeData(int tagId, OutputCallback &out) override;
};

void writeSourceVolumeStep(const WizardPage &page, OutputCallback &out);
void writeRaidStep(const WizardPage &page, OutputCallback &out);
void writeStripeStep(const WizardPage &page, OutputCallback &out);
void writeQuendalStep(const WizardPage &page, OutputCallback &out);
void writeSizeStep(const WizardPage &page, OutputCallback &out);
void writeLogicalDriveCacheOptionStep(const WizardPage &page, OutputCallback &out);

// Common, NewUnconfiguredChild, LogicalDriveCreate. Data keys: 217 SOURCE_VOLUME_CHOICES,
// 199 RAID_CHOICES, 228 STRIPE_CHOICES, 176 QUENDAL_CHOICES, 159 LDRIVE_SIZE_CHOICES,
// 150 LDRIVE_CACHE_CHOICES.
class PxUBCD06A final : public SingleKeyPage<3, 217, writeSourceVolumeStep> { using SingleKeyPage::SingleKeyPage; };
class PxUBCD02 final : public SingleKeyPage<3, 199, writeRaidStep> { using SingleKeyPage::SingleKeyPage; };
class PxUBCD03 final : public SingleKeyPage<3, 228, writeStripeStep> { using SingleKeyPage::SingleKeyPage; };
class PxUBCD04 final : public SingleKeyPage<3, 176, writeQuendalStep> { using SingleKeyPage::SingleKeyPage; };
class PxUBCD05 final : public SingleKeyPage<3, 159, writeSizeStep> { using SingleKeyPage::SingleKeyPage; };
class PxUBCD06 final : public SingleKeyPage<3, 150, writeLogicalDriveCacheOptionStep> {
  using SingleKeyPage::SingleKeyPage;
};

#endif
