// The express configuration pages: the steps of the automatic configuration wizard. Each holds the
// Common service (TAG), the row's service (FOCUS) and the row's service again (its data), and
// answers one data key:
//   PxLB01   (LB-01)   the highest RAID level the configuration may use;
//   PxLB02   (LB-02)   whether it keeps an online spare;
//   PxLB03   (LB-03)   confirm saving;
//   PxLBCC01 (LB-CC01) the policy: create new arrays or expand the existing ones;
//   PxLBCC02 (LB-CC02) whether RAID 1 drives are migrated when needed;
//   PxLBCC03 (LB-CC03) confirm saving.
// The choice steps that may have nothing to offer write "redirect" as the number 1 (skip the step)
// or 0 (show it), as their templates read it.
#ifndef ZRV_ARRAYTOOL_PAGES_EXPRESS_PAGES_H
#define ZRV_ARRAYTOOL_PAGES_EXPRESS_PAGES_H

#include "wizard_page.h"

// The choice tables of the express steps; every link is empty.
const ChoiceTable &expressSpareTable();
const ChoiceTable &expressSaveTable();
const ChoiceTable &expressPolicyTable();
const ChoiceTable &expressMigrationTable();

// The writers of the six data keys; each reads the row's service.
void writeMaxRaidStep(const ServiceHandle &service, OutputCallback &out);
void writeSpareStep(const ServiceHandle &service, OutputCallback &out);
void writeSaveStep(const ServiceHandle &service, OutputCallback &out);
void writePolicyStep(const ServiceHandle &service, OutputCallback &out);
void writeMigrationStep(const ServiceHandle &service, OutputCallback &out);

// An express step: Common, the row's service, the row's service again; one data key.
template <int DataKey, void (*WriteStep)(const ServiceHandle &, OutputCallback &)>
class ExpressStep : public WizardPage {
public:
  static constexpr int DataKeyId = DataKey;
  ExpressStep(ServiceHandle common, ServiceHandle row, ServiceHandle data)
      : WizardPage({std::move(common), std::move(row), std::move(data)}) {}

protected:
  void writeData(int tagId, OutputCallback &out) override {
    if (tagId == DataKey) WriteStep(handle(2), out);
  }
};

// 25 AUTO_CONFIG_MAX_RAID_CHOICES, 24 AUTO_CONFIG_SPARE_CHOICES, 131 IS_SAVE_POSSIBLE,
// 23 AUTO_CONFIG_POLICY_CHOICES, 20 AUTO_CONFIG_MIGRATION_CHOICES.
class PxLB01 final : public ExpressStep<25, writeMaxRaidStep> { using ExpressStep::ExpressStep; };
class PxLB02 final : public ExpressStep<24, writeSpareStep> { using ExpressStep::ExpressStep; };
class PxLB03 final : public ExpressStep<131, writeSaveStep> { using ExpressStep::ExpressStep; };
class PxLBCC01 final : public ExpressStep<23, writePolicyStep> { using ExpressStep::ExpressStep; };
class PxLBCC02 final : public ExpressStep<20, writeMigrationStep> { using ExpressStep::ExpressStep; };
class PxLBCC03 final : public ExpressStep<131, writeSaveStep> { using ExpressStep::ExpressStep; };

#endif
