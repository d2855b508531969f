/*
 * Resolves a focus text to model objects and lets one state object per kind of focus answer the
 * property reads. `setFocus` clears the old objects and has the parsed focus call the id steps of
 * the implementation; each step stores its object and selects its state, so the last step to run
 * decides which state answers. A getter then goes through `ask`, which calls the getter of the
 * same name on that state. The tables at the end map parameter ids to the getters of the outer
 * service, which forwards to the implementation.
 */
#include "services/focussable_id_service.h"

#include "model/array.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/drives/physical_drive.h"
#include "model/drives/tape_device.h"
#include "model/commands/scsi_controller_context.h"
#include "services/focussable_id_service_states.h"

namespace Service {

// ---- FocussableIDGetServiceImpl ----

FocussableIDGetServiceImpl::FocussableIDGetServiceImpl(ContextPtr context)
    : context_(std::move(context)), defaultState_(std::make_unique<ServiceState>()),
      pdriveState_(std::make_unique<FocusOnPdrive>()), ldriveState_(std::make_unique<FocusOnLdrive>()),
      tapeState_(std::make_unique<FocusOnTape>()), arrayState_(std::make_unique<FocusOnArray>()),
      controllerState_(std::make_unique<FocusOnController>()), current_(defaultState_.get()) {
  // The controller is fixed here for the life of the service; a later focus text can choose other
  // objects only within it.
  if (const auto *path = dynamic_cast<const ScsiControllerContext *>(context_.get()))
    controller_ = path->controller();
  // The context's own focus is written as text and walked like any other, so the first focus and
  // later ones take the same path. This must come after `controller_` is set, because the steps
  // look their objects up in it.
  setFocus(getFocus());
}

FocussableIDGetServiceImpl::~FocussableIDGetServiceImpl() {
  current_ = nullptr;
  controller_ = nullptr;
  array_ = nullptr;
  logicalDrive_ = nullptr;
  physicalDrive_ = nullptr;
  tape_ = nullptr;
}

bool FocussableIDGetServiceImpl::isValid() const {
  // Objects that are not in focus are null and do not count against validity, whereas a null
  // controller does. A physical drive is judged by `isSelectable` instead of `isValid`.
  return signature_.isValid() && !missing_ && controller_ && controller_->isValid() && (!array_ || array_->isValid()) &&
         (!logicalDrive_ || logicalDrive_->isValid()) && (!physicalDrive_ || physicalDrive_->isSelectable()) &&
         (!tape_ || tape_->QSignature::isValid());
}

void FocussableIDGetServiceImpl::setFocus(const std::string &focusText) {
  // Each successful step writes only its own object, so the old ones must go first. Otherwise a
  // move from a logical drive to a physical drive would leave the former array and logical drive
  // set, and `isValid` would go on checking them.
  missing_ = false;
  array_ = nullptr;
  logicalDrive_ = nullptr;
  physicalDrive_ = nullptr;
  tape_ = nullptr;
  Glue::Focus(focusText).visit(*this);
}

std::string FocussableIDGetServiceImpl::getFocus() const {
  // The text comes from the context, not from the objects found by the last `setFocus`.
  Glue::Focus focus;
  if (context_)
    context_->visit(focus);
  return focus.asText();
}

// A step that names no object: every property answers empty from here on.
void FocussableIDGetServiceImpl::fallBack() {
  // Objects found by earlier steps are dropped too: if array 0 exists but lacks logical drive 7, a
  // focus on that drive ends with `array_` null as well.
  array_ = nullptr;
  logicalDrive_ = nullptr;
  physicalDrive_ = nullptr;
  tape_ = nullptr;
  current_ = defaultState_.get();
  missing_ = true;
}

// The comma expression runs `fallBack` and then returns true, here and in the other steps. A miss
// therefore returns the same value as a hit and is recorded only in `missing_` and the default
// state.
bool FocussableIDGetServiceImpl::setControllerId(std::int32_t) {
  // The controller is always the context's.
  if (!controller_)
    return fallBack(), true;
  current_ = controllerState_.get();
  return true;
}

bool FocussableIDGetServiceImpl::setArrayId(std::int32_t id) {
  // The range check must come before the cast to 16 bits: 65536 would otherwise become 0 and find
  // array 0, and -1 would become 65535.
  array_ = controller_ && id >= 0 && id < 0x10000 ? controller_->arrays().get(std::uint16_t(id)) : nullptr;
  if (!array_)
    return fallBack(), true;
  current_ = arrayState_.get();
  return true;
}

bool FocussableIDGetServiceImpl::setLogicalDriveId(std::int32_t id) {
  // The number is looked up within the focused array, so the array step has to come first; without
  // an array this step is a miss.
  logicalDrive_ = array_ && id >= 0 && id < 0x10000 ? array_->logicalDrives().get(std::uint16_t(id)) : nullptr;
  if (!logicalDrive_)
    return fallBack(), true;
  current_ = ldriveState_.get();
  return true;
}

bool FocussableIDGetServiceImpl::setPhysicalDriveId(std::int32_t id) {
  // Looked up on the controller itself, so no array step is needed.
  physicalDrive_ =
      controller_ && id >= 0 && id < 0x10000 ? controller_->physicalDrives().get(std::uint16_t(id)) : nullptr;
  if (!physicalDrive_)
    return fallBack(), true;
  current_ = pdriveState_.get();
  return true;
}

bool FocussableIDGetServiceImpl::setTapeId(std::int32_t id) {
  // Cleared first so that a miss cannot leave an earlier tape in place. The ids are compared
  // without a narrowing cast, so no range check is needed.
  tape_ = nullptr;
  if (controller_)
    for (auto it = controller_->getTapeDevicesBegin(); it != controller_->getTapeDevicesEnd(); ++it)
      if (it->getId() == id) {
        tape_ = &*it;
        break;
      }
  if (!tape_)
    return fallBack(), true;
  current_ = tapeState_.get();
  return true;
}

// `getter` points to a virtual member of the base, so the call reaches the override of the current
// state. The null check must precede the scope, which dereferences the controller.
template <class R> R FocussableIDGetServiceImpl::ask(R (ServiceState::*getter)(const FocussableIDGetServiceImpl &) const) {
  if (!controller_)
    return R{};
  CurrentScope scope(*controller_); // restores the caller's current controller on every way out
  return (current_->*getter)(*this);
}

// The getters are inline in the header and call `ask` for each value type: instantiate it here
// for all of them, so an optimised build that inlines every use in this file still exports them.
#define ZRV_PROPERTY_ASK(type)                                                                                         \
  template property::type FocussableIDGetServiceImpl::ask<property::type>(                                            \
      property::type (ServiceState::*)(const FocussableIDGetServiceImpl &) const);
// One line per value type in `property`. A getter with a further type needs its own line here, or
// callers in other source files may find no definition to link against.
ZRV_PROPERTY_ASK(Choice)
ZRV_PROPERTY_ASK(Number)
ZRV_PROPERTY_ASK(Percent)
ZRV_PROPERTY_ASK(Texts)
ZRV_PROPERTY_ASK(Text)
#undef ZRV_PROPERTY_ASK

// ---- FocussableIDGetService ----

FocussableIDGetService::FocussableIDGetService(ContextPtr context)
    : impl_(std::make_unique<FocussableIDGetServiceImpl>(std::move(context))) {}

FocussableIDGetService::~FocussableIDGetService() { impl_.reset(); }

bool FocussableIDGetService::isValid() const { return signature_.isValid() && impl_ && impl_->isValid(); }

namespace {
using S = FocussableIDGetService;
// Each row ties a parameter id to a getter, and the getter's value type decides which table it
// belongs in. Rows are not sorted by id: 101 stands before 94.
constexpr ReadBinding<S, Option::EnChoice> Choices[] = {
    bindRead<&S::actualWidth>(4),
    bindRead<&S::zprEnabler>(5),
    bindRead<&S::batteryStatus>(29),
    bindRead<&S::busInterface>(35),
    bindRead<&S::cacheStatus>(38),
    bindRead<&S::cacheSupported>(39),
    bindRead<&S::controllerName>(50),
    bindRead<&S::expandPriority>(73),
    bindRead<&S::hasBay>(83),
    bindRead<&S::hasBoxname>(84),
    bindRead<&S::hasLdrives>(91),
    bindRead<&S::hasNoticeableChange>(92),
    bindRead<&S::hasValidPartition>(101),
    bindRead<&S::hasSerialNumber>(94),
    bindRead<&S::hasSlot>(95),
    bindRead<&S::hasSpare>(96),
    bindRead<&S::hasZuzoSectors>(100),
    bindRead<&S::hbaName>(105),
    bindRead<&S::ifAllDrivesAssigned>(113),
    bindRead<&S::ifArrayAccPresent>(114),
    bindRead<&S::isConfigured>(118),
    bindRead<&S::isExpanding>(120),
    bindRead<&S::isFcal>(121),
    bindRead<&S::isRebuilding>(127),
    bindRead<&S::isRedundant>(128),
    bindRead<&S::isResourceVolume>(129),
    bindRead<&S::isSlotEmbedded>(132),
    bindRead<&S::isSlotUnknown>(133),
    bindRead<&S::isSourceVolume>(134),
    bindRead<&S::isSpare>(135),
    bindRead<&S::isInUse>(136),
    bindRead<&S::isWithoutFailedPdrives>(140),
    bindRead<&S::ldriveVolumeRole>(KeyId::LDRIVE_VOLUME_ROLE),
    bindRead<&S::location>(174),
    bindRead<&S::negotiatedWidth>(185),
    bindRead<&S::osStatus>(186),
    bindRead<&S::raid>(198),
    bindRead<&S::rebuildPriority>(204),
    bindRead<&S::redundantStatus>(206),
    bindRead<&S::redundantPath>(207),
    bindRead<&S::redundantRole>(209),
    bindRead<&S::replicaState>(210),
    bindRead<&S::status>(226),
    bindRead<&S::transferSpeed>(238),
};
constexpr ReadBinding<S, unsigned long long> Numbers[] = {
    bindRead<&S::driveSize>(66),       bindRead<&S::readCacheSize>(201),   bindRead<&S::stripe>(227),
    bindRead<&S::totalMemorySize>(237), bindRead<&S::unusedSpaceSize>(250), bindRead<&S::writeCacheSize>(252),
};
constexpr ReadBinding<S, Unit::Percent> Percents[] = {
    bindRead<&S::cacheRatio>(36),
    bindRead<&S::expandPercentage>(72),
    bindRead<&S::rebuildPercentage>(203),
};
constexpr ReadBinding<S, TextList> TextLists[] = {
    bindRead<&S::failedPdrives>(78),      bindRead<&S::pdriveChoices>(189), bindRead<&S::ldriveOsMap>(156),
    bindRead<&S::unassignedPdrives>(244), bindRead<&S::sparePdrives>(221),
};
// Two getters serve two ids each: `ldriveId` answers 1 and 148, `arrayId` answers 13 and 248. A
// change to either getter shows under both of its ids.
constexpr ReadBinding<S, std::string> Texts[] = {
    bindRead<&S::ldriveId>(1),
    bindRead<&S::alpaPort>(7),
    bindRead<&S::area>(8),
    bindRead<&S::arrayId>(13),
    bindRead<&S::arrayCount>(11),
    bindRead<&S::batteryPackCount>(28),
    bindRead<&S::bay>(30),
    bindRead<&S::box>(32),
    bindRead<&S::boxname>(33),
    bindRead<&S::bus>(34),
    bindRead<&S::chassisName>(41),
    bindRead<&S::zrvProductId>(53),
    bindRead<&S::zrvVendorId>(54),
    bindRead<&S::cylinder>(56),
    bindRead<&S::domain>(65),
    bindRead<&S::fwVer>(81),
    bindRead<&S::hwRev>(112),
    bindRead<&S::hbaAlpaPort>(102),
    bindRead<&S::hbaArea>(103),
    bindRead<&S::hbaDomain>(104),
    bindRead<&S::hbaSlot>(106),
    bindRead<&S::hbaWwId>(107),
    bindRead<&S::head>(111),
    bindRead<&S::ldriveId>(148),
    bindRead<&S::ldriveCount>(153),
    bindRead<&S::pciSlot>(187),
    bindRead<&S::pdriveModel>(193),
    bindRead<&S::pdriveCount>(190),
    bindRead<&S::slotLabel>(197),
    bindRead<&S::redundantSlot>(208),
    bindRead<&S::scsiId>(212),
    bindRead<&S::sectorPerTrack>(213),
    bindRead<&S::serialNumber>(214),
    bindRead<&S::slot>(215),
    bindRead<&S::sourceVolumeNumber>(KeyId::SOURCE_VOLUME_NUMBER),
    bindRead<&S::surfaceScanDelay>(229),
    bindRead<&S::arrayId>(248),
    bindRead<&S::wwId>(254),
};
// Designated initialisers must follow the order in which `ReadTable` declares its members.
constexpr ReadTable<S> Reads{
    .choices = Choices, .numbers = Numbers, .percents = Percents, .textLists = TextLists, .texts = Texts};
} // namespace

const ReadTable<FocussableIDGetService> *FocussableIDGetService::readTable() { return &Reads; }

} // namespace Service
