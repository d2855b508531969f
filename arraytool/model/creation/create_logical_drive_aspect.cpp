/*
 * Plans a new or existing logical drive on private copies of the controller and writes it to the
 * real one on apply(). The planning copy holds the planned drive, while the baseline copy lacks it
 * and answers how much would fit. A setter stores its value, runs the update rules for its event
 * on the planning copy, and then the notify rules, which pass the corrected values to the
 * receivers. Both rule tables are read top down, so their row order is part of the logic.
 */
#include "creation/create_logical_drive_aspect.h"

#include "array.h"
#include "controller/scsi_controller.h"
#include "creation/qerror_receiver.h"
#include "drives/geometry.h"
#include "drives/logical_drive.h"
#include "drives/logical_drive_checks.h"
#include "drives/logical_drive_summary.h"
#include "drives/one_path_context.h"
#include "raid/raid.h"
#include "rules/logical_drive_attribute_map.h"
#include "rules/logical_drive_rules.h"
#include "sharedstorage/logical_drive_access.h"

namespace createplan {

// Rows for one event run in this order, and later ones use what earlier ones settled: the size
// limit depends on the RAID level and stripe size, so the size rows come after both.
// SourceVolumeChanged does nothing here because the source is written by apply().
const UpdateRule kUpdateRules[16] = {
    {Everything, Update::ApplyRaidLevel, UpdateCondition::Always},
    {Everything, Update::KeepOrDefaultStripeSize, UpdateCondition::Always},
    {Everything, Update::CollectStripeSizes, UpdateCondition::Always},
    {Everything, Update::ClampSize, UpdateCondition::Always},
    {Everything, Update::ApplyCacheFlag, UpdateCondition::ControllerHasCache},
    {RaidLevelChanged, Update::ApplyRaidLevel, UpdateCondition::Always},
    {RaidLevelChanged, Update::DefaultStripeSize, UpdateCondition::Always},
    {RaidLevelChanged, Update::CollectStripeSizes, UpdateCondition::Always},
    {RaidLevelChanged, Update::MaximizeSize, UpdateCondition::Always},
    {StripeSizeChanged, Update::KeepOrDefaultStripeSize, UpdateCondition::Always},
    {StripeSizeChanged, Update::ClampSize, UpdateCondition::Always},
    {ModelCodeChanged, Update::ApplyModelCode, UpdateCondition::Always},
    {ModelCodeChanged, Update::MaximizeSize, UpdateCondition::Always},
    {SizeChanged, Update::ClampSize, UpdateCondition::Always},
    {CacheChanged, Update::ApplyCacheFlag, UpdateCondition::Always},
    {SourceVolumeChanged, Update::Nothing, UpdateCondition::Always},
};

// Rows that call the parameter receiver without a null check need the Receiver condition. A size
// change does not repeat the maximum, which does not depend on the chosen size. CacheChanged and
// SourceVolumeChanged have no rows, so those events send nothing.
const NotifyRule kNotifyRules[31] = {
    {Everything, Notify::TellRaidLevel, NotifyCondition::Receiver},
    {Everything, Notify::TellStripeSizeChoices, NotifyCondition::Receiver},
    {Everything, Notify::TellStripeSize, NotifyCondition::Receiver},
    {Everything, Notify::TellModelCode, NotifyCondition::Receiver},
    {Everything, Notify::TellSize, NotifyCondition::Receiver},
    {Everything, Notify::TellArraySpace, NotifyCondition::Receiver},
    {Everything, Notify::TellMaximumSize, NotifyCondition::Receiver},
    {Everything, Notify::TellMaximumArraySpace, NotifyCondition::Receiver},
    {Everything, Notify::TellCacheFlag, NotifyCondition::Receiver},
    {Everything, Notify::ReportTooManyDrives, NotifyCondition::TooManyDrives},
    {Everything, Notify::TellSourceVolume, NotifyCondition::SourceVolumeChoices},
    {RaidLevelChanged, Notify::TellStripeSizeChoices, NotifyCondition::Receiver},
    {RaidLevelChanged, Notify::TellStripeSize, NotifyCondition::Receiver},
    {RaidLevelChanged, Notify::TellSize, NotifyCondition::Receiver},
    {RaidLevelChanged, Notify::TellArraySpace, NotifyCondition::Receiver},
    {RaidLevelChanged, Notify::TellMaximumSize, NotifyCondition::Receiver},
    {RaidLevelChanged, Notify::TellMaximumArraySpace, NotifyCondition::Receiver},
    {RaidLevelChanged, Notify::ReportTooManyDrives, NotifyCondition::TooManyDrives},
    {StripeSizeChanged, Notify::TellSize, NotifyCondition::Receiver},
    {StripeSizeChanged, Notify::TellArraySpace, NotifyCondition::Receiver},
    {StripeSizeChanged, Notify::TellMaximumSize, NotifyCondition::Receiver},
    {StripeSizeChanged, Notify::TellMaximumArraySpace, NotifyCondition::Receiver},
    {ModelCodeChanged, Notify::TellSize, NotifyCondition::Receiver},
    {ModelCodeChanged, Notify::TellArraySpace, NotifyCondition::Receiver},
    {ModelCodeChanged, Notify::TellMaximumSize, NotifyCondition::Receiver},
    {ModelCodeChanged, Notify::TellMaximumArraySpace, NotifyCondition::Receiver},
    {SizeChanged, Notify::ReportSizeTooSmall, NotifyCondition::UsableSizeZero},
    {SizeChanged, Notify::ReportSizeAdjusted, NotifyCondition::UsableSizeAdjusted},
    {SizeChanged, Notify::ReportBigDrive, NotifyCondition::AboveClassicSize},
    {SizeChanged, Notify::TellSize, NotifyCondition::Receiver},
    {SizeChanged, Notify::TellArraySpace, NotifyCondition::Receiver},
};

} // namespace createplan

