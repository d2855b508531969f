/*
 * Applies the lines of a configuration script, one setter per keyword, to the working copy of a
 * controller held by a ControllerImageContext. A setter first sends on a warning held back from an
 * earlier line; then it acts itself or calls run, which picks a handler from a table by slot.
 * installHandlers fills that table from the method and from whether the selected array and logical
 * drive are already configured. Array and logical drive lines select the objects that later lines
 * act on, so they must come first. The first error reported here sets errorReported_, which makes
 * most later lines do nothing.
 */
#include "services/qtr_service.h"

#include "base/vocabulary.h"
#include "services/array_create_service.h"
#include "services/array_expand_service.h"
#include "services/capability_tests.h"
#include "services/controller_image.h"
#include "services/controller_settings_service.h"
#include "services/error_converter.h"
#include "services/focussable_vlp_service.h"
#include "services/logical_drive_create_service.h"
#include "services/logical_drive_extend_service.h"
#include "services/logical_drive_migrate_service.h"
#include "services/new_unconfigured_child_service.h"
#include "services/focussable_id_service.h"
#include "services/task_capability_tests.h"
#include "services/type_conversion.h"

#include "model/array.h"
#include "model/autoconfig/auto_configurator.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/drives/one_path_context.h"
#include "model/drives/physical_drive.h"
#include "model/commands/error.h"
#include "model/sharedstorage/access_control_list.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <optional>
#include <vector>

namespace Service {

namespace {

using namespace QTR;

// Parameter ids of the property service (21).
namespace Ids {
constexpr int LogicalDriveNumber = 1, ArrayId = KeyId::ARRAY_ID, CacheStatus = KeyId::CACHE_STATUS,
              DriveSize = KeyId::DRIVE_SIZE, HasBoxName = KeyId::HAS_BOXNAME, VolumeRole = KeyId::LDRIVE_VOLUME_ROLE,
              RaidLevel = KeyId::RAID, SectorsPerTrack = KeyId::SECTOR_PER_TRACK, SourceVolume = KeyId::SOURCE_VOLUME_NUMBER,
              Stripe = KeyId::STRIPE;
} // namespace Ids

// Ids of the logical drive's volume role.
constexpr std::int32_t ResourceVolume = ChoiceId::RESOURCE_VOLUME;

// The most a size may lie above the maximum and still be taken as the maximum: 8 MB and the
// rounding of the last megabyte.
constexpr std::uint64_t SizeTolerance = 8 * 2048 + 2047;

// The RAID words a script may give.
constexpr std::int32_t RaidWords[] = {Raid0Word, Raid1Word, Raid10Word, Raid4Word, Raid5Word,
                       RaidZprWord};

// Linear search through std::begin and std::end, so it takes the plain RaidWords array as well as
// the lists the services return.
template <class List, class V> bool contains(const List &list, const V &value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// The ranges are written out rather than left to the character functions of the C library, so the
// answer does not depend on the locale. Bytes above 127 fall outside every range and are refused.
bool isRaidArrayIdCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == ' ')
    return true;
  // The view does not include the terminating null of the literal, so a null character inside an
  // id is refused too.
  return std::string_view("@!#*(),-_+:./").find(c) != std::string_view::npos;
}

// What one access edit of the selective-presentation service reports, held back for sorting.
struct EditReports : JErrorReceiver {
  // Filled in the order of arrival; forwardReports later decides which of these go on at once and
  // which one waits.
  std::vector<Glue::JError> errors;
  void handleError(const Glue::JError &error) override { errors.push_back(error); }
};

// Whether the automatic configuration can take a step: a drive it may place.
bool autoConfigurationPossible(QScsiController &controller) {
  // One usable drive is enough, so the search stops at the first.
  for (QPhysicalDrive &drive : controller.physicalDrives())
    if (Capability::IsUsable().test(drive))
      return true;
  return false;
}

} // namespace

// ---- Conversions -------------------------------------------------------------------------------

