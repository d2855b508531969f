/*
 * Reads and changes the controller-wide settings of one controller: priorities, cache ratio, name,
 * surface scan delay, and which logical drives use the cache. The constructor takes the controller
 * from the context, and methods that need it answer NO, NO_CHOICE or an empty value, or do
 * nothing, when there is none. Most writes first make the controller the process-wide current one,
 * change a setting, then call the shared storage refresh. No write uses its error receiver, so a
 * refused value simply leaves the setting as it was. The tables at the end bind ids to methods by
 * value type.
 */
#include "services/controller_settings_service.h"

#include "model/controller/controller_parameters.h"

#include "services/error_converter.h"
#include "services/logical_drive_focus_sorter.h"
#include "services/capability_tests.h"
#include "model/commands/scsi_controller_context.h"
#include "services/task_capability_tests.h"
#include "services/type_conversion.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/commands/data_atoms.h"
#include "model/drives/logical_drive.h"
#include "model/drives/logical_drive_checks.h"
#include "model/sharedstorage/controller_refresh.h"
#include "model/transformation_capability.h"

namespace Service {

namespace {
using AcceleratorPresent = QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 210>;

// Two stored bytes count as high, 118 and 128, but only 118 is ever written by this service.
constexpr std::uint8_t PriorityMedium = 64, PriorityHigh = 118, PriorityHighToo = 128, PriorityLow = 0;

// Read share first, write share second; setCacheRatio relies on the same order when it turns the
// pair back into a ratio.
Unit::Percent toPercent(const QCacheRatio &ratio) {
  return {static_cast<std::uint8_t>(ratio.getRead()), static_cast<std::uint8_t>(ratio.getWrite())};
}

// Each logical drive of the controller, arrays and drives in container order.
template <class F> void forEachLogicalDrive(QScsiController &controller, F f) {
  for (QArray &array : controller.arrays())
    for (QLogicalDrive &drive : array.logicalDrives())
      f(drive);
}
} // namespace

// Matches exact bytes, not ranges: 64 gives MEDIUM, 118 and 128 give HIGH, and everything else
// gives LOW, so a stored 100 reads as LOW although it lies between the medium and high bytes.
Option::EnChoice ControllerSettingsService::toPriorityChoice(std::uint8_t stored) {
  if (stored == PriorityMedium)
    return Option::MEDIUM;
  if (stored == PriorityHigh || stored == PriorityHighToo)
    return Option::HIGH;
  return Option::LOW;
}

// Not a strict inverse of toPriorityChoice: a stored 128 reads as HIGH and is written back as 118.
// Any choice other than MEDIUM or HIGH, NO_CHOICE included, is stored as 0, the low byte.
std::uint8_t ControllerSettingsService::fromPriorityChoice(Option::EnChoice choice) {
  if (choice == Option::MEDIUM)
    return PriorityMedium;
  if (choice == Option::HIGH)
    return PriorityHigh;
  return PriorityLow;
}

ControllerSettingsService::ControllerSettingsService(ContextPtr context) : context_(std::move(context)) {
  // Only a context that is a ScsiControllerContext supplies a controller; with any other the
  // pointer keeps its initial value. The controller is borrowed, so nothing here deletes it.
  if (const auto *path = dynamic_cast<const ScsiControllerContext *>(context_.get()))
    controller_ = path->controller();
}

ControllerSettingsService::~ControllerSettingsService() { controller_ = nullptr; }

bool ControllerSettingsService::isValid() const {
  return signature_.isValid() && controller_ && controller_->isValid();
}

ChoiceList ControllerSettingsService::rebuildPriorityChoices() { return {Option::HIGH, Option::MEDIUM, Option::LOW}; }

// The choices are offered only when the controller has a transformation aspect and that aspect
// says it can transform. An empty list therefore means that there is no expansion to give a
// priority to, unlike the rebuild list, which is fixed.
ChoiceList ControllerSettingsService::expandPriorityChoices() {
  if (!controller_)
    return {};
  auto aspect = controller_->getTransformationCapabilityAspect();
  if (!aspect || !aspect->canTransform())
    return {};
  return {Option::HIGH, Option::MEDIUM, Option::LOW};
}

namespace {
// Shared by both priorities, with the atom type selecting which byte is read. The cache is asked
// for only after hasCache says there is one; otherwise the atom is pointed at null, and whatever
// byte it then yields still goes through toPriorityChoice. NO_CHOICE is thus reserved for a
// missing controller.
template <class Atom> Option::EnChoice readPriority(QScsiController *controller) {
  if (!controller)
    return Option::NO_CHOICE;
  return ControllerSettingsService::toPriorityChoice(Atom().on(controller->hasCache() ? &controller->cache() : nullptr).get());
}
} // namespace

Option::EnChoice ControllerSettingsService::rebuildPriority() { return readPriority<RebuildPriorityAtom>(controller_); }
Option::EnChoice ControllerSettingsService::expandPriority() { return readPriority<ExpandPriorityAtom>(controller_); }

Option::EnChoice ControllerSettingsService::hasDataLoss() {
  // The short circuit keeps the test from dereferencing a null controller, and a missing
  // controller answers NO. The two methods below do the same.
  return TypeConversion::boolToYesNo(controller_ && Capability::ControllerHasDataLoss().test(*controller_));
}

Option::EnChoice ControllerSettingsService::hasValidPartition() {
  return TypeConversion::boolToYesNo(controller_ && Capability::HasValidPartition().test(*controller_));
}

Option::EnChoice ControllerSettingsService::hasZuzoSectors() {
  return TypeConversion::boolToYesNo(controller_ && Capability::ControllerHasZuzoSectors().test(*controller_));
}

// Offers the whole ratio list of the controller family only when changing the ratio could matter:
// the cache status must be nonzero and at least one logical drive must have its cache enabled.
// Otherwise the list has a single entry, the ratio in force, so a page still has a value to show.
// For example, a nonzero status with every drive's cache off gives one entry.
PercentList ControllerSettingsService::cacheRatioChoices() {
  if (!controller_)
    return {};
  bool acceleratorInUse = false;
  if (AcceleratorPresent(controller_->hasCache() ? &controller_->cache() : nullptr).get() != 0)
    for (QArray &array : controller_->arrays()) {
      for (QLogicalDrive &drive : array.logicalDrives())
        if (drive.isCacheEnabled()) {
          acceleratorInUse = true;
          // This leaves only the loop over the drives of one array; the flag is tested again below
          // to leave the loop over arrays as well.
          break;
        }
      if (acceleratorInUse)
        break;
    }
  PercentList choices;
  if (acceleratorInUse) {
    QAbstractController &family = controller_->behaviour();
    for (const QCacheRatio *ratio = family.cacheRatiosBegin(); ratio != family.cacheRatiosEnd(); ++ratio)
      choices.push_back(toPercent(*ratio));
  } else {
    choices.push_back(cacheRatio());
  }
  return choices;
}

Unit::Percent ControllerSettingsService::cacheRatio() {
  if (!controller_)
    return {};
  QCacheRatio ratio(0, 0);
  controller_->settings().getCacheRatio(ratio);
  return toPercent(ratio);
}

TextList ControllerSettingsService::logicalDriveCacheChoices() {
  if (!controller_)
    return {};
  // The controller stays current through both the capability tests and the sorting, because the
  // scope ends only when the method returns.
  CurrentScope current(*controller_);
  TextList found;
  forEachLogicalDrive(*controller_, [&](QLogicalDrive &drive) {
    if (Capability::CacheChangeable().test(drive))
      found.push_back(TypeConversion::focusText(drive.context()));
  });
  // The drives were collected in container order, so they are sorted here for display.
  return sortLogicalDriveFoci(*controller_, found);
}

// In array order and drive order within each array: not re-sorted.
TextList ControllerSettingsService::logicalDriveCacheEnabledChoices() {
  if (!controller_)
    return {};
  CurrentScope current(*controller_);
  TextList found;
  forEachLogicalDrive(*controller_, [&](QLogicalDrive &drive) {
    // The first test is the one logicalDriveCacheChoices uses, so every drive listed here is also
    // in that list. A drive whose cache is on but cannot be changed is left out.
    if (Capability::CacheChangeable().test(drive) && Capability::CacheEnabled().test(drive))
      found.push_back(TypeConversion::focusText(drive.context()));
  });
  return found;
}

std::string ControllerSettingsService::maxBoxNameLength() {
  if (!controller_)
    return {};
  return TypeConversion::toText(controller_->behaviour().getMaxControllerNameLength());
}

std::string ControllerSettingsService::boxName() {
  if (!controller_)
    return {};
  STRING name(24);
  controller_->settings().getControllerName(name);
  return name.c_str();
}

std::string ControllerSettingsService::focus() {
  return controller_ ? TypeConversion::focusText(controller_->context()) : std::string();
}

std::string ControllerSettingsService::surfaceScanDelay() {
  if (!controller_)
    return {};
  return TypeConversion::toText(controller_->settings().getSurfaceScanDelay());
}

std::string ControllerSettingsService::surfaceScanDelayMinimum() {
  return TypeConversion::toText(MinimumSurfaceScanDelay);
}
std::string ControllerSettingsService::surfaceScanDelayMaximum() {
  return TypeConversion::toText(MaximumSurfaceScanDelay);
}

void ControllerSettingsService::clear(JErrorReceiver &) {
  if (!controller_)
    return;
  // The controller must be current before the configuration is cleared, and the refresh comes last
  // so that it works on the cleared state.
  CurrentScope current(*controller_);
  controller_->clearConfiguration();
  sharedstorage::refreshController(*controller_);
}

namespace {
// Stores the choice's byte in the controller parameters of the current controller, then refreshes.
template <class Atom> void writePriority(QScsiController *controller, Option::EnChoice choice) {
  if (!controller)
    return;
  CurrentScope current(*controller);
  // The atom is given no device here, unlike in readPriority, so the scope above is what decides
  // which controller receives the byte. Without it the write would go to whichever controller
  // happened to be current.
  Atom().write(ControllerSettingsService::fromPriorityChoice(choice));
  sharedstorage::refreshController(*controller);
}
} // namespace

void ControllerSettingsService::setRebuildPriority(Option::EnChoice choice, JErrorReceiver &) {
  writePriority<RebuildPriorityAtom>(controller_, choice);
}

void ControllerSettingsService::setExpandPriority(Option::EnChoice choice, JErrorReceiver &) {
  writePriority<ExpandPriorityAtom>(controller_, choice);
}

void ControllerSettingsService::setCacheRatio(Unit::Percent ratio, JErrorReceiver &) {
  if (!controller_)
    return;
  CurrentScope current(*controller_);
  controller_->settings().setCacheRatio(QCacheRatio(ratio.first, ratio.second));
  sharedstorage::refreshController(*controller_);
}

void ControllerSettingsService::setBoxName(const std::string &name, JErrorReceiver &) {
  if (!controller_)
    return;
  CurrentScope current(*controller_);
  STRING cut(BoxNameWidth);
  cut = STRING(name.c_str());
  controller_->settings().setControllerName(cut);
  sharedstorage::refreshController(*controller_);
}

// Does the work of both cache commands, which differ only in the flag. A focus that leads to no
// logical drive of this controller changes nothing and reports nothing.
void ControllerSettingsService::setLogicalDriveCache(const std::string &focusText, bool on) {
  if (!controller_)
    return;
  CurrentScope current(*controller_);
  const Glue::Focus focus(focusText);
  // The ids must be checked before they are narrowed to 16 bits, or a wrong id could hit a real
  // object: 65536 would become 0 and name array 0, and -1 would become 65535.
  if (focus.arrayId() < 0 || focus.arrayId() > 0xFFFF || focus.logicalDriveId() < 0 || focus.logicalDriveId() > 0xFFFF)
    return;
  QArray *array = controller_->arrays().get(static_cast<std::uint16_t>(focus.arrayId()));
  // The drive is looked up inside the array just found, since a logical drive id is searched only
  // under its own array. A missing array gives a null drive, which the next test catches together
  // with a drive that has no context.
  QLogicalDrive *drive = array ? array->logicalDrives().get(static_cast<std::uint16_t>(focus.logicalDriveId())) : nullptr;
  if (!drive || !drive->context())
    return;
  auto aspect = drive->getModifyAspect();
  aspect->setCacheEnabled(on);
  // The aspect takes the new value first and is then told to apply it, so the order of these two
  // calls matters.
  aspect->apply();
}

void ControllerSettingsService::enableLogicalDriveCache(const std::string &focusText, JErrorReceiver &) {
  setLogicalDriveCache(focusText, true);
}
void ControllerSettingsService::disableLogicalDriveCache(const std::string &focusText, JErrorReceiver &) {
  setLogicalDriveCache(focusText, false);
}

// A delay outside the range the page offers is refused: the controller stores ten times the value
// in tenths, and a delay of 0 or one beyond 30 seconds is no setting a user can choose.
void ControllerSettingsService::setSurfaceScanDelay(const std::string &text, JErrorReceiver &) {
  if (!controller_)
    return;
  // The number is kept wide until the range check has passed. Narrowed first, 65546 would turn
  // into 10 and could pass as an ordinary delay.
  const long long seconds = TypeConversion::fromText(text);
  if (seconds < MinimumSurfaceScanDelay || seconds > MaximumSurfaceScanDelay)
    return;
  controller_->settings().setSurfaceScanDelay(static_cast<std::uint16_t>(seconds));
}

namespace {
using S = ControllerSettingsService;
// Read rows are grouped by the type the method returns, so a new read belongs in the array of its
// result type, and a new type also needs its field set in the read table below.
constexpr ReadBinding<S, ChoiceList> ChoiceLists[] = {
    bindRead<&S::expandPriorityChoices>(S::EXPAND_PRIORITY_CHOICES),
    bindRead<&S::rebuildPriorityChoices>(S::REBUILD_PRIORITY_CHOICES),
};
constexpr ReadBinding<S, Option::EnChoice> Choices[] = {
    bindRead<&S::expandPriority>(S::EXPAND_PRIORITY),     bindRead<&S::hasDataLoss>(S::HAS_DATA_LOSS),
    bindRead<&S::hasZuzoSectors>(S::HAS_ZUZO_SECTORS),    bindRead<&S::hasValidPartition>(S::HAS_VALID_PARTITION),
    bindRead<&S::rebuildPriority>(S::REBUILD_PRIORITY),
};
constexpr ReadBinding<S, PercentList> PercentLists[] = {bindRead<&S::cacheRatioChoices>(S::CACHE_RATIO_CHOICES)};
constexpr ReadBinding<S, Unit::Percent> Percents[] = {bindRead<&S::cacheRatio>(S::CACHE_RATIO)};
constexpr ReadBinding<S, TextList> TextLists[] = {
    bindRead<&S::logicalDriveCacheChoices>(S::LDRIVE_CACHE_CHOICES),
    bindRead<&S::logicalDriveCacheEnabledChoices>(S::LDRIVE_CACHE_ENABLED_CHOICES),
};
constexpr ReadBinding<S, std::string> Texts[] = {
    bindRead<&S::boxName>(S::BOXNAME),
    bindRead<&S::focus>(S::FOCUS),
    bindRead<&S::maxBoxNameLength>(S::MAX_BOXNAME_LEN),
    bindRead<&S::surfaceScanDelay>(S::SURFACE_SCAN_DELAY),
    bindRead<&S::surfaceScanDelayMinimum>(S::SURFACE_SCAN_DELAY_MIN),
    bindRead<&S::surfaceScanDelayMaximum>(S::SURFACE_SCAN_DELAY_MAX),
};
constexpr ReadTable<S> Reads{.choiceLists = ChoiceLists,
                             .choices = Choices,
                             .percentLists = PercentLists,
                             .percents = Percents,
                             .textLists = TextLists,
                             .texts = Texts};

constexpr WriteBinding<S, NoValue> NoValues[] = {bindWrite<&S::clear>(S::CLEAR)};
constexpr WriteBinding<S, Option::EnChoice> WriteChoices[] = {
    bindWrite<&S::setExpandPriority>(S::EXPAND_PRIORITY_COMMAND),
    bindWrite<&S::setRebuildPriority>(S::REBUILD_PRIORITY_COMMAND),
};
constexpr WriteBinding<S, Unit::Percent> WritePercents[] = {bindWrite<&S::setCacheRatio>(S::CACHE_RATIO_COMMAND)};
// All four of these commands carry text, but with different meanings: a name, the focus of a
// logical drive for the two cache commands, and a number of seconds for the delay. Each method
// interprets its own text.
constexpr WriteBinding<S, std::string> WriteTexts[] = {
    bindWrite<&S::setBoxName>(S::BOXNAME_COMMAND),
    bindWrite<&S::disableLogicalDriveCache>(S::DISABLE_LDRIVE_CACHE),
    bindWrite<&S::enableLogicalDriveCache>(S::ENABLE_LDRIVE_CACHE),
    bindWrite<&S::setSurfaceScanDelay>(S::SURFACE_SCAN_SET_DELAY),
};
// Designated initializers must follow the order in which the table type declares its fields, so a
// new field cannot be put just anywhere in the list.
constexpr WriteTable<S> Writes{
    .noValues = NoValues, .choices = WriteChoices, .percents = WritePercents, .texts = WriteTexts};
} // namespace

const ReadTable<ControllerSettingsService> *ControllerSettingsService::readTable() { return &Reads; }
const WriteTable<ControllerSettingsService> *ControllerSettingsService::writeTable() { return &Writes; }

} // namespace Service