using namespace createplan;

namespace {

std::uint32_t low32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

// A copy of `context` whose controller, cache, array and logical drive are the given ones.
std::unique_ptr<ContextCapsule> contextNaming(const ContextCapsule &context, QScsiController *controller,
                                              QArray *array, QLogicalDrive *drive) {
  // Works on a clone, so the caller's context keeps its own subjects. A part that the context's
  // type does not have fails its dynamic_cast and is passed over.
  std::unique_ptr<ContextCapsule> copy(context.clone());
  if (auto *part = dynamic_cast<ScsiControllerContext *>(copy.get()))
    part->setController(controller);
  if (auto *part = dynamic_cast<CacheContext *>(copy.get()))
    part->setCache(controller ? &controller->cache() : nullptr);
  if (auto *part = dynamic_cast<ArrayContext *>(copy.get()))
    part->setArray(array);
  if (auto *part = dynamic_cast<LogicalDriveContext *>(copy.get()))
    part->setLogicalDrive(drive);
  return copy;
}

} // namespace

// ---- precheck ----

bool CreateLogicalDriveAspect::canCreate(const ContextCapsule &context, QError &error) {
  // The checks run from the array's own rule to failed drives to free space, and the first that
  // fails supplies the error. Without an array the answer is false and error is left untouched.
  ContextSubjects s = contextSubjects(context);
  if (!s.array)
    return false;
  CurrentScope scope(s.controller);
  bool yes = s.array->canAddLogicalDrive(error);
  if (yes && arrayHasFailedDrive(*s.array)) {
    error = QError(ArrayHasFailedDrive);
    yes = false;
  }
  if (yes && !s.array->hasUnusedSpace()) {
    error = QError(NotEnoughSpace);
    yes = false;
  }
  return yes;
}

// ---- construction ----

