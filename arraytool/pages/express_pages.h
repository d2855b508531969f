// The express configuration pages: the steps of the automatic configuration wizard. Each holds the
// Common service (TAG), the row's service (FOCUS) and the row's service again (its data), and
// answers one data key:
//   PxLB01   (LB-01)   the highest RAID level the configuration may use;
//   PxLB02   (LB-02)   whether it keeps an online spare;
//   PxLB03   (LB-03)   confirm saving, and whether the plan changes anything (isChangePlanned);
//   PxLBCC01 (LB-CC01) the policy: create new arrays or expand the existing ones;
//   PxLBCC02 (LB-CC02) whether RAID 1 drives are migrated when needed;
//   PxLBCC03 (LB-CC03) confirm saving, and whether the plan changes anything.
// The choice steps that may have nothing to offer write "redirect" as the number 1 (skip the step)
// or 0 (show it), as their templates read it.
#ifndef ZRV_ARRAYTOOL_PAGES_EXPRESS_PAGES_H
#define ZRV_ARRAYTOOL_PAGES_EXPRESS_PAGES_H

#include "pages/wizard_page.h"

// The choice tables of the express steps; every link is empty.
const ChoiceTable &expressSpareTable();
const ChoiceTable &expressSaveTable();
const ChoiceTable &expressPolicyTable();
const ChoiceTable &expressMigrationTable();

// The writers of the five data keys; each reads the row's service (the third handle).
void writeMaxRaidStep(const WizardPage &page, OutputCallback &out);
void writeSpareStep(const WizardPage &page, OutputCallback &out);
void writeSaveStep(const WizardPage &page, OutputCallback &out);
void writeExpressSaveStep(const WizardPage &page, OutputCallback &out);
void writePolicyStep(const WizardPage &page, OutputCallback &out);
void writeMigrationStep(const WizardPage &page, OutputCallback &out);

// Common, the row's service, the row's service again. Data keys: 25 AUTO_CONFIG_MAX_RAID_CHOICES,
// 24 AUTO_CONFIG_SPARE_CHOICES, 131 IS_SAVE_POSSIBLE, 23 AUTO_CONFIG_POLICY_CHOICES,
// 20 AUTO_CONFIG_MIGRATION_CHOICES.
class PxLB01 final : public SingleKeyPage<3, 25, writeMaxRaidStep> { using SingleKeyPage::SingleKeyPage; };
class PxLB02 final : public SingleKeyPage<3, 24, writeSpareStep> { using SingleKeyPage::SingleKeyPage; };
class PxLB03 final : public SingleKeyPage<3, 131, writeExpressSaveStep> { using SingleKeyPage::SingleKeyPage; };
class PxLBCC01 final : public SingleKeyPage<3, 23, writePolicyStep> { using SingleKeyPage::SingleKeyPage; };
class PxLBCC02 final : public SingleKeyPage<3, 20, writeMigrationStep> { using SingleKeyPage::SingleKeyPage; };
class PxLBCC03 final : public SingleKeyPage<3, 131, writeExpressSaveStep> { using SingleKeyPage::SingleKeyPage; };

#endif
