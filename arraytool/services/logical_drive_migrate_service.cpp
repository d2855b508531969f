/*
 * Works out which RAID levels and stripe sizes a logical drive can migrate to, and writes a chosen
 * level or stripe size. The list and table reads start in openTrials, which checks the drive and
 * pairs a fresh aspect with the service's table of earlier answers. That table is kept between
 * reads as long as a snapshot of the array's state compares equal. The two commands bypass the
 * trials: they clear the table, set a target on an aspect of their own, and apply it only if its
 * check passes.
 */
#include "services/logical_drive_migrate_service.h"

#include "model/array.h"
#include "model/aspects/logical_drive_migration_aspect.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/rules/logical_drive_rules.h"
#include "model/raid/raid.h"
#include "services/raid_choices.h"
#include "base/string_dictionary.h"
#include "services/error_converter.h"
#include "services/type_conversion.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace Service {

using MigrationAspect = LogicalDriveRaidAndStripeSizeMigrationAspect;

// One read's view of a fresh migration aspect: each (level, stripe size) trial runs once, its
// answer kept in the service's table.
class MigrationTrials {
public:
  using Answers = LogicalDriveMigrateService::TrialAnswers;
  // The answers belong to the service and are only pointed to, so they outlast this object, which
  // must not outlive the service.
  MigrationTrials(QLogicalDrive &drive, Answers &answers) : aspect_(drive.getMigrationAspect()), answers_(&answers) {}
  // Must be true before any other member is used, since those dereference the aspect. openTrials
  // hands out only objects that pass this test.
  explicit operator bool() const { return aspect_ && aspect_->isValid(); }
  MigrationAspect &aspect() { return *aspect_; }

  bool allows(const Raid &level, std::uint16_t stripe) {
    const auto key = std::make_pair(level.getCode(), stripe);
    auto found = answers_->find(key);
    // The lookup comes first because the arguments of emplace are evaluated even when the key
    // exists, which would run the trial again. Refusals are kept too, and their error is dropped.
    if (found == answers_->end()) {
      QError scratch;
      found = answers_->emplace(key, aspect_->tryMigration(level, stripe, scratch)).first;
    }
    return found->second;
  }
  // Some stripe size of the level passes.
  bool allows(const Raid &level) {
    // Stops at the first size that passes. The sizes tried on the way are in the table by then, so
    // later loops over the same level do not repeat them.
    for (std::uint16_t stripe : aspect_->getStripeSizes(level))
      if (allows(level, stripe))
        return true;
    return false;
  }
  // The offered levels that pass, in the aspect's order.
  std::vector<const Raid *> levels() {
    // Plain pointers taken from the aspect's handles, not owned: use them only while this trials
    // object lives.
    std::vector<const Raid *> passing;
    for (const auto &level : aspect_->candidateLevels())
      if (allows(*level))
        passing.push_back(level.get());
    return passing;
  }

private:
  ReferenceCountHandle<MigrationAspect> aspect_;
  Answers *answers_;
};

namespace {
constexpr const char *Separator = "-";

// What the trials of the array's drives depend on: its data drives and spares, and each logical
// drive's number, level, stripe size, size and configured flag.
std::vector<std::uint32_t> arrayState(QArray &array) {
  std::vector<std::uint32_t> state;
  for (auto d = array.physicalDrives().begin(); d.isValid(); ++d)
    state.push_back(d->getNumber());
  // The separator marks where the data drives end. Without it, data drives 1 and 2 with spare 3
  // would look the same as data drive 1 with spares 2 and 3.
  state.push_back(0xFFFFFFFFu);
  for (auto d = array.spareDrives().begin(); d.isValid(); ++d)
    state.push_back(d->getNumber());
  state.push_back(0xFFFFFFFFu);
  for (QLogicalDrive &drive : array.logicalDrives())
    state.insert(state.end(), {drive.getNumber(), drive.getFaultTolerance(), drive.getStripeSize(), drive.getSize(),
                               drive.isConfigured()});
  return state;
}

// A target the rules refuse is not written into the working copy.
void applyChecked(MigrationAspect &aspect) {
  QError scratch;
  // The reason for a refusal stays in scratch and is dropped, so the caller cannot tell a refused
  // target from an applied one.
  if (aspect.checkTarget(scratch))
    aspect.applyMigration();
}

// Joins the level's choice name and the stripe size: a level named X with size 128 gives X-128.
// The dictionary is passed in so that a table builds it once.
std::string entry(const HTTPStringDictionary &dictionary, const Raid &level, std::uint16_t stripe) {
  return dictionary.getChoiceName(TypeConversion::toRaidChoice(level.getCode())) + Separator +
         TypeConversion::toText(stripe);
}
} // namespace