CreateLogicalDriveAspect::CreateLogicalDriveAspect(const ContextCapsule &context) : context_(context.clone()) {
  ContextSubjects s = contextSubjects(*context_);
  // An early return here or below leaves the object incomplete; isValid() then reports false and
  // the other methods test for the missing pieces.
  if (!s.controller || !s.array)
    return;
  replanning_ = s.drive ? 1 : 0;
  // Each copy leaves the caller's current controller as it was.
  planning_ = std::make_unique<QScsiController>(*s.controller);
  baseline_ = std::make_unique<QScsiController>(*s.controller);
  planningArray_ = planning_->arrays().get(s.array->number());
  baselineArray_ = baseline_->arrays().get(s.array->number());
  if (!planningArray_ || !baselineArray_)
    return;

  // Both branches end with the planned drive in the planning copy and absent from the baseline. An
  // existing drive is taken out of the baseline so that its own space counts as available to it; a
  // new one is inserted into the planning copy alone.
  if (replanning_) {
    plannedNumber_ = s.drive->getNumber();
    CurrentScope baseline(baseline_.get());
    baselineArray_->logicalDrives().removeAt(plannedNumber_);
    baselineArray_->rebuildConfiguration();
  } else {
    CurrentScope planning(planning_.get());
    QLogicalDrive fresh = planningArray_->newLogicalDrive();
    plannedNumber_ = fresh.getNumber();
    planningArray_->logicalDrives().insert(fresh);
  }
  // Looked up again because insert() was given a local object; later writes must go to the drive
  // held by the array.
  planned_ = planningArray_->logicalDrives().get(plannedNumber_);

  // The family answers the model's RAID table from the planning copy's firmware.
  CurrentScope planning(planning_.get());
  table_ = planning_->getRaidTable();
  if (!table_ && planningArray_->raidTable())
    table_.reset(planningArray_->raidTable()->clone());
  if (!table_)
    return;
  // The order matters: takeDefaults() picks from the collected levels, and update() then writes
  // those defaults to the planned drive.
  collectRaidLevels();
  sourceChoices_.clear();
  takeDefaults();
  update(Everything);
  QError unsupported;
  // Support is asked of the caller's context, but the access object is bound to the planning copy,
  // so edits to it stay off the real drive until apply().
  if (planned_ && LogicalDriveAccess::isSupported(*context_, unsupported))
    access_ = std::make_unique<LogicalDriveAccess>(
        *contextNaming(*context_, planning_.get(), planningArray_, planned_));
}

CreateLogicalDriveAspect::~CreateLogicalDriveAspect() {
  // Released first because its context names the planning controller, array and drive, which must
  // still exist while it goes away.
  access_.reset();
  parameterReceiver_ = nullptr;
  errorReceiver_ = nullptr;
  planned_ = nullptr;
  planningArray_ = nullptr;
  baselineArray_ = nullptr;
  levels_.clear();
}

// Offers a level if the array has a suitable number of drives and the level's default stripe size
// yields a nonzero size. The entries are pointers into table_, so the table must outlive them and
// stay unchanged.
void CreateLogicalDriveAspect::collectRaidLevels() {
  levels_.clear();
  std::uint32_t members = planningArray_->physicalDriveCount();
  for (auto it = table_->begin(); it != table_->end(); ++it) {
    QError ignored;
    if (it->checkDriveCount(members, ignored) && usable(*it, table_->getDefaultStripeSize(*it), model_) != 0)
      levels_.push_back(&*it);
  }
}

// The planned drive, the table and the baseline array each read through their own cache.
void CreateLogicalDriveAspect::takeDefaults() {
  // Sets the plan's fields without touching the planned drive; callers follow with
  // update(Everything) to write them there.
  raid_.reset();
  model_ = SystemModelDefault;
  if (replanning_ && planned_) {
    // A drive read from the controller is planned from its record there; one that exists only in
    // the edited configuration has no such record and is planned from its own settings.
    bool saved = planned_->isConfigured();
    std::uint8_t code = saved ? planned_->summary().getFaultTolerance() : planned_->getFaultTolerance();
    raid_.reset(createRaid(normalizeRaidCode(code)));
    stripe_ = saved ? planned_->summary().getStripeSize() : planned_->getStripeSize();
    model_ = planned_->getSystemModelCode();
    cache_ = planned_->isCacheEnabled() ? 1 : 0;
    size_ = planned_->getSize();
    source_ = planned_->getVolumeType() == 1 ? planned_->getSourceDrive() : NoSourceVolume;
    return;
  }
  stripe_ = 0;
  size_ = 0;
  // The last level that fits is the default, so the table's order decides it, and the size starts
  // at the maximum. With no level, raid_ stays null and stripe and size stay 0, which isValid()
  // rejects.
  if (!levels_.empty()) {
    raid_.reset(levels_.back()->clone());
    stripe_ = table_->getDefaultStripeSize(*raid_);
    size_ = usable(*raid_, stripe_, model_);
  }
  if (hasCache())
    cache_ = 1;
  source_ = NoSourceVolume;
}

