#include "base/vocabulary.h"

#include "pages/express_pages.h"
#include "pages/presentation_writer.h"

namespace {

// Parameters of the automatic configuration service, and the commands its steps post.
namespace Parm {
constexpr int MigrationChoices = KeyId::AUTO_CONFIG_MIGRATION_CHOICES;
constexpr int MigrationOption = KeyId::AUTO_CONFIG_MIGRATION_OPTION;
constexpr int Policy = KeyId::AUTO_CONFIG_POLICY;
constexpr int PolicyChoices = KeyId::AUTO_CONFIG_POLICY_CHOICES;
constexpr int SpareChoices = KeyId::AUTO_CONFIG_SPARE_CHOICES;
constexpr int MaxRaidChoices = KeyId::AUTO_CONFIG_MAX_RAID_CHOICES;
constexpr int MaxRaid = KeyId::AUTO_CONFIG_MAX_RAID;
constexpr int Spare = KeyId::AUTO_CONFIG_SPARE;
constexpr int SavePossible = KeyId::IS_SAVE_POSSIBLE; // of the controller save service
} // namespace Parm
namespace Command {
constexpr int Policy = CommandId::AUTO_CONFIG_POLICY;
constexpr int MigrationOption = CommandId::AUTO_CONFIG_MIGRATION_OPTION;
constexpr int MaxRaid = CommandId::AUTO_CONFIG_MAX_RAID;
constexpr int Spare = CommandId::AUTO_CONFIG_SPARE;
constexpr int Save = CommandId::SAVE;
} // namespace Command

ChoiceText labelled(const char *name, const char *description) {
  return ChoiceText{jsLoadString(name), jsLoadString(description), ""};
}

void writeRedirect(OutputCallback &out, bool skip) { out.write(jsAssignNumber("redirect", skip ? 1 : 0)); }

// A list of offered choices, shown only when there are two to choose from; an offered id without a
// row in the table is written with empty texts.
void writeOfferedChoices(OutputCallback &out, const ServiceHandle &service, int listParameter, int currentParameter,
                         int command, const ChoiceTable &table) {
  const ChoiceIdList offered = choiceIdsOf(service, listParameter);
  if (offered.size() < 2) return writeRedirect(out, true);
  const int current = choiceOf(service, currentParameter);
  writeRedirect(out, false);
  ChoiceDisplay display(out);
  writeTableChoices(display, command, table, offered, current);
}

} // namespace

const ChoiceTable &expressSpareTable() {
  static const ChoiceTable table = {{ChoiceNo, labelled("PX_TAG_NO", "PX_TAG_NO_SPARE_DESC")},
                                    {ChoiceYes, labelled("PX_TAG_YES", "PX_TAG_YES_SPARE_DESC")}};
  return table;
}

const ChoiceTable &expressSaveTable() {
  static const ChoiceTable table = {{ChoiceNo, labelled("PX_TAG_NO", "PX_TAG_NO_SAVE_DESC")},
                                    {ChoiceYes, labelled("PX_TAG_YES", "PX_TAG_YES_SAVE_DESC")}};
  return table;
}

const ChoiceTable &expressPolicyTable() {
  static const ChoiceTable table = {
      {2, labelled("PX_TAG_CREATE_NEW_ARRAYS", "PX_TAG_CREATE_NEW_ARRAYS_DESC")},
      {37, labelled("PX_TAG_EXPAND_EXISTING_ARRAYS", "PX_TAG_EXPAND_EXISTING_ARRAYS_DESC")},
      {170, ChoiceText{}},
  };
  return table;
}

const ChoiceTable &expressMigrationTable() {
  static const ChoiceTable table = {
      {79, labelled("PX_TAG_YES", "PX_TAG_MIGRATE_RAID1_DRIVES_DESC")},
      {86, labelled("PX_TAG_NO", "PX_TAG_MIGRATE_NO_RAID1_DRIVES_DESC")},
  };
  return table;
}

void writeMaxRaidStep(const WizardPage &page, OutputCallback &out) {
  const ServiceHandle &service = page.handle(2);
  const ChoiceIdList levels = choiceIdsOf(service, Parm::MaxRaidChoices);
  const int current = choiceOf(service, Parm::MaxRaid);
  ChoiceDisplay display(out);
  writeChoiceTable(display, Command::MaxRaid, levels, current);
}

void writeSpareStep(const WizardPage &page, OutputCallback &out) {
  const ServiceHandle &service = page.handle(2);
  if (!isYes(service, Parm::SpareChoices)) return writeRedirect(out, true);
  const int current = choiceOf(service, Parm::Spare);
  writeRedirect(out, false);
  ChoiceDisplay display(out);
  writeChoiceNameList(display, Command::Spare, expressSpareTable(), current);
}

// The service is not asked: saving is offered with YES checked.
void writeSaveStep(const WizardPage &, OutputCallback &out) {
  ChoiceDisplay display(out);
  writeChoiceNameList(display, Command::Save, expressSaveTable(), ChoiceYes);
}

// The express configuration's save step also tells, from the row's service (the controller save
// service), whether the plan changed the working copy (a plan that changes nothing is said so) and
// the arrays and logical drives it would write.
void writeExpressSaveStep(const WizardPage &page, OutputCallback &out) {
  writeSaveStep(page, out);
  out.write(jsAssignBoolean("isChangePlanned", isYes(page.handle(2), Parm::SavePossible)));
  writePlannedConfiguration(page.handle(2), out);
}

void writePolicyStep(const WizardPage &page, OutputCallback &out) {
  writeOfferedChoices(out, page.handle(2), Parm::PolicyChoices, Parm::Policy, Command::Policy, expressPolicyTable());
}

void writeMigrationStep(const WizardPage &page, OutputCallback &out) {
  writeOfferedChoices(out, page.handle(2), Parm::MigrationChoices, Parm::MigrationOption, Command::MigrationOption,
                      expressMigrationTable());
}