// The trials of the drive when its migration check passes; the answers of earlier reads stand
// while the array is as it was.
std::optional<MigrationTrials> LogicalDriveMigrateService::openTrials() {
  QError scratch;
  // Without a drive or controller, or when the drive's migration check fails, no trial is run and
  // the callers answer with empty lists.
  if (!drive_ || !controller_ || !drive_->checkMigration(scratch))
    return std::nullopt;
  if (QArray *array = contextSubjects(*context_).array) {
    CurrentScope scope(*controller_);
    // The first read never matches: trialState_ starts empty, while a snapshot holds at least its
    // two separators. Any new field that can change a trial's answer must go into arrayState, or
    // old answers would survive the change.
    if (std::vector<std::uint32_t> state = arrayState(*array); state != trialState_) {
      trialAnswers_.clear();
      trialState_ = std::move(state);
    }
  } else {
    // Without an array there is no snapshot to compare, so answers are shared only within this one
    // read.
    trialAnswers_.clear();
  }
  std::optional<MigrationTrials> trials(std::in_place, *drive_, trialAnswers_);
  // Tests the trials object, not the optional, which is filled at this point. It fails when the
  // drive gave no valid aspect.
  if (!*trials)
    return std::nullopt;
  return trials;
}

LogicalDriveMigrateService::LogicalDriveMigrateService(ContextPtr context) : context_(std::move(context)) {
  const ContextSubjects parts = contextSubjects(*context_);
  controller_ = parts.controller;
  drive_ = parts.drive;
}

LogicalDriveMigrateService::~LogicalDriveMigrateService() {
  controller_ = nullptr;
  drive_ = nullptr;
}

// The context is tested along with the controller and the drive; all of them are required.
bool LogicalDriveMigrateService::isValid() const {
  return signature_.isValid() && context_ && context_->isValid() && controller_ && controller_->isValid() &&
         drive_ && drive_->isValid();
}

std::string LogicalDriveMigrateService::focus() { return drive_ ? TypeConversion::focusText(drive_->context()) : ""; }

Option::EnChoice LogicalDriveMigrateService::raid() {
  if (!controller_ || !drive_)
    return Option::NO_CHOICE;
  // The drive's raw code is normalized before it becomes a choice, whereas raidChoices converts
  // the level codes as they are.
  return TypeConversion::toRaidChoice(normalizeRaidCode(drive_->getFaultTolerance()));
}

unsigned long long LogicalDriveMigrateService::stripe() {
  if (!controller_ || !drive_)
    return 0;
  return drive_->getStripeSize();
}

unsigned long long LogicalDriveMigrateService::size() {
  if (!controller_ || !drive_)
    return 0;
  return drive_->getSize64();
}

// The cache bit of the drive is a disable bit: set answers DISABLE.
Option::EnChoice LogicalDriveMigrateService::cache() {
  if (!controller_ || !drive_)
    return Option::NO_CHOICE;
  return TypeConversion::toEnableChoice(!drive_->isCacheEnabled());
}

// Depends on the controller alone. No trial is run, so a size listed here may be missing from
// stripeChoices.
NumberList LogicalDriveMigrateService::allStripes() { return controller_ ? raid0StripeSizes(*controller_) : NumberList(); }

ChoiceList LogicalDriveMigrateService::raidChoices() {
  std::optional<MigrationTrials> trials = openTrials();
  if (!trials)
    return {};
  ChoiceList choices;
  for (const Raid *level : trials->levels())
    choices.push_back(TypeConversion::toRaidChoice(level->getCode()));
  return choices;
}

NumberList LogicalDriveMigrateService::stripeChoices() {
  std::optional<MigrationTrials> trials = openTrials();
  if (!trials)
    return {};
  NumberList sizes;
  // The sizes are tried against the target level that a fresh aspect starts with, not against each
  // level that raidChoices offers.
  const Raid &target = *trials->aspect().getTargetLevel();
  for (std::uint16_t stripe : trials->aspect().stripeSizes())
    if (trials->allows(target, stripe))
      sizes.push_back(stripe);
  return sizes;
}

// For each level that passes: the default stripe size when it passes, else the first that does
// (the default when none does).
TextList LogicalDriveMigrateService::defaultStripeSizeTable() {
  std::optional<MigrationTrials> trials = openTrials();
  if (!trials)
    return {};
  HTTPStringDictionary dictionary;
  std::set<std::string> entries;
  for (const Raid *level : trials->levels()) {
    // If the default is 256 and the level's sizes are 64 and 128, of which only 128 passes, the
    // entry gets 128. A level is listed only when one of its sizes passes, so the search normally
    // has a size to find.
    std::uint16_t chosen = trials->aspect().getDefaultStripeSize(*level);
    if (!trials->allows(*level, chosen))
      for (std::uint16_t stripe : trials->aspect().getStripeSizes(*level))
        if (trials->allows(*level, stripe)) {
          chosen = stripe;
          break;
        }
    entries.insert(entry(dictionary, *level, chosen));
  }
  return TextList(entries.begin(), entries.end());
}