// ---- size questions, asked of the baseline array, which reads through its own cache ----

std::uint64_t CreateLogicalDriveAspect::usable(const Raid &level, std::uint16_t stripe, std::uint16_t code) const {
  // Zero means that nothing fits, and the level, stripe and validity checks rely on that meaning.
  if (!baselineArray_)
    return 0;
  return baselineArray_->usableLogicalDriveSize(static_cast<std::uint8_t>(level.getCode()), stripe, code);
}

// Asks for the current level and stripe size but with the caller's model code, so the effect of
// another code can be seen without selecting it.
std::uint64_t CreateLogicalDriveAspect::usableSize(std::uint16_t code) const {
  if (!raid_ || !planning_)
    return 0;
  return usable(*raid_, stripe_, code);
}

std::uint64_t CreateLogicalDriveAspect::maximumArraySpace() const {
  if (!raid_ || !baselineArray_)
    return 0;
  return baselineArray_->rawSpaceOfUsableMaximum(static_cast<std::uint8_t>(raid_->getCode()), stripe_, model_);
}

// Keeps the stripe sizes that the table lists for the level and that leave a usable size. If the
// table lists 128, 256 and 512 and the usable size for 512 is 0, the result is 128 and 256.
std::set<std::uint16_t> CreateLogicalDriveAspect::stripeChoices(const Raid &level, std::uint16_t code) const {
  std::set<std::uint16_t> choices;
  if (!table_ || !table_->supportsRaid(level))
    return choices;
  for (std::uint16_t stripe : table_->getStripeSizes(level))
    if (usable(level, stripe, code) != 0)
      choices.insert(stripe);
  return choices;
}

bool CreateLogicalDriveAspect::hasCache() const {
  // Whether there is a cache at all is settled first; only then is the field that reports it
  // present read.
  if (!planning_ || !planning_->hasCache())
    return false;
  return ctlfield::CachePresent(&planning_->cache()).get() != 0;
}

// Compares the stripe choices under both model codes for each offered level; one differing set is
// enough for false. Sizes are not compared, and with no levels the answer is true.
bool CreateLogicalDriveAspect::quendalMakesNoDifference() const {
  if (!planning_)
    return true;
  for (const Raid *level : levels_)
    if (stripeChoices(*level, SystemModelDefault) != stripeChoices(*level, SystemModelQuendal))
      return false;
  return true;
}

// ---- rules ----

// Called by `update`, which has made the planning copy current.
template <class F> void CreateLogicalDriveAspect::writePlanned(F write, bool rebuild) {
  if (!planned_)
    return;
  // apply() has to follow the write and the rebuild has to follow apply(), so that the layout is
  // computed from the new setting. The cache flag skips the rebuild, as it takes no space in the
  // array.
  write();
  planned_->apply();
  if (rebuild)
    planningArray_->rebuildConfiguration();
}

void CreateLogicalDriveAspect::update(Event event) {
  if (!planning_ || !table_)
    return;
  // Makes the planning copy current for the whole run of rules, which writePlanned() depends on.
  CurrentScope planning(planning_.get());
  for (const UpdateRule &rule : kUpdateRules)
    if (rule.event == event && (rule.condition == UpdateCondition::Always || hasCache()))
      runUpdate(rule.action);
}

