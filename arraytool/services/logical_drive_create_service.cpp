/*
 * Answers the reads and runs the commands of logical drive creation, each reached by its id
 * through the binding tables at the end. A read goes through `read`, which refills the service's
 * receivers from a newly acquired aspect, and the getter then takes its value from them. A command
 * goes through `change`, which runs one setter on an aspect, applies a valid plan and remembers
 * the number of a drive it added. That number is what links the commands of one service object:
 * `acquire` looks it up first, so a second command alters the drive the first one added. The two
 * tables for the pages try out combinations on receivers of their own and apply nothing.
 */
#include "services/logical_drive_create_service.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/creation/create_logical_drive_aspect.h"
#include "model/drives/logical_drive.h"
#include "model/drives/logical_drive_checks.h"
#include "model/drives/one_path_context.h"
#include "model/raid/raid.h"
#include "model/rules/logical_drive_rules.h"
#include "services/raid_choices.h"
#include "base/string_dictionary.h"
#include "services/type_conversion.h"

#include <algorithm>
#include <set>

namespace Service {

namespace {
// The faults a RAID change raises when the array has more drives than the level takes; the pages
// show those levels through RAID_CHOICES_WITH_MAX_DRIVES instead.
constexpr std::int32_t TooManyDrivesFaults[] = {1069, 1070, 1071, 1072, 1099};
// The one fault code that `isLogicalDriveLimitReached` takes to mean the limit.
constexpr std::int32_t NoMoreLogicalDrives = 283;
// Must equal the initial value of `created_` in the header, since `acquire` compares the two to
// tell whether a drive was added yet.
constexpr std::uint8_t NoDrive = 0xFF;
constexpr const char *Separator = "-";
} // namespace

// The context is dereferenced at once, so it must not be null. The body uses `context_` because
// the parameter has already been moved from.
LogicalDriveCreateService::LogicalDriveCreateService(ContextPtr context)
    : context_(std::move(context)), capability_(std::make_unique<ServiceCapabilityReceiver>()),
      parameters_(std::make_unique<ServiceParameterReceiver>()) {
  const ContextSubjects parts = contextSubjects(*context_);
  controller_ = parts.controller;
  array_ = parts.array;
  // Stays null when the focus is not a logical drive context; `acquire` and `isValid` both accept
  // that.
  driveContext_ = dynamic_cast<LogicalDriveContext *>(context_.get());
}

// The three raw pointers are not owned here, so they are cleared and never deleted.
LogicalDriveCreateService::~LogicalDriveCreateService() {
  controller_ = nullptr;
  array_ = nullptr;
  driveContext_ = nullptr;
}

bool LogicalDriveCreateService::isValid() const {
  return signature_.isValid() && controller_ && controller_->isValid() && array_ && array_->isValid() &&
         (!driveContext_ || driveContext_->isValid()) && capability_ && capability_->isValid() && parameters_ &&
         parameters_->isValid();
}

// The drive this service added last (so that further commands of the request re-plan it rather
// than add another), else the focused drive, else the focused array.
LogicalDriveCreateService::Aspect LogicalDriveCreateService::acquire() {
  if (!array_)
    return {};
  QLogicalDrive *drive = nullptr;
  // The label check matters because the remembered number may no longer be in the array; the
  // focused drive is then tried instead.
  if (created_ != NoDrive && array_->logicalDrives().hasLabel(created_))
    drive = array_->logicalDrives().get(created_);
  else if (driveContext_ && driveContext_->hasLogicalDrive())
    drive = driveContext_->getLogicalDrive();
  // A drive without a context cannot carry an aspect, so it falls through to planning a new drive
  // on the array.
  if (drive && drive->context())
    return drive->holdAspect(new CreateLogicalDriveAspect(*drive->context()));
  return array_->createLogicalDriveAspect();
}

// Fresh receivers each time, so that nothing of an earlier plan (a source volume) lingers.
bool LogicalDriveCreateService::read(bool describe, bool notify) {
  Aspect aspect = acquire();
  if (!aspect)
    return false;
  // The receivers are replaced only once an aspect exists. After a false result they still hold
  // the previous answers, so callers must test the result before reading them.
  if (describe) {
    capability_ = std::make_unique<ServiceCapabilityReceiver>();
    aspect->describe(*capability_);
  }
  if (notify) {
    parameters_ = std::make_unique<ServiceParameterReceiver>();
    aspect->setParameterReceiver(parameters_.get());
    // Unregistering at once keeps the aspect from pointing at a receiver that the next read
    // destroys.
    aspect->clearParameterReceiver(parameters_.get());
  }
  return true;
}

// ---- reads ----

ChoiceList LogicalDriveCreateService::raidChoices() { return described() ? capability_->raidChoices() : ChoiceList(); }
ChoiceList LogicalDriveCreateService::quendalChoices() {
  return described() ? capability_->quendalChoices() : ChoiceList();
}
ChoiceList LogicalDriveCreateService::cacheChoices() { return described() ? capability_->cacheChoices() : ChoiceList(); }

// Asks each offered level whether the array's drive count is too high for it. The fault text goes
// into a scratch error and is dropped, as this is a question and not a failed command.
ChoiceList LogicalDriveCreateService::raidChoicesWithMaxDrives() {
  ChoiceList kept;
  for (Option::EnChoice choice : raidChoices()) {
    std::unique_ptr<Raid> level = raidLevelOf(choice);
    QError scratch;
    // `array_` needs no check here: without an array `raidChoices` is empty and the loop body
    // never runs.
    if (level && level->hasTooManyDrives(array_->physicalDriveCount(), scratch))
      kept.push_back(choice);
  }
  return kept;
}

ChoiceList LogicalDriveCreateService::volumeRoleChoices() {
  if (!array_)
    return {};
  ChoiceList roles{DATA_VOLUME};
  if (isResourceVolumePossible() == Option::YES)
    roles.push_back(RESOURCE_VOLUME);
  return roles;
}

Option::EnChoice LogicalDriveCreateService::raid() { return notified() ? parameters_->raid() : Option::NO_CHOICE; }
Option::EnChoice LogicalDriveCreateService::isQuendal() {
  return notified() ? parameters_->quendal() : Option::NO_CHOICE;
}
Option::EnChoice LogicalDriveCreateService::cache() { return notified() ? parameters_->cache() : Option::NO_CHOICE; }

Option::EnChoice LogicalDriveCreateService::isLogicalDriveLimitReached() {
  if (!controller_)
    return Option::NO;
  CurrentScope scope(*controller_);
  QError error;
  // The check can fail for other reasons, so a failure alone does not count; the code must match
  // too. With any other code the answer is NO.
  const bool available = ContextPointerHolder(*controller_).checkNumberAvailable(error);
  return !available && error.code() == NoMoreLogicalDrives ? Option::YES : Option::NO;
}

Option::EnChoice LogicalDriveCreateService::isResourceVolumePossible() {
  if (!controller_)
    return Option::NO;
  CurrentScope scope(*controller_);
  return TypeConversion::boolToYesNo(!sourceVolumeChoices().empty());
}

Option::EnChoice LogicalDriveCreateService::volumeRole() {
  if (!notified())
    return Option::NO_CHOICE;
  return parameters_->isResourceVolume() ? RESOURCE_VOLUME : DATA_VOLUME;
}

NumberList LogicalDriveCreateService::stripeChoices() {
  // `read` has to come first in the condition, because it fills the capability that the second
  // half tests. Both receivers are filled from the same aspect, so the choices belong to the plan
  // that was described.
  if (!read(true, true) || capability_->stripeSelectable() != Option::YES)
    return {};
  return parameters_->stripeSizes();
}

NumberList LogicalDriveCreateService::sizeChoices() { return notified() ? parameters_->sizeChoices() : NumberList(); }

NumberList LogicalDriveCreateService::allStripes() { return controller_ ? raid0StripeSizes(*controller_) : NumberList(); }

unsigned long long LogicalDriveCreateService::stripe() { return notified() ? parameters_->stripeSize() : 0; }
unsigned long long LogicalDriveCreateService::size() { return notified() ? parameters_->size() : 0; }

TextList LogicalDriveCreateService::sourceVolumeChoices() {
  TextList texts;
  // Volumes are numbered from zero inside and from one in the texts: volume 2 is shown as "3".
  // `setSourceVolume` subtracts the one again.
  if (described())
    for (unsigned long long n : capability_->sourceVolumes())
      texts.push_back(TypeConversion::toText(static_cast<long long>(n + 1)));
  return texts;
}

std::string LogicalDriveCreateService::sourceVolumeNumber() {
  if (!notified())
    return {};
  return TypeConversion::toText(static_cast<long long>(parameters_->sourceVolume() + 1));
}

// Both tables work on one fresh aspect with receivers of their own, walk the offered levels and
// leave the aspect at the last combination; nothing reaches the working copy.
template <class F> TextList LogicalDriveCreateService::table(F entry) {
  ServiceCapabilityReceiver capability;
  ServiceParameterReceiver parameters;
  Aspect aspect = acquire();
  if (!aspect)
    return {};
  HTTPStringDictionary dictionary;
  // Described once, before any level is set, while the parameter receiver stays registered through
  // the whole loop so that each entry can read the values of the combination just set.
  aspect->describe(capability);
  aspect->setParameterReceiver(&parameters);
  // The set drops duplicates and orders the entries as text, so for the same level "-128" comes
  // before "-16".
  std::set<std::string> entries;
  for (Option::EnChoice choice : capability.raidChoices()) {
    std::unique_ptr<Raid> level = raidLevelOf(choice);
    if (!level)
      continue;
    aspect->setRaidLevel(*level);
    entry(*aspect, capability, parameters, dictionary.getChoiceName(choice), entries);
  }
  // `parameters` is a local object, so it must be unregistered before it goes out of scope.
  aspect->clearParameterReceiver(&parameters);
  return TextList(entries.begin(), entries.end());
}

// Each entry is level, stripe size if selectable, ENABLE or DISABLE, then the sizes, joined by
// "-". A level named L with stripe 128 and sizes 1000 and 2000 gives "L-128-ENABLE-1000-2000".
TextList LogicalDriveCreateService::sizeTable() {
  return table([](CreateLogicalDriveAspect &aspect, const ServiceCapabilityReceiver &capability,
                  const ServiceParameterReceiver &parameters, const std::string &name, std::set<std::string> &entries) {
    ChoiceList quendal = capability.quendalChoices();
    quendal.sort();
    auto addQuendalEntries = [&](const std::string &prefix) {
      // With no quendal choices offered this loop adds nothing, so the level has no entry at all.
      for (Option::EnChoice q : quendal) {
        if (q == Option::ENABLE)
          aspect.enableQuendal();
        else
          aspect.disableQuendal();
        std::string text = prefix + Separator + (q == Option::ENABLE ? "ENABLE" : "DISABLE");
        // The sizes are read only after the quendal setting and the stripe size have been changed
        // on the aspect, since they have to match that combination.
        for (unsigned long long size : parameters.sizeChoices())
          text += Separator + TypeConversion::toText(static_cast<long long>(size));
        entries.insert(std::move(text));
      }
    };
    // Without a selectable stripe size the entry has no stripe field, so a reader of the table
    // must expect one field fewer.
    if (capability.stripeSelectable() != Option::YES) {
      addQuendalEntries(name);
      return;
    }
    for (unsigned long long stripe : parameters.stripeSizes()) {
      aspect.setStripeSize(TypeConversion::fromNumber(stripe));
      addQuendalEntries(name + Separator + TypeConversion::toText(static_cast<long long>(stripe)));
    }
  });
}

TextList LogicalDriveCreateService::defaultStripeSizeTable() {
  return table([](CreateLogicalDriveAspect &, const ServiceCapabilityReceiver &,
                  const ServiceParameterReceiver &parameters, const std::string &name, std::set<std::string> &entries) {
    // Runs right after the level was set and before any stripe size is chosen, so the value is the
    // one planned for that level by itself.
    entries.insert(name + Separator + TypeConversion::toText(static_cast<long long>(parameters.stripeSize())));
  });
}

// ---- commands ----

template <class F>
void LogicalDriveCreateService::change(JErrorReceiver &receiver, bool filtered, FaultCodes exclude, F setter) {
  Aspect aspect = acquire();
  if (!aspect)
    return;
  {
    // Declared after the aspect and inside its own block, so the filter is gone before the aspect
    // is released. It covers the setter, the validity check and `apply`.
    std::optional<ServiceErrorReceiver> filter;
    if (filtered)
      filter.emplace(*aspect, receiver, FaultCodes{}, exclude);
    // A setter returns false to give up the command; nothing is applied and `created_` keeps its
    // value.
    if (!setter(*aspect))
      return;
    // A plan the array cannot hold (no level, no stripe size, no space) is not written.
    if (!aspect->isValid())
      return;
    aspect->apply();
  }
  // Only a newly added drive is remembered. Re-planning an existing one leaves `created_` alone,
  // as does an apply that yields no number.
  if (!aspect->isReplanning() && aspect->appliedNumber() != NoDrive)
    created_ = aspect->appliedNumber();
}

void LogicalDriveCreateService::setRaid(Option::EnChoice choice, JErrorReceiver &receiver) {
  std::unique_ptr<Raid> level = raidLevelOf(choice);
  if (!level)
    return;
  // `level` is owned by this function and outlives the whole `change` call, so the aspect can use
  // the reference until the plan is applied.
  change(receiver, true, TooManyDrivesFaults, [&](CreateLogicalDriveAspect &aspect) {
    aspect.setRaidLevel(*level);
    return true;
  });
}

void LogicalDriveCreateService::setStripe(const unsigned long long &sectors, JErrorReceiver &receiver) {
  change(receiver, true, {}, [&](CreateLogicalDriveAspect &aspect) {
    aspect.setStripeSize(TypeConversion::fromNumber(sectors));
    return true;
  });
}

void LogicalDriveCreateService::setSize(const unsigned long long &sectors, JErrorReceiver &receiver) {
  // With `filtered` false no filter is built, so `receiver` is not used for this command.
  change(receiver, false, {}, [&](CreateLogicalDriveAspect &aspect) {
    aspect.setSize(sectors);
    return true;
  });
}

void LogicalDriveCreateService::setQuendal(Option::EnChoice choice, JErrorReceiver &receiver) {
  change(receiver, true, {}, [&](CreateLogicalDriveAspect &aspect) {
    // Any choice other than ENABLE counts as disable; `setCache` treats its choice the same way.
    if (choice == Option::ENABLE)
      aspect.enableQuendal();
    else
      aspect.disableQuendal();
    return true;
  });
}

void LogicalDriveCreateService::setCache(Option::EnChoice choice, JErrorReceiver &receiver) {
  change(receiver, true, {}, [&](CreateLogicalDriveAspect &aspect) {
    aspect.setCacheEnabled(choice == Option::ENABLE);
    return true;
  });
}

// The text counts source volumes from one; 0, an empty text and a text that is no number plan a
// data volume. Only a number among the offered source volumes is taken.
void LogicalDriveCreateService::setSourceVolume(const std::string &text, JErrorReceiver &receiver) {
  const long long number = TypeConversion::fromText(text);
  change(receiver, true, {}, [&](CreateLogicalDriveAspect &aspect) {
    // Clearing is a change like any other: the plan is still checked and applied afterwards.
    if (number == 0) {
      aspect.clearSourceVolume();
      return true;
    }
    ServiceCapabilityReceiver offered;
    aspect.describe(offered);
    const NumberList volumes = offered.sourceVolumes();
    // The range test comes first so that a negative number is never cast to unsigned. For "3" the
    // list is searched for volume 2.
    if (number < 1 || std::find(volumes.begin(), volumes.end(), static_cast<unsigned long long>(number - 1)) ==
                          volumes.end())
      return false;
    aspect.setSourceVolume(static_cast<std::uint8_t>(number - 1));
    return true;
  });
}

void LogicalDriveCreateService::createLogicalDrive(JErrorReceiver &receiver) {
  // The setter changes nothing, so the plan is applied just as the aspect proposes it. If a drive
  // was already added, this re-plans that drive and adds no second one.
  change(receiver, true, {}, [](CreateLogicalDriveAspect &) { return true; });
}

// ---- bindings ----

namespace {
using S = LogicalDriveCreateService;
// A binding sits in the array that matches the value type its method returns. A new key needs a
// row here as well as its id in the header, or these tables do not lead to it.
constexpr ReadBinding<S, ChoiceList> ChoiceLists[] = {
    bindRead<&S::cacheChoices>(S::LDRIVE_CACHE_CHOICES),
    bindRead<&S::volumeRoleChoices>(S::LDRIVE_VOLUME_ROLE_CHOICES),
    bindRead<&S::quendalChoices>(S::QUENDAL_CHOICES),
    bindRead<&S::raidChoices>(S::RAID_CHOICES),
    bindRead<&S::raidChoicesWithMaxDrives>(S::RAID_CHOICES_WITH_MAX_DRIVES),
};
constexpr ReadBinding<S, Option::EnChoice> Choices[] = {
    bindRead<&S::isLogicalDriveLimitReached>(S::IS_LDRIVE_LIMIT_REACHED),
    bindRead<&S::isQuendal>(S::IS_QUENDAL),
    bindRead<&S::isResourceVolumePossible>(S::IS_RESOURCE_VOLUME_POSSIBLE),
    bindRead<&S::cache>(S::LDRIVE_CACHE),
    bindRead<&S::volumeRole>(S::LDRIVE_VOLUME_ROLE),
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
    bindRead<&S::sizeTable>(S::LDRIVE_ADVANCED_SIZE_TABLE),
    bindRead<&S::sourceVolumeChoices>(S::SOURCE_VOLUME_CHOICES),
};
constexpr ReadBinding<S, std::string> Texts[] = {bindRead<&S::sourceVolumeNumber>(S::SOURCE_VOLUME_NUMBER)};
constexpr ReadTable<S> Reads{.choiceLists = ChoiceLists,
                             .choices = Choices,
                             .numberLists = NumberLists,
                             .numbers = Numbers,
                             .textLists = TextLists,
                             .texts = Texts};

// `createLogicalDrive` takes no value besides the receiver, hence the separate NoValue array.
constexpr WriteBinding<S, NoValue> NoValues[] = {bindWrite<&S::createLogicalDrive>(S::CREATE_LDRIVE)};
constexpr WriteBinding<S, Option::EnChoice> WriteChoices[] = {
    bindWrite<&S::setCache>(S::SET_LDRIVE_CACHE),
    bindWrite<&S::setQuendal>(S::SET_QUENDAL),
    bindWrite<&S::setRaid>(S::SET_RAID),
};
constexpr WriteBinding<S, unsigned long long> WriteNumbers[] = {
    bindWrite<&S::setSize>(S::SET_LDRIVE_SIZE),
    bindWrite<&S::setStripe>(S::SET_STRIPE),
};
constexpr WriteBinding<S, std::string> WriteTexts[] = {bindWrite<&S::setSourceVolume>(S::SET_SOURCE_VOLUME)};
constexpr WriteTable<S> Writes{
    .noValues = NoValues, .choices = WriteChoices, .numbers = WriteNumbers, .texts = WriteTexts};
} // namespace

// The tables are constants with static storage, so the returned pointers stay valid for the whole
// run and are shared by all service objects.
const ReadTable<LogicalDriveCreateService> *LogicalDriveCreateService::readTable() { return &Reads; }
const WriteTable<LogicalDriveCreateService> *LogicalDriveCreateService::writeTable() { return &Writes; }

} // namespace Service