TextList LogicalDriveMigrateService::stripeTable() {
  std::optional<MigrationTrials> trials = openTrials();
  if (!trials)
    return {};
  HTTPStringDictionary dictionary;
  // Sorted as text, so X-128 comes before X-64.
  std::set<std::string> entries;
  for (const Raid *level : trials->levels())
    for (std::uint16_t stripe : trials->aspect().getStripeSizes(*level))
      if (trials->allows(*level, stripe))
        entries.insert(entry(dictionary, *level, stripe));
  return TextList(entries.begin(), entries.end());
}

void LogicalDriveMigrateService::setRaid(Option::EnChoice choice, JErrorReceiver &) {
  // Cleared before any early return, so even a command that changes nothing makes the next read
  // run its trials again.
  trialAnswers_.clear();
  std::unique_ptr<Raid> level = raidLevelOf(choice);
  if (!drive_ || !level)
    return;
  auto aspect = drive_->getMigrationAspect();
  if (!aspect || !aspect->isValid())
    return;
  // The chosen level reaches the aspect only through this call, so it is needed although its
  // result is not used. It must come before applyChecked, which tests and applies the target the
  // aspect then has.
  aspect->checkLogicalDriveStripeSize(*level);
  applyChecked(*aspect);
}

void LogicalDriveMigrateService::setStripe(const unsigned long long &sectors, JErrorReceiver &) {
  trialAnswers_.clear();
  if (!drive_)
    return;
  auto aspect = drive_->getMigrationAspect();
  if (!aspect || !aspect->isValid())
    return;
  // Only the stripe size is set; the level stays the one the fresh aspect starts with.
  aspect->setTargetStripeSize(TypeConversion::fromNumber(sectors));
  applyChecked(*aspect);
}

namespace {
using S = LogicalDriveMigrateService;
// cacheChoices and quendalChoices return empty lists. They are bound all the same, so that their
// keys have a reader.
constexpr ReadBinding<S, ChoiceList> ChoiceLists[] = {
    bindRead<&S::cacheChoices>(S::LDRIVE_CACHE_CHOICES),
    bindRead<&S::quendalChoices>(S::QUENDAL_CHOICES),
    bindRead<&S::raidChoices>(S::RAID_CHOICES),
};
constexpr ReadBinding<S, Option::EnChoice> Choices[] = {
    bindRead<&S::isQuendal>(S::IS_QUENDAL),
    bindRead<&S::cache>(S::LDRIVE_CACHE),
    bindRead<&S::raid>(S::RAID),
};
constexpr ReadBinding<S, NumberList> NumberLists[] = {
    bindRead<&S::allStripes>(S::LDRIVE_ADVANCED_ALL_STRIPES),
    bindRead<&S::sizeChoices>(S::LDRIVE_SIZE_CHOICES),
    bindRead<&S::stripeChoices>(S::STRIPE_CHOICES),
};
constexpr ReadBinding<S, unsigned long long> Numbers[] = {
    bindRead<&S::size>(S::LDRIVE_SIZE),
    bindRead<&S::stripe>(S::STRIPE),
};
constexpr ReadBinding<S, TextList> TextLists[] = {
    bindRead<&S::defaultStripeSizeTable>(S::LDRIVE_ADVANCED_DEFAULT_STRIPE_SIZE_TABLE),
    bindRead<&S::stripeTable>(S::LDRIVE_ADVANCED_STRIPE_TABLE),
};
constexpr ReadBinding<S, std::string> Texts[] = {bindRead<&S::focus>(S::FOCUS)};
constexpr ReadTable<S> Reads{.choiceLists = ChoiceLists,
                             .choices = Choices,
                             .numberLists = NumberLists,
                             .numbers = Numbers,
                             .textLists = TextLists,
                             .texts = Texts};
constexpr WriteBinding<S, Option::EnChoice> WriteChoices[] = {bindWrite<&S::setRaid>(S::SET_RAID)};
constexpr WriteBinding<S, unsigned long long> WriteNumbers[] = {bindWrite<&S::setStripe>(S::SET_STRIPE)};
constexpr WriteTable<S> Writes{.choices = WriteChoices, .numbers = WriteNumbers};
} // namespace

const ReadTable<LogicalDriveMigrateService> *LogicalDriveMigrateService::readTable() { return &Reads; }
const WriteTable<LogicalDriveMigrateService> *LogicalDriveMigrateService::writeTable() { return &Writes; }

} // namespace Service