void CreateLogicalDriveAspect::runUpdate(Update action) {
  // A level missing from the table has no default there, so the stripe size is then left as it is.
  bool listed = raid_ && table_->supportsRaid(*raid_);
  switch (action) {
  case Update::ApplyRaidLevel:
    if (raid_)
      writePlanned([&] { planned_->setFaultTolerance(static_cast<std::uint8_t>(raid_->getCode())); });
    break;
  case Update::KeepOrDefaultStripeSize:
  case Update::DefaultStripeSize:
    // An explicit default replaces the stripe size outright, while the keeping variant does so
    // only if the level does not support it. If a level supports 128 and 256 with default 256,
    // then 512 becomes 256 but 128 stays.
    if (listed && (action == Update::DefaultStripeSize || !table_->supportsStripeSize(*raid_, stripe_)))
      stripe_ = table_->getDefaultStripeSize(*raid_);
    writePlanned([&] { planned_->setStripeSize(stripe_); });
    break;
  case Update::CollectStripeSizes:
    stripes_ = raid_ ? stripeChoices(*raid_, model_) : std::set<std::uint16_t>();
    break;
  case Update::ClampSize:
  case Update::MaximizeSize: {
    // Clamping lowers a size that is too large; maximizing replaces it in either direction. With a
    // maximum of 1000, 1500 becomes 1000 both ways, while 400 stays 400 when clamped and becomes
    // 1000 when maximized. Without a level the maximum is 0, and so is the size.
    std::uint64_t maximum = raid_ ? usable(*raid_, stripe_, model_) : 0;
    if (action == Update::MaximizeSize || maximum < size_)
      size_ = maximum;
    writePlanned([&] { planned_->setRequestedSize(low32(size_)); });
    break;
  }
  case Update::ApplyModelCode:
    writePlanned([&] { planned_->setSystemModelCode(model_); });
    break;
  case Update::ApplyCacheFlag:
    writePlanned([&] { planned_->setCacheEnabled(cache_ != 0); }, false);
    break;
  case Update::Nothing:
    break;
  }
}

void CreateLogicalDriveAspect::notify(Event event) {
  if (!planning_ || !planningArray_)
    return;
  for (const NotifyRule &rule : kNotifyRules) {
    // Fresh for each rule: holds() fills it with the details that ReportTooManyDrives passes on.
    QError tooMany;
    if (rule.event == event && holds(rule.condition, tooMany))
      runNotify(rule.action, tooMany);
  }
}

// The size conditions compare the plan with what the rebuilt layout gave the drive. If size_ is
// 1000 and the drive came out at 960, the size was adjusted; if it came out at 0, it is too small,
// and the two exclude each other.
bool CreateLogicalDriveAspect::holds(NotifyCondition condition, QError &tooMany) const {
  switch (condition) {
  case NotifyCondition::Receiver:
    return parameterReceiver_ != nullptr;
  case NotifyCondition::TooManyDrives:
    return raid_ && raid_->hasTooManyDrives(planningArray_->physicalDriveCount(), tooMany);
  case NotifyCondition::SourceVolumeChoices:
    return !sourceChoices_.empty();
  case NotifyCondition::UsableSizeZero:
    return planned_ && planned_->getSize() == 0;
  case NotifyCondition::UsableSizeAdjusted:
    return planned_ && planned_->getSize() != 0 && planned_->getSize() != size_;
  case NotifyCondition::AboveClassicSize:
    return size_ > QLogicalDrive::LargestClassicSize;
  }
  return false;
}

void CreateLogicalDriveAspect::runNotify(Notify action, const QError &tooMany) {
  // May be null: rows under the Receiver condition are not reached then, but TellSourceVolume runs
  // under another condition and tests it itself.
  LogicalDriveParameterReceiver *r = parameterReceiver_;
  switch (action) {
  case Notify::TellRaidLevel:
    if (raid_)
      r->setRaid(*raid_);
    break;
  case Notify::TellStripeSizeChoices:
    r->setStripeSizes(stripes_);
    break;
  case Notify::TellStripeSize:
    r->setStripeSize(stripe_);
    break;
  case Notify::TellModelCode:
    r->setSystemModelCode(model_);
    break;
  case Notify::TellSize:
    // Reports the size the planned drive really got, not the requested size_.
    r->setSize(planned_ ? planned_->getSize() : 0);
    break;
  case Notify::TellArraySpace:
    r->setSpacePerDrive(planned_ ? planned_->getTotalSpace() : 0);
    break;
  case Notify::TellMaximumSize:
    r->setMaximumSize(low32(raid_ ? usable(*raid_, stripe_, model_) : 0));
    break;
  case Notify::TellMaximumArraySpace:
    r->setMaximumSize64(maximumArraySpace());
    break;
  case Notify::TellCacheFlag:
    r->setCacheEnabled(cache_ != 0);
    break;
  case Notify::TellSourceVolume:
    if (r && source_ != NoSourceVolume)
      r->setSourceVolume(source_);
    break;
  case Notify::ReportTooManyDrives:
    if (errorReceiver_)
      errorReceiver_->receive(tooMany);
    break;
  case Notify::ReportSizeTooSmall:
    report(SizeTooSmall);
    break;
  case Notify::ReportSizeAdjusted:
    report(SizeAdjusted);
    break;
  case Notify::ReportBigDrive:
    report(BigDrive);
    break;
  }
}