long long QTRService::readNumber(const std::string &text) {
  // Skips blanks and tabs, takes one optional sign and reads digits up to the first other
  // character. "12abc" gives 12, and text without a leading number gives 0, so a caller that needs
  // the exact text must compare it itself, as setSurfaceScanDelay does.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tests before multiplying, since signed overflow is undefined. With 922337203685477580 read
    // so far, a digit 7 still fits and gives exactly LLONG_MAX, while a digit 8 ends the loop with
    // the limit for the sign.
    if (value > (LLONG_MAX - digit) / 10)
      return negative ? LLONG_MIN : LLONG_MAX;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// A megabyte is 2048 sectors, and 2047 more are added to reach the last sector count that still
// divides down to the same megabyte. "100" gives 204800 + 2047 = 206847, and 206847 / 2048 is 100
// again. boundedSize takes this surplus into account when it compares with the maximum.
std::uint64_t QTRService::sizeToSectors(const std::string &value) {
  const auto megabytes = static_cast<std::uint32_t>(readNumber(value));
  return std::uint64_t(megabytes) * 2048 + 2047;
}

// Stripe sizes are given in kilobytes, two sectors each: "64" becomes 128, the unit in which the
// stripe choices are compared.
std::uint64_t QTRService::stripeSizeToSectors(const std::string &value) {
  return static_cast<std::uint64_t>(readNumber(value)) * 2;
}

// Takes the id without its quotes. A blank may stand at the front or in the middle but not at the
// end, and an empty id is refused before back() is called on it.
bool QTRService::isValidRaidArrayId(const std::string &id) {
  if (id.empty() || id.back() == ' ')
    return false;
  return std::all_of(id.begin(), id.end(), isRaidArrayIdCharacter);
}

// ---- Life ------------------------------------------------------------------------------------------

QTRService::QTRService(ContextPtr context) : context_(std::move(context)) {
  // A context of another kind, or none, makes the cast give null. The controller and configurator
  // then stay unset, isValid answers false and run does nothing.
  const auto *imageContext = dynamic_cast<const ControllerImageContext *>(context_.get());
  controllerImage_ = imageContext ? imageContext->image() : nullptr;
  if (controllerImage_) {
    controller_ = &controllerImage_->currentController();
    autoConfigurator_ = &controllerImage_->autoConfigurator();
  }
  // Needed even before the first line, because run calls through the table without testing for an
  // empty slot.
  installHandlers();
}

// The raw pointers are only borrowed, so they are cleared and not deleted, and the context is
// released last.
QTRService::~QTRService() {
  array_ = nullptr;
  logicalDrive_ = nullptr;
  autoConfigurator_ = nullptr;
  controller_ = nullptr;
  controllerImage_ = nullptr;
  context_.reset();
}

bool QTRService::isValid() const { return signature_.isValid() && controller_ != nullptr; }

// Names the deepest object selected so far: the logical drive, else the array, else the
// controller. Without a controller the text is empty.
std::string QTRService::focus() {
  if (logicalDrive_)
    return TypeConversion::focusText(logicalDrive_->context());
  if (array_)
    return TypeConversion::focusText(array_->context());
  return controller_ ? TypeConversion::focusOf(*controller_).asText() : std::string();
}

ChoiceList QTRService::actionChoices() {
  return {Option::EnChoice(ConfigureWord), Option::EnChoice(ReconfigureWord)};
}
ChoiceList QTRService::methodChoices() { return {Option::EnChoice(AutoWord), Option::EnChoice(CustomWord)}; }

// Rebuilds the whole table, so it must run again whenever method_, array_ or logicalDrive_
// changes. Slots that are not set below keep the handler `nothing`, which is how a line that does
// not belong to the current method is passed over.
void QTRService::installHandlers() {
  handlers_.fill(&QTRService::nothing);
  if (method_ == CustomWord) {
    // A configured array or drive gets the handlers that expand, migrate, extend or merely
    // compare, while a new one gets those that choose freely. The two are judged apart: a new
    // logical drive in a configured array takes chooseRaid, although a Drive line for that array
    // goes to expandArray.
    const bool arrayConfigured = array_ && Capability::HasConfiguredDrive().test(*array_);
    const bool driveConfigured = logicalDrive_ && Capability::IsConfigured().test(*logicalDrive_);
    handlers_[ArraySlot] = &QTRService::selectOrCreateArray;
    handlers_[DriveSlot] = arrayConfigured ? &QTRService::expandArray : &QTRService::addDrivesToNewArray;
    handlers_[OnlineSpareSlot] = &QTRService::setArraySpares;
    handlers_[LogicalDriveSlot] = &QTRService::selectOrCreateLogicalDrive;
    handlers_[SectorsSlot] = driveConfigured ? &QTRService::keepSectors : &QTRService::chooseSectors;
    handlers_[RaidSlot] = driveConfigured ? &QTRService::migrateRaid : &QTRService::chooseRaid;
    handlers_[StripeSizeSlot] = driveConfigured ? &QTRService::migrateStripeSize : &QTRService::chooseStripeSize;
    handlers_[SizeSlot] = driveConfigured ? &QTRService::extendSize : &QTRService::chooseSize;
    handlers_[SwiftbaySlot] = &QTRService::setLogicalDriveCache;
    handlers_[LogicalDriveVlpSlot] = &QTRService::setLogicalDriveVlp;
    handlers_[ControllerVlpSlot] = &QTRService::setControllerVlp;
    handlers_[AdapterAccessSlot] = &QTRService::setAdapterAccess;
    handlers_[VolumeOwnerSlot] =
        driveConfigured ? &QTRService::keepResourceVolumeOwner : &QTRService::chooseResourceVolumeOwner;
  } else if (method_ == AutoWord && controller_) {
    // Judged when the method is set and before autoConfigure runs, so drives which that step
    // creates do not close the spare and RAID slots for the lines that follow.
    const bool hasLogicalDrives = Capability::ControllerHasLogicalDrives().test(*controller_);
    handlers_[MethodSlot] = &QTRService::autoConfigure;
    if (!hasLogicalDrives) {
      handlers_[OnlineSpareSlot] = &QTRService::setAutoSpare;
      handlers_[RaidSlot] = &QTRService::setAutoRaid;
    }
  }
}

// The single way into the handler table. Handlers may use controller_ without a test because this
// returns first when there is none.
void QTRService::run(Slot slot, const std::string &value, JErrorReceiver &receiver) {
  if (!controller_)
    return;
  // The scope lasts until the handler returns, so it covers all the service calls made inside.
  CurrentScope scope(*controller_);
  (this->*handlers_[slot])(value, receiver);
}

// ---- Common steps ------------------------------------------------------------------------------

void QTRService::reportError(std::int32_t code, JErrorReceiver &receiver) {
  // Names whatever array and logical drive are selected at this moment. A handler that clears the
  // selection before reporting therefore gets an error on the controller alone.
  reportOn(code, array_, logicalDrive_, receiver);
}

// For settings of the controller itself: the error names no array or drive even when one is
// selected.
void QTRService::reportControllerError(std::int32_t code, JErrorReceiver &receiver) {
  reportOn(code, nullptr, nullptr, receiver);
}

void QTRService::reportOn(std::int32_t code, QArray *array, QLogicalDrive *drive, JErrorReceiver &receiver) {
  // Set before the controller test, so that later lines are stopped even when there is no
  // controller to build the message for. Nothing here sets it back. Errors that a service sends
  // straight to the receiver do not pass this point and leave the flag alone.
  errorReported_ = true;
  if (!controller_)
    return;
  QError error(code);
  error.addController(controller_->getKey());
  if (array)
    error.addArray(array->number());
  if (drive)
    error.addLogicalDrive(drive->getNumber());
  // Opens its own scope because setters such as setAction report without going through run.
  CurrentScope scope(*controller_);
  TypeConversion::ErrorConverter converter(*controller_, error);
  // The converter can turn one error into several; only the first is passed on.
  receiver.receive(converter.first());
}

bool QTRService::requireArray(JErrorReceiver &receiver) {
  if (array_)
    return true;
  reportError(ArrayNotSpecified, receiver);
  return false;
}

// The array is asked for first, so a script with neither object gets the array error and not both.
// After an earlier error the answer is false without a new report, which keeps one mistake from
// producing a chain of messages.
bool QTRService::requireLogicalDrive(JErrorReceiver &receiver) {
  if (!requireArray(receiver))
    return false;
  if (errorReported_)
    return false;
  if (logicalDrive_)
    return true;
  reportError(LogicalDriveNotSpecified, receiver);
  return false;
}

// Builds a fresh context for each service, so a service focused on one object does not disturb
// another. A null array or drive leaves the focus at the level above: two nulls mean the
// controller itself.
ContextPtr QTRService::makeFocusContext(QArray *array, QLogicalDrive *drive) const {
  auto context = std::make_unique<OnePathContext>();
  context->setController(controller_);
  context->setArray(array);
  context->setLogicalDrive(drive);
  return context;
}

// An empty text leaves the service focused on the controller. The cast is to a reference, so a
// service that cannot be focused would throw std::bad_cast rather than answer for the wrong
// object.
std::shared_ptr<GetService> QTRService::identifierService(const std::string &focusText) const {
  std::shared_ptr<GetService> ids =
      createGet<GetFocussableServiceInterface<FocussableIDGetService>, FocussableIDGetService>(
          makeFocusContext(nullptr, nullptr));
  if (!focusText.empty())
    dynamic_cast<Focussable &>(*ids).setFocus(focusText);
  return ids;
}

std::shared_ptr<GetService> QTRService::identifierServiceOnDrive() const {
  return identifierService(TypeConversion::focusText(logicalDrive_->context()));
}

// Turns a drive name as written in a script back into a focus text, by forming the name of each
// candidate and comparing. One service does for the whole loop because physicalDriveName moves its
// focus every time. An empty result means no candidate has that name, which callers report as an
// invalid drive.
std::string QTRService::findByScriptName(const TextList &focusTexts, const std::string &word) const {
  const auto ids = identifierService();
  for (const std::string &text : focusTexts)
    if (dictionary_.physicalDriveName(text, ids) == word)
      return text;
  return {};
}

// The id is read through the identifier service, so it has the same form as the text of an Array
// line and the two can be compared directly.
std::string QTRService::arrayIdOf(QArray &array) const {
  return identifierService(TypeConversion::focusText(array.context()))->getText(Ids::ArrayId);
}

std::string QTRService::logicalDriveIdOf(QLogicalDrive &drive) const {
  return identifierService(TypeConversion::focusText(drive.context()))->getText(Ids::LogicalDriveNumber);
}

// ---- Header lines ------------------------------------------------------------------------------

void QTRService::setAction(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  // The word is kept even when it is refused. Later tests ask only whether it is ReconfigureWord,
  // so anything else behaves like Configure.
  action_ = choiceOf(value);
  if (action_ != ConfigureWord && action_ != ReconfigureWord)
    reportError(InvalidAction, receiver);
}

void QTRService::setMethod(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  method_ = choiceOf(value);
  if (method_ != AutoWord && method_ != CustomWord)
    reportError(InvalidMethod, receiver);
  // The table must match the new method before run is called for MethodSlot below; with the former
  // table the automatic step would not be reached.
  installHandlers();
  // The automatic configuration starts on the Method line itself and needs no further line, but an
  // error in an earlier line holds it back.
  if (!errorReported_ && method_ == AutoWord)
    run(MethodSlot, value, receiver);
}

// Takes the adding path when logical drives exist and the building path when there are none.
// controller_ needs no test, since run has made it.
void QTRService::autoConfigure(const std::string &, JErrorReceiver &) {
  if (!autoConfigurator_)
    return;
  if (Capability::ControllerHasLogicalDrives().test(*controller_))
    autoConfigureAdd();
  else
    autoConfigureNew();
}

void QTRService::autoConfigureAdd() {
  if (!autoConfigurationPossible(*controller_))
    return;
  constexpr std::int32_t Expand = 1, AddArraysAndDrives = 2;
  // Expansion is chosen only for Reconfigure and only when offered; otherwise arrays and drives
  // are added if that is offered. With both 1 and 2 on offer, Reconfigure takes 1 and Configure
  // takes 2; with only 1 on offer, Configure leaves policy at -1 and nothing is applied.
  const autoconfig::Choices choices = autoConfigurator_->evaluate();
  std::int32_t policy = -1;
  if (action_ == ReconfigureWord && contains(choices.offered, Expand))
    policy = Expand;
  else if (contains(choices.offered, AddArraysAndDrives))
    policy = AddArraysAndDrives;
  if (policy < 0)
    return;
  autoConfigurator_->setPolicy(policy);
  autoConfigurator_->apply();
}

void QTRService::autoConfigureNew() {
  // Starts from the highest level the configurator gives, but applies it only if it is also among
  // the levels on offer. A later RAID line can replace it through setAutoRaid.
  const std::int32_t level = autoConfigurator_->getMaxRaid();
  if (!contains(autoConfigurator_->getRaidChoices(), level))
    return;
  autoConfigurator_->setHighestRaidLevel(level);
  autoConfigurator_->apply();
}

void QTRService::setAutoRaid(const std::string &value, JErrorReceiver &receiver) {
  // Two different refusals: a word that is not in RaidWords is reported, while a known level that
  // the configurator does not offer here is passed over without a message and leaves the plan
  // unchanged.
  const std::int32_t choice = toRaidChoice(value);
  if (!contains(RaidWords, choice))
    return reportError(InvalidRaid, receiver);
  const int level = TypeConversion::fromRaidChoice(choice);
  if (!autoConfigurator_ || !contains(autoConfigurator_->getRaidChoices(), level))
    return;
  // A new level chooses its default spare; an OnlineSpare line of the script overrides it, since
  // that line is applied before the RAID line.
  autoConfigurator_->setHighestRaidLevel(level);
  // autoSpare_ is empty when the script gave no valid OnlineSpare line, and then the default of
  // the level stays. A recorded yes still becomes false when the new level cannot have a spare.
  if (autoSpare_)
    autoConfigurator_->setSpareFlag(*autoSpare_ && autoConfigurator_->isSpareAvailable(level));
  autoConfigurator_->apply();
}

void QTRService::setAutoSpare(const std::string &value, JErrorReceiver &) {
  const std::int32_t choice = choiceOf(value);
  if ((choice != YesWord && choice != NoWord) || !autoConfigurator_)
    return;
  // Recorded before the availability test on purpose: the highest level may not allow a spare, yet
  // a RAID line may then choose a level that does, and setAutoRaid reads the wish from here.
  autoSpare_ = choice == YesWord;
  if (!autoConfigurator_->isSpareAvailable(autoConfigurator_->getMaxRaid()))
    return;
  autoConfigurator_->setSpareFlag(choice == YesWord);
  autoConfigurator_->apply();
}

// ---- Controller lines --------------------------------------------------------------------------

void QTRService::setClearConfiguration(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  const std::int32_t choice = choiceOf(value);
  // Yes clears at once and No is accepted as a line without effect; any other word is an error.
  if (choice == YesWord) {
    if (controller_)
      ControllerSettingsService(makeFocusContext(nullptr, nullptr)).clear(receiver);
  } else if (choice != NoWord) {
    reportError(InvalidClearConfiguration, receiver);
  }
}

void QTRService::setRebuildPriority(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  if (!controller_)
    return;
  // The service is focused on the controller only, since the priority belongs to it. The choice
  // must be in the list the service offers now, so a known word that this controller does not
  // offer is refused like an unknown one.
  ControllerSettingsService settings(makeFocusContext(nullptr, nullptr));
  const auto choice = Option::EnChoice(choiceOf(value));
  if (!contains(settings.rebuildPriorityChoices(), choice))
    return reportError(InvalidRebuildPriority, receiver);
  settings.setRebuildPriority(choice, receiver);
}

void QTRService::setExpandPriority(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  if (!controller_)
    return;
  ControllerSettingsService settings(makeFocusContext(nullptr, nullptr));
  // Same path as the rebuild priority, but checked against the list for expansion, which is asked
  // for separately.
  const auto choice = Option::EnChoice(choiceOf(value));
  if (!contains(settings.expandPriorityChoices(), choice))
    return reportError(InvalidExpandPriority, receiver);
  settings.setExpandPriority(choice, receiver);
}

// A percentage outside 0-100 is refused at once rather than cut to its low byte (356 would
// otherwise read as 100).
void QTRService::setCachePercent(const std::string &value, bool &given, std::uint8_t &percent,
                                 JErrorReceiver &receiver) {
  const long long number = readNumber(value);
  if (number < 0 || number > 100)
    return reportControllerError(InvalidCacheRatio, receiver);
  // The cast loses nothing after the range test. `given` and `percent` refer to the read pair or
  // the write pair of the caller; a refused number leaves both as they were.
  percent = static_cast<std::uint8_t>(number);
  given = true;
  applyCacheRatio(receiver);
}

void QTRService::setReadCache(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  setCachePercent(value, readCacheGiven_, readCachePercent_, receiver);
}

void QTRService::setWriteCache(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  setCachePercent(value, writeCacheGiven_, writeCachePercent_, receiver);
}

void QTRService::applyCacheRatio(JErrorReceiver &receiver) {
  // The controller takes the two percentages only as a pair, so the first line just stores its
  // half. ReadCache 25 waits, and WriteCache 75 then checks and sets 25/75; the lines may come in
  // either order.
  if (!readCacheGiven_ || !writeCacheGiven_ || !controller_)
    return;
  ControllerSettingsService settings(makeFocusContext(nullptr, nullptr));
  const Unit::Percent ratio{readCachePercent_, writeCachePercent_};
  if (!contains(settings.cacheRatioChoices(), ratio))
    return reportControllerError(InvalidCacheRatio, receiver);
  settings.setCacheRatio(ratio, receiver);
}

void QTRService::setSurfaceScanDelay(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  const long long n = readNumber(value);
  char formatted[24];
  // Writes the number back as text to demand the plain form. "5" passes, while "05", "+5" and "5 "
  // all read as 5 but differ from the text and are refused. The largest 32-bit number has ten
  // digits, so the buffer is ample.
  std::snprintf(formatted, sizeof formatted, "%lu", static_cast<unsigned long>(static_cast<std::uint32_t>(n)));
  if (formatted != value || n < 1 || n > 30)
    return reportError(InvalidSurfaceScanDelay, receiver);
  if (controller_)
    ControllerSettingsService(makeFocusContext(nullptr, nullptr)).setSurfaceScanDelay(value, receiver);
}

void QTRService::setRaidArrayId(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  if (!controller_)
    return;
  std::string id = value;
  // Quotes are removed only as a pair. A lone quote stays in the id and is then refused, as it is
  // not among the allowed characters; a pair with nothing between gives an empty id, which is
  // refused too.
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"')
    id = id.substr(1, id.size() - 2);
  const auto ids = identifierService();
  // Asked before the id is examined, so a controller without this feature says so whatever the
  // text is.
  if (ids->getChoice(Ids::HasBoxName) != Option::YES)
    return reportError(NoRaidArrayId, receiver);
  if (!isValidRaidArrayId(id))
    return reportError(InvalidRaidArrayId, receiver);
  ControllerSettingsService settings(makeFocusContext(nullptr, nullptr));
  // The service gives its limit as text, hence the conversion. The length is that of the id
  // without its quotes.
  if (static_cast<long long>(id.size()) > TypeConversion::fromText(settings.maxBoxNameLength()))
    return reportError(InvalidRaidArrayId, receiver);
  settings.setBoxName(id, receiver);
}

void QTRService::setVlpState(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  run(ControllerVlpSlot, value, receiver);
}

void QTRService::setControllerVlp(const std::string &value, JErrorReceiver &receiver) {
  FocussableVlpService vlp(makeFocusContext(array_, logicalDrive_));
  // What the controller supports is tested before the word, so a controller without the feature
  // reports that even for a misspelt value.
  if (vlp.hasVlp() != Option::YES)
    return reportError(NoVlp, receiver);
  if (vlp.hasVlp2() != Option::YES)
    return reportError(NoControllerVlp, receiver);
  // Stored before the comparison, so that an adapter line can see the wanted state even when it is
  // already in force and nothing is sent.
  vlpState_ = choiceOf(value);
  if (vlp.vlpState() == vlpState_)
    return;
  if (vlpState_ != EnableWord && vlpState_ != DisableWord)
    return reportError(InvalidVlpState, receiver);
  vlp.setVlpState(Option::EnChoice(vlpState_), receiver);
}

// ---- Array lines -------------------------------------------------------------------------------

void QTRService::setArray(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  run(ArraySlot, value, receiver);
}

void QTRService::setDrive(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  // Tested here because the handler depends on the method and on the array; after an error neither
  // addDrivesToNewArray nor expandArray should touch the drives.
  if (!errorReported_)
    run(DriveSlot, value, receiver);
}

// An earlier error is not tested here. setArraySpares makes that test itself, and setAutoSpare
// goes ahead without it.
void QTRService::setOnlineSpare(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  run(OnlineSpareSlot, value, receiver);
}

void QTRService::selectOrCreateArray(const std::string &value, JErrorReceiver &receiver) {
  // Both are cleared first: a logical drive belongs to the former array, and after a failure no
  // later line may act on the old selection.
  array_ = nullptr;
  logicalDrive_ = nullptr;
  for (QArray &array : controller_->arrays())
    if (arrayIdOf(array) == value) {
      array_ = &array;
      break;
    }
  if (array_) {
    // The array stays selected even when the action does not allow it to exist, so the error can
    // name it. errorReported_ then stops the lines that would change it.
    if (action_ != ReconfigureWord)
      reportError(ArrayIdExists, receiver);
  } else if (Capability::IsNewArrayPossible().test(*controller_)) {
    // The script cannot choose the id of a new array. One is created, found again as the new
    // unconfigured child of the controller, and accepted only if the id it received is the one the
    // script asked for.
    ArrayCreateService(makeFocusContext(nullptr, nullptr)).createArray(receiver);
    const Glue::Focus created(NewUnconfiguredChildService(makeFocusContext(nullptr, nullptr)).focus());
    // hasLabel is asked before get, and the array comes from the controller's own list, so array_
    // points to the stored object.
    QArray *array = created.hasArrayId() && controller_->arrays().hasLabel(std::uint16_t(created.arrayId()))
                        ? controller_->arrays().get(std::uint16_t(created.arrayId()))
                        : nullptr;
    if (array && arrayIdOf(*array) == value)
      array_ = array;
    else
      reportError(ArrayIdMismatch, receiver);
  } else {
    reportError(CannotCreateArray, receiver);
  }
  // Runs on every path, failures included: a new array must get addDrivesToNewArray and a
  // configured one expandArray, and without an array no handler chosen for the former one may
  // remain.
  installHandlers();
}

void QTRService::addDrivesToNewArray(const std::string &value, JErrorReceiver &receiver) {
  if (!requireArray(receiver) || errorReported_)
    return;
  ArrayCreateService create(makeFocusContext(array_, nullptr));
  // The candidates are read once, before the first drive is added, and every name on the line is
  // looked up in that same list. An unknown name ends the line; drives added before it stay in the
  // array.
  const TextList candidates = create.addChoices();
  for (const std::string &name : QTRStringDictionary::split(value)) {
    const std::string drive = findByScriptName(candidates, name);
    if (drive.empty())
      return reportError(InvalidPhysicalDrive, receiver);
    create.addDrive(drive, receiver);
  }
}

void QTRService::expandArray(const std::string &value, JErrorReceiver &receiver) {
  if (!requireArray(receiver) || errorReported_)
    return;
  const std::list<std::string> names = QTRStringDictionary::split(value);
  const auto ids = identifierService();
  std::list<std::string> members;
  // The line must name the drives the array already has as well as the new ones. For members a and
  // b, "a, b, c" adds c, while "a, c" leaves out b and is refused before anything is changed.
  for (const std::string &text : ArrayCreateService(makeFocusContext(array_, nullptr)).dropChoices()) {
    members.push_back(dictionary_.physicalDriveName(text, ids));
    if (!contains(names, members.back()))
      return reportError(CannotRemoveDrives, receiver);
  }
  std::list<std::string> toAdd;
  for (const std::string &name : names)
    if (!contains(members, name))
      toAdd.push_back(name);
  // A line that repeats the present members succeeds even on an array that cannot be expanded,
  // because the capability is tested only when there is something to add.
  if (toAdd.empty())
    return;
  if (!Capability::PassesArrayCheck().test(*array_))
    return reportError(CannotExpandArray, receiver);
  ArrayExpandService expand(makeFocusContext(array_, nullptr));
  for (const std::string &name : toAdd) {
    // Here the choices are read afresh for each name, since every drive added changes what the
    // array can take next.
    const std::string drive = findByScriptName(expand.addChoices(), name);
    if (drive.empty())
      return reportError(InvalidPhysicalDrive, receiver);
    expand.addDrive(drive, receiver);
  }
  // With its new drives the array may no longer suit its present level. The first level on offer
  // is then taken without asking; if none is offered, the drive count is reported.
  if (!errorReported_ && expand.isMigrationRequired() == Option::YES) {
    const ChoiceList levels = expand.migrationChoices();
    if (levels.empty())
      return reportError(OddDrivesRequired, receiver);
    expand.migrate(levels.front(), receiver);
  }
}

void QTRService::setArraySpares(const std::string &value, JErrorReceiver &receiver) {
  if (!requireArray(receiver) || errorReported_)
    return;
  ArrayCreateService create(makeFocusContext(array_, nullptr));
  // Only worked out here and tested later, when a spare really has to go. A line that asks for the
  // spares already present passes without it.
  const bool changeAllowed = Capability::SpareDropPossible().test(*array_);
  // "No" on an array without spares is already fulfilled and returns quietly. Otherwise all spares
  // go in one call.
  if (choiceOf(value) == NoWord) {
    if (!array_->hasSpares())
      return;
    if (!changeAllowed)
      return reportError(CannotChangeSpare, receiver);
    return create.dropAllSpares(receiver);
  }
  // The line gives the complete set of spares wanted. With s1 and s2 present, "s2, s3" drops s1,
  // keeps s2 and adds s3. Dropping comes first, so the choices for adding are read from the array
  // as it then stands.
  const std::list<std::string> names = QTRStringDictionary::split(value);
  const auto ids = identifierService();
  std::list<std::string> current;
  for (const std::string &text : create.spareDropChoices()) {
    const std::string name = dictionary_.physicalDriveName(text, ids);
    current.push_back(name);
    if (contains(names, name))
      continue;
    if (!changeAllowed)
      return reportError(CannotChangeSpare, receiver);
    create.dropSpare(text, receiver);
  }
  for (const std::string &name : names) {
    // `current` also holds the names just dropped, but those are by definition not in `names`, so
    // a match here means a spare that was kept.
    if (contains(current, name))
      continue;
    const std::string drive = findByScriptName(create.spareAddChoices(), name);
    if (drive.empty())
      return reportError(InvalidSpare, receiver);
    // Asked again for each spare, because the one added before it may have used up what the array
    // allows.
    if (!Capability::CanAddSpare(*controller_).test(*array_))
      return reportError(CannotChangeSpare, receiver);
    create.addSpare(drive, receiver);
  }
}

// ---- Logical drive lines -----------------------------------------------------------------------

void QTRService::setLogicalDrive(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  run(LogicalDriveSlot, value, receiver);
}
void QTRService::setSectors(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  // This and the setters below pass over their line after any error reported here, so a drive that
  // failed to be selected or set is not changed further.
  if (!errorReported_)
    run(SectorsSlot, value, receiver);
}
void QTRService::setRaid(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  if (!errorReported_)
    run(RaidSlot, value, receiver);
}
void QTRService::setStripeSize(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  if (!errorReported_)
    run(StripeSizeSlot, value, receiver);
}
void QTRService::setSize(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  if (!errorReported_)
    run(SizeSlot, value, receiver);
}
void QTRService::setArraySwiftbay(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  if (!errorReported_)
    run(SwiftbaySlot, value, receiver);
}
void QTRService::setResourceVolumeOwner(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  if (!errorReported_)
    run(VolumeOwnerSlot, value, receiver);
}
void QTRService::setLogicalDriveVlpState(const std::string &value, JErrorReceiver &receiver) {
  flushWarning(receiver);
  run(LogicalDriveVlpSlot, value, receiver);
}
void QTRService::setVlpAdaptersWithAccess(const std::string &value, JErrorReceiver &receiver) {
  // Runs before the flush, unlike the other setters. A warning held from the state line must still
  // be waiting when setAdapterAccess decides whether the adapter list makes it pointless.
  run(AdapterAccessSlot, value, receiver);
  flushWarning(receiver);
}

void QTRService::selectOrCreateLogicalDrive(const std::string &value, JErrorReceiver &receiver) {
  // Cleared even if the array turns out to be missing, so that the lines below cannot reach a
  // drive of an earlier section.
  logicalDrive_ = nullptr;
  if (requireArray(receiver) && !errorReported_) {
    for (QLogicalDrive &drive : array_->logicalDrives())
      if (logicalDriveIdOf(drive) == value) {
        logicalDrive_ = &drive;
        break;
      }
    if (logicalDrive_) {
      if (action_ != ReconfigureWord)
        reportError(LogicalDriveIdExists, receiver);
    } else if (Capability::NewLogicalDrivePossible().test(*array_)) {
      // Same course as for a new array: create, find the new child, compare its number with the
      // script. The context now holds the array, so the child found is its last logical drive and
      // not an array.
      LogicalDriveCreateService(makeFocusContext(array_, nullptr)).createLogicalDrive(receiver);
      const Glue::Focus created(NewUnconfiguredChildService(makeFocusContext(array_, nullptr)).focus());
      QLogicalDrive *drive =
          created.hasLogicalDriveId() && array_->logicalDrives().hasLabel(std::uint16_t(created.logicalDriveId()))
              ? array_->logicalDrives().get(std::uint16_t(created.logicalDriveId()))
              : nullptr;
      if (drive && logicalDriveIdOf(*drive) == value)
        logicalDrive_ = drive;
      else
        reportError(LogicalDriveIdMismatch, receiver);
    } else {
      reportError(CannotCreateLogicalDrive, receiver);
    }
  }
  // Selecting a configured drive switches its lines from choosing to migrating, extending or
  // comparing, and a new or missing drive switches them back.
  installHandlers();
}

void QTRService::chooseSectors(const std::string &value, JErrorReceiver &receiver) {
  if (!requireLogicalDrive(receiver))
    return;
  const std::int32_t word = choiceOf(value);
  // The service knows this setting as on or off: 63 sectors means enable and 32 means disable. Any
  // other word becomes UnknownWord and must pass the same check against the choices.
  const auto choice = Option::EnChoice(word == Sectors63Word   ? EnableWord
                                       : word == Sectors32Word ? DisableWord
                                                               : UnknownWord);
  LogicalDriveCreateService create(makeFocusContext(array_, logicalDrive_));
  if (!contains(create.quendalChoices(), choice))
    return reportError(InvalidSectors, receiver);
  create.setQuendal(choice, receiver);
}

void QTRService::keepSectors(const std::string &value, JErrorReceiver &receiver) {
  if (!requireLogicalDrive(receiver))
    return;
  const auto ids = identifierServiceOnDrive();
  // The geometry of a configured drive is fixed, so the line can only confirm it. The comparison
  // is of text, and the present value repeated is accepted in silence.
  if (ids->getText(Ids::SectorsPerTrack) != value)
    reportError(CannotChangeSectors, receiver);
}

void QTRService::chooseRaid(const std::string &value, JErrorReceiver &receiver) {
  if (!requireLogicalDrive(receiver))
    return;
  const auto choice = Option::EnChoice(toRaidChoice(value));
  LogicalDriveCreateService create(makeFocusContext(array_, logicalDrive_));
  // The choices depend on the array and drive in focus, so a level that is valid in general is
  // still refused when this array cannot hold it.
  if (!contains(create.raidChoices(), choice))
    return reportError(InvalidRaid, receiver);
  create.setRaid(choice, receiver);
}

void QTRService::migrateRaid(const std::string &value, JErrorReceiver &receiver) {
  if (!requireLogicalDrive(receiver))
    return;
  const auto choice = Option::EnChoice(toRaidChoice(value));
  const auto ids = identifierServiceOnDrive();
  // Tested before the capability, so a script that restates the present level also works on a
  // drive that cannot migrate.
  if (ids->getChoice(Ids::RaidLevel) == choice)
    return;
  if (!Capability::IsMigrationPossible().test(*logicalDrive_))
    return reportError(CannotMigrateRaid, receiver);
  LogicalDriveMigrateService migrate(makeFocusContext(array_, logicalDrive_));
  if (!contains(migrate.raidChoices(), choice))
    return reportError(InvalidRaid, receiver);
  migrate.setRaid(choice, receiver);
}

void QTRService::chooseStripeSize(const std::string &value, JErrorReceiver &receiver) {
  if (!requireLogicalDrive(receiver))
    return;
  const std::uint64_t sectors = stripeSizeToSectors(value);
  LogicalDriveCreateService create(makeFocusContext(array_, logicalDrive_));
  // The list is in sectors, so the kilobytes are converted first: "64" must be found there as 128.
  if (!contains(create.stripeChoices(), sectors))
    return reportError(InvalidStripeSize, receiver);
  create.setStripe(sectors, receiver);
}

void QTRService::migrateStripeSize(const std::string &value, JErrorReceiver &receiver) {
  if (!requireLogicalDrive(receiver))
    return;
  const std::uint64_t sectors = stripeSizeToSectors(value);
  const auto ids = identifierServiceOnDrive();
  // Compared in sectors, for the same reason as the RAID level: an unchanged stripe size needs no
  // ability to migrate.
  if (ids->getNumber(Ids::Stripe) == sectors)
    return;
  if (!Capability::IsMigrationPossible().test(*logicalDrive_))
    return reportError(CannotMigrateStripeSize, receiver);
  LogicalDriveMigrateService migrate(makeFocusContext(array_, logicalDrive_));
  if (!contains(migrate.stripeChoices(), sectors))
    return reportError(InvalidStripeSize, receiver);
  migrate.setStripe(sectors, receiver);
}

// "Max" asks for the maximum; a size at most 8 MB (and the rounding of its last megabyte) above
// the maximum is taken as the maximum; anything else outside the range is refused.
template <class F>
void QTRService::boundedSize(const std::string &value, const NumberList &range, JErrorReceiver &receiver, F apply) {
  // The range is a list whose first two entries are the minimum and the maximum; with fewer there
  // is no size to be had, and even "Max" is refused.
  if (range.size() < 2)
    return reportError(InvalidSize, receiver);
  const std::uint64_t minimum = range.front(), maximum = *std::next(range.begin());
  std::uint64_t sectors = choiceOf(value) == MaxWord ? maximum : sizeToSectors(value);
  // The first test keeps the unsigned subtraction from wrapping. With a maximum of 204800 sectors,
  // "100" gives 206847 and "108" gives 223231, which is 18431 above and just within the tolerance,
  // so both become 204800; "109" is 20479 above and is refused. A size below the minimum is never
  // raised to it.
  if (sectors > maximum && sectors - maximum <= SizeTolerance)
    sectors = maximum;
  if (sectors < minimum || sectors > maximum)
    return reportError(InvalidSize, receiver);
  apply(sectors);
}

void QTRService::chooseSize(const std::string &value, JErrorReceiver &receiver) {
  if (!requireLogicalDrive(receiver))
    return;
  LogicalDriveCreateService create(makeFocusContext(array_, logicalDrive_));
  // The lambda captures by reference, which holds because boundedSize calls it before returning,
  // and at most once.
  boundedSize(value, create.sizeChoices(), receiver,
              [&](unsigned long long sectors) { create.setSize(sectors, receiver); });
}

void QTRService::extendSize(const std::string &value, JErrorReceiver &receiver) {
  if (!requireLogicalDrive(receiver))
    return;
  const auto ids = identifierServiceOnDrive();
  // Whole megabytes, rounded down, to match what a script writes: a drive of 206847 sectors counts
  // as 100, so "100" asks for no change.
  const unsigned long long megabytes = ids->getNumber(Ids::DriveSize) / 2048;
  // "Max" becomes 0 so that it does not match a drive of a megabyte or more and goes on to the
  // extension. The test for a negative number comes before the cast, which would turn it into a
  // huge size.
  const long long wanted = choiceOf(value) == MaxWord ? 0 : readNumber(value);
  if (wanted >= 0 && static_cast<unsigned long long>(wanted) == megabytes)
    return;
  if (!Capability::IsExtensionPossible().test(*logicalDrive_))
    return reportError(CannotExtend, receiver);
  LogicalDriveExtendService extend(makeFocusContext(array_, logicalDrive_));
  boundedSize(value, extend.sizeChoices(), receiver,
              [&](unsigned long long sectors) { extend.setSize(sectors, receiver); });
}

void QTRService::setLogicalDriveCache(const std::string &value, JErrorReceiver &receiver) {
  if (!requireLogicalDrive(receiver))
    return;
  const std::int32_t choice = choiceOf(value);
  const std::string driveText = TypeConversion::focusText(logicalDrive_->context());
  const auto ids = identifierService(driveText);
  // The present state repeated is accepted even where the cache setting cannot be changed.
  if (ids->getChoice(Ids::CacheStatus) == choice)
    return;
  if (!Capability::CacheChangeable().test(*logicalDrive_))
    return reportError(CannotChangeSwiftbay, receiver);
  // The setting goes through the controller's service, so the drive is passed along as its focus
  // text instead of being put in the context.
  ControllerSettingsService settings(makeFocusContext(nullptr, nullptr));
  if (choice == EnableWord)
    settings.enableLogicalDriveCache(driveText, receiver);
  else if (choice == DisableWord)
    settings.disableLogicalDriveCache(driveText, receiver);
  else
    reportError(InvalidSwiftbay, receiver);
}

void QTRService::chooseResourceVolumeOwner(const std::string &value, JErrorReceiver &receiver) {
  if (!requireLogicalDrive(receiver))
    return;
  LogicalDriveCreateService create(makeFocusContext(array_, logicalDrive_));
  // The owner is compared as text with the source volumes on offer for this new drive.
  if (!contains(create.sourceVolumeChoices(), value))
    return reportError(InvalidVolumeOwner, receiver);
  create.setSourceVolume(value, receiver);
}

void QTRService::keepResourceVolumeOwner(const std::string &value, JErrorReceiver &receiver) {
  if (!requireLogicalDrive(receiver))
    return;
  const auto ids = identifierServiceOnDrive();
  // A configured drive keeps its owner. The line passes only if the drive is a resource volume and
  // already belongs to the volume named; on a drive with another role every value is refused.
  if (ids->getChoice(Ids::VolumeRole) != ResourceVolume || ids->getText(Ids::SourceVolume) != value)
    reportError(CannotChangeVolumeOwner, receiver);
}

void QTRService::setLogicalDriveVlp(const std::string &value, JErrorReceiver &receiver) {
  FocussableVlpService vlp(makeFocusContext(array_, logicalDrive_));
  if (vlp.hasVlp() != Option::YES)
    return reportError(NoVlp, receiver);
  if (vlp.hasVlp1() != Option::YES)
    return reportError(NoLogicalDriveVlp, receiver);
  // Stored even when nothing has to change, because setAdapterAccess acts only after a state line
  // that asked for Enable.
  vlpState_ = choiceOf(value);
  if (vlp.vlpState() == vlpState_)
    return;
  // A missing drive is reported here as a state that cannot be changed, not through
  // requireLogicalDrive. This comes after the comparison, so restating the present state needs no
  // right to modify.
  if (!logicalDrive_ || !Capability::MayBeModified(*controller_).test(*logicalDrive_))
    return reportError(CannotChangeVlp, receiver);
  if (vlpState_ != EnableWord && vlpState_ != DisableWord)
    return reportError(InvalidVlpState, receiver);
  // Enabling warns that hosts lose access; the adapter line that may follow decides whether they
  // do, so the warning waits for the next line.
  EditReports reports;
  vlp.setVlpState(Option::EnChoice(vlpState_), reports);
  forwardReports(reports.errors, receiver);
}

void QTRService::setAdapterAccess(const std::string &value, JErrorReceiver &receiver) {
  FocussableVlpService vlp(makeFocusContext(array_, logicalDrive_));
  // Either is enough: a logical drive that may be modified, or a controller that has access
  // control. The second lets the line work when no drive is selected.
  const bool changeable = logicalDrive_ && Capability::MayBeModified(*controller_).test(*logicalDrive_);
  if (vlp.hasVlp() != Option::YES || (!changeable && !Capability::HasAccessControl().test(*controller_))) {
    // On the ways out with an error the held warning goes first, which keeps the messages in the
    // order of the script lines.
    flushWarning(receiver);
    return reportError(vlp.hasVlp() != Option::YES ? NoVlp : CannotChangeVlp, receiver);
  }
  // Without a state line that asked for Enable the list has no effect. A warning still held is
  // sent by the caller's flush.
  if (vlpState_ != EnableWord)
    return;
  std::list<std::string> listed;
  // The word for none leaves the list empty, so the first pass below removes every known adapter
  // and the second adds nothing.
  if (value != dictionary_.getChoiceName(NoneWord))
    listed = QTRStringDictionary::split(value);
  // Every listed id is checked against the known ones before the first edit, so a line with an
  // unknown adapter changes no access at all.
  const TextList known = vlp.hostIds();
  for (const std::string &id : listed)
    if (!contains(known, id)) {
      flushWarning(receiver);
      return reportError(InvalidVlpAdapter, receiver);
    }
  // The list replaces the drive's access in two passes (every known adapter removed, the listed
  // ones added back), and the service warns (1096) after any edit that leaves a host without the
  // access it has on the controller now. Only the state after the last edit counts: the passing
  // warnings of the first pass, and the one held back from the state line before, would fail a
  // line that takes no access away.
  heldWarning_.reset();
  // Takes a pointer to the member that removes or adds, so both passes treat reports alike. Each
  // edit replaces the held warning. With h1 and h2 known and both listed there are four edits, and
  // only a warning from the last one, adding h2, is left to be sent.
  auto edit = [&](auto change, const std::string &id) {
    EditReports reports;
    (vlp.*change)(id, reports);
    forwardReports(reports.errors, receiver);
  };
  for (const std::string &id : known)
    edit(&FocussableVlpService::removeAccessFor, id);
  for (const std::string &id : listed)
    edit(&FocussableVlpService::addAccessFor, id);
  flushWarning(receiver);
}

// Sorts one batch of reports: the access warning is held and the rest go on at once. The former
// warning is dropped first, so a batch without one clears it, and of several in a batch the last
// remains.
void QTRService::forwardReports(const std::vector<Glue::JError> &errors, JErrorReceiver &receiver) {
  heldWarning_.reset();
  for (const Glue::JError &error : errors)
    if (error.is(aclerror::AccessRemoved))
      heldWarning_ = error;
    else
      receiver.receive(error);
}

// Clearing after sending makes sure a warning goes out once only. It goes straight to the receiver
// and does not set errorReported_, so the lines after it are still carried out.
void QTRService::flushWarning(JErrorReceiver &receiver) {
  if (heldWarning_)
    receiver.receive(*heldWarning_);
  heldWarning_.reset();
}

// ---- Bindings ----------------------------------------------------------------------------------

namespace {
using S = QTRService;
constexpr ReadBinding<S, ChoiceList> ReadChoiceLists[] = {
    bindRead<&S::actionChoices>(S::ACTION_CHOICES),
    bindRead<&S::methodChoices>(S::METHOD_CHOICES),
};
constexpr ReadBinding<S, std::string> ReadTexts[] = {bindRead<&S::focus>(S::FOCUS)};
constexpr ReadTable<S> Reads{.choiceLists = ReadChoiceLists, .texts = ReadTexts};

// Ties each script keyword to its setter, so a new kind of line needs an entry here as well as its
// method. The order of the entries is not the order of execution: each setter relies on the
// selection and method that earlier lines left behind.
constexpr WriteBinding<S, std::string> WriteTexts[] = {
    bindWrite<&S::setAction>(ActionKeyword),
    bindWrite<&S::setMethod>(MethodKeyword),
    bindWrite<&S::setClearConfiguration>(ClearConfigurationKeyword),
    bindWrite<&S::setRebuildPriority>(RebuildPriorityKeyword),
    bindWrite<&S::setExpandPriority>(ExpandPriorityKeyword),
    bindWrite<&S::setReadCache>(ReadCacheKeyword),
    bindWrite<&S::setWriteCache>(WriteCacheKeyword),
    bindWrite<&S::setSurfaceScanDelay>(SurfaceScanDelayKeyword),
    bindWrite<&S::setRaidArrayId>(RaidArrayIdKeyword),
    bindWrite<&S::setVlpState>(VLPStateKeyword),
    bindWrite<&S::setArray>(ArrayKeyword),
    bindWrite<&S::setDrive>(DriveKeyword),
    bindWrite<&S::setOnlineSpare>(OnlineSpareKeyword),
    bindWrite<&S::setLogicalDrive>(LogicalDriveKeyword),
    bindWrite<&S::setSectors>(SectorsKeyword),
    bindWrite<&S::setRaid>(RaidKeyword),
    bindWrite<&S::setStripeSize>(StripeSizeKeyword),
    bindWrite<&S::setSize>(SizeKeyword),
    bindWrite<&S::setArraySwiftbay>(ArraySwiftbayKeyword),
    bindWrite<&S::setResourceVolumeOwner>(ResourceVolumeOwnerKeyword),
    bindWrite<&S::setLogicalDriveVlpState>(LogicalDriveVLPStateKeyword),
    bindWrite<&S::setVlpAdaptersWithAccess>(VLPAdaptersWithAccessKeyword),
};
constexpr WriteTable<S> Writes{.texts = WriteTexts};
} // namespace

// Points to a constant with static lifetime that all instances share, so the caller must not
// delete it.
const ReadTable<QTRService> *QTRService::readTable() { return &Reads; }
const WriteTable<QTRService> *QTRService::writeTable() { return &Writes; }

} // namespace Service