// Without an error receiver the report is dropped; it is not kept for one that registers later.
void CreateLogicalDriveAspect::report(std::int32_t code) const {
  if (errorReceiver_)
    errorReceiver_->receive(QError(code));
}

// ---- setters ----

void CreateLogicalDriveAspect::setRaidLevel(const Raid &level) {
  // Levels are compared by code, since raid_ holds a clone and not the caller's object. The
  // receivers are told even when nothing changed, so a display that proposed the value is brought
  // back in line.
  if (!raid_ || raid_->getCode() != level.getCode()) {
    raid_.reset(level.clone());
    update(RaidLevelChanged);
  }
  notify(RaidLevelChanged);
}

template <class T> void CreateLogicalDriveAspect::change(T &setting, T value, Event event) {
  // setting refers to the member itself, so the update rules may correct it before notify() runs.
  // With a maximum of 1000, setSize(1500) stores 1500, the clamp makes it 1000, and the receiver
  // hears the result.
  if (setting != value) {
    setting = value;
    update(event);
  }
  notify(event);
}

void CreateLogicalDriveAspect::setStripeSize(std::uint16_t sectors) { change(stripe_, sectors, StripeSizeChanged); }
void CreateLogicalDriveAspect::setSize(std::uint64_t sectors) { change(size_, sectors, SizeChanged); }
void CreateLogicalDriveAspect::setCacheEnabled(bool enabled) {
  change(cache_, std::uint8_t(enabled ? 1 : 0), CacheChanged);
}
// Switching the model code also maximizes the size, so a size chosen earlier is lost. Asking for
// the code already in use keeps it.
void CreateLogicalDriveAspect::enableQuendal() { change(model_, SystemModelQuendal, ModelCodeChanged); }
void CreateLogicalDriveAspect::disableQuendal() { change(model_, SystemModelDefault, ModelCodeChanged); }
// The number is merely stored until apply(); neither the planned drive nor a receiver learns of it
// at this point.
void CreateLogicalDriveAspect::setSourceVolume(std::uint8_t number) { change(source_, number, SourceVolumeChanged); }
void CreateLogicalDriveAspect::clearSourceVolume() { setSourceVolume(NoSourceVolume); }

void CreateLogicalDriveAspect::reset() {
  if (!planning_)
    return;
  // Repeats the last steps of construction with the same table and levels, then sends the full
  // state to the receivers.
  takeDefaults();
  update(Everything);
  notify(Everything);
}

// A new receiver gets the full state at once and need not ask for it. The pointer is not owned, so
// a receiver must clear itself before it is destroyed.
void CreateLogicalDriveAspect::setParameterReceiver(LogicalDriveParameterReceiver *receiver) {
  parameterReceiver_ = receiver;
  notify(Everything);
}

void CreateLogicalDriveAspect::clearParameterReceiver(LogicalDriveParameterReceiver *receiver) {
  // A receiver that has already been replaced cannot disconnect its successor by a late call.
  if (parameterReceiver_ == receiver)
    parameterReceiver_ = nullptr;
}

void CreateLogicalDriveAspect::setErrorReceiver(ErrorReceiver *receiver) { errorReceiver_ = receiver; }

void CreateLogicalDriveAspect::clearErrorReceiver(ErrorReceiver *receiver) {
  if (errorReceiver_ == receiver)
    errorReceiver_ = nullptr;
}

// ---- describe, validity, apply ----

void CreateLogicalDriveAspect::describe(LogicalDriveCapabilityReceiver &receiver) const {
  if (!planning_)
    return;
  // The capabilities are read from the planning copy, so it must be current while the receiver is
  // filled.
  CurrentScope planning(planning_.get());
  receiver.setRaidLevels(levels_);
  receiver.setCachePresent(hasCache());
  receiver.setStripeSelectable(planning_->getCapabilityFlag());
  receiver.setQuendalPossible(quendalMakesNoDifference());
  receiver.setAccessControlSupported(access_ != nullptr);
  receiver.setResourceVolumePossible(!sourceChoices_.empty());
  if (!sourceChoices_.empty())
    receiver.setSourceVolumes(sourceChoices_);
}

bool CreateLogicalDriveAspect::isValid() const {
  // Each pointer is tested before the object behind it is asked, so the order of this chain must
  // be kept.
  if (!signature_.isValid() || !context_ || !planning_ || !planning_->isValid() || !planningArray_ ||
      !planningArray_->isValid() || !planned_ || !planned_->isValid() || !table_ || !table_->isValid())
    return false;
  if (levels_.empty() || !raid_ || stripe_ == 0 || (model_ != SystemModelDefault && model_ != SystemModelQuendal))
    return false;
  if (stripes_.empty())
    return false;
  // Checks the collected choices again against the table and the baseline; one that is no longer
  // supported or has no usable size makes the plan invalid.
  for (std::uint16_t stripe : stripes_)
    if (!table_->supportsStripeSize(*raid_, stripe) || usable(*raid_, stripe, model_) == 0)
      return false;
  return (!parameterReceiver_ || parameterReceiver_->isValid()) && (!errorReceiver_ || errorReceiver_->isValid());
}

// Repeats the plan on the controller named by the context. A replanned drive is changed in place;
// otherwise a new drive is added, and its number is remembered so that a second apply() replaces
// it instead of adding another.
void CreateLogicalDriveAspect::apply() {
  ContextSubjects s = contextSubjects(*context_);
  if (!s.controller || !s.array || !planned_)
    return;
  bool cache = hasCache();
  CurrentScope scope(s.controller);
  QLogicalDrive *target = s.drive;
  if (!replanning_) {
    // The drive an earlier apply added goes first; a drive the controller already holds is never
    // taken for it.
    auto &drives = s.array->logicalDrives();
    for (std::uint8_t number : {plannedNumber_, appliedNumber_}) {
      const auto &view = drives;
      // The isNew() test protects a drive the controller already holds under the same number.
      if (drives.hasLabel(number) && view.get(number)->isNew())
        drives.removeAt(number);
    }
    QLogicalDrive fresh = s.array->newLogicalDrive();
    std::uint8_t number = fresh.getNumber();
    drives.insert(fresh);
    s.array->rebuildConfiguration();
    // Fetched by number after the rebuild, because fresh is only the local object that was handed
    // to insert().
    target = drives.hasLabel(number) ? drives.get(number) : nullptr;
    if (target)
      appliedNumber_ = number;
  }
  if (!target)
    return;
  if (raid_)
    target->setFaultTolerance(static_cast<std::uint8_t>(raid_->getCode()));
  target->setStripeSize(stripe_);
  target->setSystemModelCode(model_);
  target->setRequestedSize(low32(size_));
  if (cache)
    target->setCacheEnabled(cache_ != 0);
  // Type 1 marks a drive that has a source. takeDefaults() reads the source back only for that
  // type, so type and source number must be written together.
  ldfield::VolumeType(target->getNumber(), target->cache()).write(source_ == NoSourceVolume ? 0 : 1);
  if (source_ != NoSourceVolume)
    ldfield::SourceDrive(target->getNumber(), target->cache()).write(source_);
  target->apply();
  // Access settings are saved once the target has its other settings, through a context that names
  // the real drive instead of the planned one.
  if (access_)
    access_->saveTo(*contextNaming(*context_, s.controller, s.array, target), LogicalDriveAccess::SaveAll);
  // The layout is rebuilt after the last setting is in place, and the controller prepares its
  // configuration from that result.
  s.array->rebuildConfiguration();
  s.controller->prepareConfiguration();
}
