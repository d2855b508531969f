/*
 * Holds the working model of one controller: it is built from a device handle, copied, made the
 * program's current controller, and asked about locks, drive maps, configuration and pending
 * changes. A CommandLoader works on the QCache that the object owns, and the bitmaps and data
 * atoms read from that cache. Arrays, drives, tapes and switches carry a context naming a
 * controller or a cache, so copying and assigning must point them at the new owner. The selection
 * (current controller, its generation, current cache, number sources) is global; code that depends
 * on it opens a CurrentScope, selects this controller and lets the scope bring the previous one
 * back.
 */
#include "controller/scsi_controller.h"

#include "capabilities/command_loader.h"
#include "faults/fault_list.h"
#include "rules/logical_drive_attribute_map.h"
#include "controller/controller_state_record.h"
#include "model/commands/commands.h"
#include "model/commands/data_atoms.h"
#include "model/commands/drive_blink.h"
#include "drives/one_path_context.h"
#include "families/local_controllers.h"
#include "ports/port.h"
#include "model/commands/scsi_controller_context.h"
#include "transformation_capability.h"

#include <cstring>

namespace {
// Not an owner. The destructor of the controller it names resets it to null.
QScsiController *gCurrent = nullptr;
// Zero is skipped when the counter wraps, here and in the two places that advance it.
std::uint16_t gGeneration = 1;
// Counts copy constructions and assignments, without self-assignments, which return before the
// increment.
std::uint64_t gCopies = 0;

// Addresses of the controllers that now exist. CurrentScope needs it to learn whether a remembered
// pointer may still be followed. The set is built on the first call, so a controller constructed
// during static initialization can register too.
std::set<const QScsiController *> &liveControllers() {
  static std::set<const QScsiController *> live;
  return live;
}

constexpr int ErrEmptyController = 514;
constexpr int ErrControllerCommunications = 290;
constexpr int ErrNoDriveWithWriteCache = 288;
constexpr int ErrSomeDrivesLackWriteCache = 289;

using ParameterFlagAtom = QCachedBitfieldDataAtom<unsigned char, QCmdCtlrParameters, 125, 0, 1>;
using WriteCacheFlagAtom = QPhysicalDriveBitfieldDataAtom<unsigned char, QCmdIdPhysicalDrive, 106, 7, 1>;
} // namespace

// ---- construction ----

QScsiController::QScsiController()
    : behaviour_(std::make_unique<QDefaultController>()), loadPassSet_(std::make_unique<std::set<int>>()) {
  liveControllers().insert(this);
  bindBehaviour();
  // This form has neither a cache nor a context, so it carries an error from the start and isValid
  // returns false.
  errors_.addCode(ErrEmptyController);
}

// Builds a controller by hand: a cache is made but no command is loaded here and no context is
// set. Setting withoutFamily_ makes getKey, isValid, failSafeBits and checkReorderSupport take
// their answers from other sources than the behaviour, which is just the default one.
QScsiController::QScsiController(QSysInterface &sys, std::uint16_t handle, const ICommandCapabilitySet &capabilities)
    : cache_(std::make_unique<QCache>(sys, handle, 4, 64, 32, 32, &capabilities)),
      behaviour_(std::make_unique<QDefaultController>()), loadPassSet_(std::make_unique<std::set<int>>()),
      handle_(handle), withoutFamily_(true) {
  liveControllers().insert(this);
  bindBehaviour();
}

// Destroys the old cache, so pointers taken from cache_ before the call dangle, the global current
// cache among them. After replacing a cache that was current, select this controller again.
void QScsiController::makeCache(QSysInterface &sys, std::uint16_t handle, std::uint16_t P, std::uint16_t T) {
  cache_ = std::make_unique<QCache>(sys, handle, P, T, 32, 32, initialCapabilities_.get());
}

// Loads in stages. A provisional cache of shape 4 and 64 takes the full load and then the logical
// drive commands; if either fails, a fresh cache of the same shape takes an identify load alone.
// When a load succeeded and the drives lie on known buses, the cache is rebuilt with the shape the
// controller reports. If the identify load fails as well, the controller keeps a communication
// error.
QScsiController::QScsiController(const QContext &context, QSysInterface &sys, const std::uint16_t &handle,
                                 const QAbstractController &behaviour)
    : behaviour_(behaviour.clone()), loadPassSet_(std::make_unique<std::set<int>>()), context_(context.clone()),
      handle_(handle) {
  liveControllers().insert(this);
  bindBehaviour();
  ControllerTypeCode code = behaviour_->getControllerTypeCode();
  // Must come before makeCache, which passes this set on to the new cache.
  initialCapabilities_ = std::make_unique<QCommandCapabilitySet>(ControllerCommandCapabilityMap::lookup(code, "0.00", {1}));
  makeCache(sys, handle, 4, 64);

  // Selects this controller for the rest of the constructor; the caller's controller comes back
  // when the scope ends.
  CurrentScope guard(*this);
  bool sizing = true;
  bool errors;
  {
    // The loader lives in its own block so that it is gone before the cache it was given can be
    // replaced below.
    CommandLoader loader(FullLoad, code, cache_.get());
    loader.loadAll();
    errors = loader.hasErrors();
    if (!errors) {
      loader.loadLogicalDriveCommands();
      errors = loader.hasErrors();
      if (!errors)
        sizing = areStatusDrivesOnKnownBuses();
    }
  }
  // The fresh cache drops whatever the failed load left behind. The bus check is not repeated
  // after the fallback, so sizing is turned on again.
  if (errors) {
    makeCache(sys, handle, 4, 64);
    // Selecting again publishes the new cache. Without it the global pointer would still name the
    // one makeCache has just destroyed.
    guard.select(*this);
    CommandLoader fallback(IdentifyOnly, code, cache_.get());
    fallback.loadAll();
    errors = fallback.hasErrors();
    sizing = true;
  }
  // There are three outcomes: a clean load is resized and gets the redundant commands, a failed
  // one gets the error, and a clean load with drives on unknown buses keeps the provisional cache
  // and skips the redundant commands.
  if (!errors && sizing) {
    std::uint16_t buses = getBusCount();
    auto targets = static_cast<std::uint16_t>(DriveBitmapHelper(cache_.get()).drivesPerBus());
    // With 2 buses of 15 targets the shape becomes 2 and 30 in place of the provisional 4 and 64.
    makeCache(sys, handle, buses, static_cast<std::uint16_t>(buses * targets));
    guard.select(*this);
    loadRedundantCommands();
  } else if (errors) {
    addError(ErrControllerCommunications);
  }
  // Has to follow the last makeCache, since the context stores the cache's address.
  pointContextHere();
}

// A context may be of either kind, both or neither, so the two casts are tried separately. With no
// context both casts give null and nothing happens.
void QScsiController::pointContextHere() {
  if (auto *c = dynamic_cast<ScsiControllerContext *>(context_.get()))
    c->setController(this);
  if (auto *c = dynamic_cast<CacheContext *>(context_.get()))
    c->setCache(cache_.get());
}

// The members listed here are copied for whatever source is given; the cache, context, state
// record and arrays follow in the body under a condition. Aspects are not copied, because they are
// built on the source's own cache, context or drives; the getters make new ones on demand.
QScsiController::QScsiController(const QScsiController &other)
    : QSignature(other), QLockable(other), IControllerDriveMap(other), IRedundantStateModifier(other),
      IRedundantControllerIdentityProvider(other), RedundantControllerDataAccessAspectProvider(other),
      WorldWideNameSource(other), SwitchSink(other), HBAHolder(other),
      physicalDrives_(other.physicalDrives_), errors_(other.errors_), faults_(other.faults_),
      behaviour_(other.behaviour_->clone()), hasLogicalDrives_(other.hasLogicalDrives_),
      partnerBusAddress_(other.partnerBusAddress_), partnerSlot_(other.partnerSlot_), partnerName_(other.partnerName_),
      loadPassSet_(std::make_unique<std::set<int>>(*other.loadPassSet_)), tapes_(other.tapes_),
      switches_(other.switches_), adapters_(other.adapters_),
      initialCapabilities_(other.initialCapabilities_ ? other.initialCapabilities_->clone() : nullptr),
      handle_(other.handle_), key_(other.key_), withoutFamily_(other.withoutFamily_), family_(other.family_) {
  liveControllers().insert(this);
  bindBehaviour();
  ++gCopies;
  // A controller built without a family passes whatever its key is. Otherwise an invalid key
  // leaves the copy without cache, context, state record and arrays.
  bool keyed = withoutFamily_ || ControllerId::isValid(other.getKey());
  if (keyed && other.cache_) {
    cache_ = std::make_unique<QCache>(*other.cache_);
    if (other.context_)
      context_.reset(other.context_->clone());
    // Comes before pointPartsHere, which hands this context on to the parts and would otherwise
    // spread the source's addresses.
    pointContextHere();
    CurrentScope guard(*this);
    if (other.stateRecord_)
      stateRecord_ = std::make_unique<ControllerStateRecord>(*other.stateRecord_);
    arrays_ = other.arrays_;
    pointPartsHere(other);
  }
}

// Replaces the plain values first, then the parts, then the cache and context, and last the state
// record. The order matters because the global selection may name this object and its old cache
// while they are being replaced.
QScsiController &QScsiController::operator=(const QScsiController &other) {
  if (this == &other)
    return *this;
  ++gCopies;
  // The same checks as the copy: an unkeyed or empty source gives no cache and no context.
  bool keyed = (other.withoutFamily_ || ControllerId::isValid(other.getKey())) && other.cache_;
  QSignature::operator=(other);
  errors_ = other.errors_;
  faults_ = other.faults_;
  hasLogicalDrives_ = other.hasLogicalDrives_;
  behaviour_.reset(other.behaviour_->clone());
  bindBehaviour();
  partnerBusAddress_ = other.partnerBusAddress_;
  partnerSlot_ = other.partnerSlot_;
  partnerName_ = other.partnerName_;
  loadPassSet_ = std::make_unique<std::set<int>>(*other.loadPassSet_);
  // The aspects go before the cache and context they were made from; the data access aspect, for
  // one, was given the raw cache pointer.
  redundantAspect_.reset();
  dataAccessAspect_.reset();
  portAspect_.reset();
  transformationAspect_.reset();
  connectionNameAspect_.reset();
  initialCapabilities_.reset(other.initialCapabilities_ ? other.initialCapabilities_->clone() : nullptr);
  handle_ = other.handle_;
  key_ = other.key_;
  withoutFamily_ = other.withoutFamily_;
  family_ = other.family_;
  // Must run while the old cache is still in place: it acts only if the global cache pointer
  // equals cache_, which stops being true further down.
  restartNumberingIfCurrent();
  // Remembers the current controller without selecting this one yet, because the new cache does
  // not exist at this point.
  CurrentScope scope;
  arrays_ = other.arrays_;
  physicalDrives_ = other.physicalDrives_;
  tapes_ = other.tapes_;
  switches_ = other.switches_;
  adapters_ = other.adapters_;
  // Clears the global pointer before the old cache is destroyed. The select or the restore below
  // installs the new one.
  if (gCurrent == this)
    CacheUser::setCurrentCache(nullptr);
  cache_.reset(keyed ? new QCache(*other.cache_) : nullptr);
  context_.reset(keyed && other.context_ ? other.context_->clone() : nullptr);
  pointContextHere();
  if (cache_) {
    scope.select(*this);
    pointPartsHere(other);
  }
  // Restored by hand so that the second scope below remembers the caller's controller and not this
  // one. If the caller's controller is this object, restoring also publishes its new cache.
  scope.restore();
  // The record follows the source only while the source holds its lock and may be configured.
  if (other.cache_) {
    // The cast is needed because selecting a controller, reading its lock status and canConfigure
    // are not const operations.
    auto &source = const_cast<QScsiController &>(other);
    CurrentScope second(source);
    QError blocking;
    // If the test fails, the record this object already had stays. If it passes and the source has
    // no record, the old one is dropped.
    if (source.getLockStatus() == 0 && source.canConfigure(blocking))
      stateRecord_.reset(other.stateRecord_ ? new ControllerStateRecord(*other.stateRecord_) : nullptr);
  }
  return *this;
}

// The parts a copy took from `source` (arrays with their drives, physical drives, tape devices,
// switches) are pointed at the copy. A copy with a path context hands them that context. A copy of
// a hand-built controller has none: each part keeps its own context, in which a controller or a
// cache that named the source now names this controller or its cache, so that no part of the copy
// reads the source's cache (which goes with the source).
void QScsiController::pointPartsHere(const QScsiController &source) {
  // A context of its own is shared out to the four kinds of part and the work is done; the code
  // below serves a controller that has none.
  if (context_) {
    rebindArrays();
    rebindPhysicalDrives();
    rebindTapeDevices();
    rebindSwitches();
    return;
  }
  // Clones a part's context and swaps in this controller or its cache just where the clone named
  // the source's. A context naming something else comes back unchanged, and a part without a
  // context gives null, so the loops below leave it alone.
  auto moved = [&](const QContext *own) {
    std::unique_ptr<QContext> context(own ? own->clone() : nullptr);
    if (auto *part = dynamic_cast<ScsiControllerContext *>(context.get()); part && part->controller() == &source)
      part->setController(this);
    if (auto *part = dynamic_cast<CacheContext *>(context.get()); part && part->cache() == source.cache_.get())
      part->setCache(cache_.get());
    return context;
  };
  for (auto a = arrays_.begin(); a.isValid(); ++a)
    if (auto context = moved(a->context()))
      a->setContext(*context);
  for (auto d = physicalDrives_.begin(); d.isValid(); ++d)
    if (auto context = moved(d->getPath().get()))
      static_cast<ContextReceiver<QScsiController> &>(*d).setContext(*context);
  for (QTapeDevice &tape : tapes_)
    if (auto context = moved(tape.getPath().get()))
      tape.setContext(*context);
  for (Switch &s : switches_)
    if (auto context = moved(s.context().get()))
      s.setContext(*context);
}

// Releases things in order of dependence: aspects first, then the context they may refer to, and
// the cache last, when the members are destroyed after this body.
QScsiController::~QScsiController() {
  connectionNameAspect_.reset();
  transformationAspect_.reset();
  portAspect_.reset();
  redundantAspect_.reset();
  dataAccessAspect_.reset();
  context_.reset();
  liveControllers().erase(this);
  // The number sources are members of this object, so the global pointers to them must be cleared
  // before they vanish. No other controller is selected in its place.
  if (gCurrent == this) {
    setCurrentArrayNumberSource(nullptr);
    setCurrentLogicalDriveNumberSource(nullptr);
    QArray::currentControllerId = QLogicalDrive::currentControllerId = DKey::None;
    gCurrent = nullptr;
    CacheUser::setCurrentCache(nullptr);
  }
}

bool QScsiController::isValid() const {
  // A controller built without a family has no context by design, so its signature and cache are
  // enough.
  if (withoutFamily_)
    return QSignature::isValid() && cache_ && cache_->isValid();
  return QSignature::isValid() && behaviour_ && behaviour_->isValid() && cache_ && cache_->isValid() &&
         loadPassSet_ && context_;
}

DKey QScsiController::getKey() const { return withoutFamily_ ? DKey(key_) : behaviour_->getKey(); }

// ---- current controller ----

QScsiController &QScsiController::makeCurrent() {
  // Done even when this controller is already current, so that selecting again publishes a
  // replaced cache. In that case the numbering below is left as it is.
  CacheUser::setCurrentCache(cache_.get());
  if (gCurrent == this)
    return *this;
  gCurrent = this;
  // Marks a new selection. From 65535 the counter wraps to 0 and is moved on to 1, so 0 is not
  // used as a generation.
  if (++gGeneration == 0)
    gGeneration = 1;
  std::uint16_t g = gGeneration;
  logicalDriveSource_.setGeneration(g);
  arraySource_.setGeneration(g);
  setCurrentLogicalDriveNumberSource(&logicalDriveSource_);
  setCurrentArrayNumberSource(&arraySource_);
  QArray::currentControllerId = QLogicalDrive::currentControllerId = getKey();
  // Both sources are emptied and then filled from the arrays present now, so that they hold the
  // numbers in use by this controller's arrays and logical drives under the new generation.
  logicalDriveSource_.clear();
  arraySource_.clear();
  // The loop runs over positions, and labelAt turns a position into the label that get expects.
  for (std::uint16_t i = 0; i < arrays_.labelCount(); ++i) {
    QArray *array = arrays_.get(arrays_.labelAt(i));
    if (!array)
      continue;
    auto &drives = array->logicalDrives();
    for (std::uint16_t j = 0; j < drives.labelCount(); ++j)
      if (QLogicalDrive *drive = drives.get(drives.labelAt(j))) {
        drive->setGeneration(g);
        logicalDriveSource_.markUsed(drive->getNumber(), g);
      }
    array->setGeneration(g);
    arraySource_.markUsed(array->number(), g);
  }
  return *this;
}

// Being current is not enough, since the global cache can be changed on its own or cache_
// replaced; both have to match before a caller may skip the selection.
bool QScsiController::isCurrentWithOwnCache() const {
  return gCurrent == this && cache_ && CacheUser::cache() == cache_.get() && QSignature::isValid();
}

QScsiController *QScsiController::current() { return gCurrent; }
std::uint16_t QScsiController::selectionGeneration() { return gGeneration; }
std::uint64_t QScsiController::copiesMade() { return gCopies; }

// Looks the address up without following it, so the question may be asked about a controller that
// has been destroyed. Null gives false.
bool QScsiController::isLive(const QScsiController *controller) {
  return controller && liveControllers().count(controller) != 0;
}

// Remembers the current controller and selects nothing; a later select decides whether anything
// changes.
CurrentScope::CurrentScope() : previous_(QScsiController::current()) {}

CurrentScope::CurrentScope(QScsiController &controller) : CurrentScope() { select(controller); }

CurrentScope::CurrentScope(QScsiController *controller) : CurrentScope() {
  if (controller)
    select(*controller);
}

// After an explicit restore the destructor does nothing, so it cannot undo a selection made in
// between.
CurrentScope::~CurrentScope() {
  if (!restored_)
    restore();
}

void CurrentScope::restore() {
  restored_ = true;
  // The previous controller may have been destroyed inside the scope, so the lookup must come
  // before the call through the pointer. With no previous controller, or an invalid one, the
  // selection stays as it is.
  if (QScsiController::isLive(previous_) && previous_->QSignature::isValid())
    previous_->makeCurrent();
}

// Runs f with this controller current, and skips the selection if it is already current with its
// own cache, unless told otherwise. The result is stored first so that the previous controller is
// back before returning; if f throws, the scope's destructor restores it.
template <class F> auto QScsiController::currentFor(F f, bool always) -> decltype(f()) {
  CurrentScope scope;
  if (always || !isCurrentWithOwnCache())
    scope.select(*this);
  auto result = f();
  scope.restore();
  return result;
}

// ---- containers and lists ----

bool QScsiController::checkCanAddArray(QError &error) {
  if (QArray::canCreateArray(error))
    return true;
  error.addController(getKey());
  return false;
}

// A switch or adapter already listed (found again by a later discovery) is not listed twice.
void QScsiController::addSwitch(const Switch &s) {
  for (const Switch &listed : switches_)
    if (listed == s)
      return;
  switches_.push_back(s);
  // Gives the stored switch this controller's context. Without a context the switch keeps the one
  // it came with.
  rebindSwitches();
}

void QScsiController::addHostAdapter(const QHostControllerHandle &adapter) {
  // Two empty handles count as the same adapter and an empty one never equals a filled one;
  // isSameAdapter is asked when both are filled.
  for (const QHostControllerHandle &listed : adapters_)
    if (listed.isEmpty() ? adapter.isEmpty() : (!adapter.isEmpty() && listed.isSameAdapter(adapter)))
      return;
  adapters_.push_back(adapter);
}

void QScsiController::rebindArrays() {
  if (!context_)
    return;
  for (auto a = arrays_.begin(); a.isValid(); ++a)
    a->setContext(*context_);
}
void QScsiController::rebindPhysicalDrives() {
  if (!context_)
    return;
  for (auto d = physicalDrives_.begin(); d.isValid(); ++d)
    static_cast<ContextReceiver<QScsiController> &>(*d).setContext(*context_);
}
void QScsiController::rebindTapeDevices() {
  if (!context_)
    return;
  for (QTapeDevice &tape : tapes_)
    tape.setContext(*context_);
}
void QScsiController::rebindSwitches() {
  if (!context_)
    return;
  for (Switch &s : switches_)
    s.setContext(*context_);
}

// ---- drive maps ----

QDriveBitmap QScsiController::getPresentDriveMap() const { return PresentDriveBitmap(cache_.get()); }
QDriveBitmap QScsiController::getSecondaryDriveMap() const { return ControllerDriveBitmap22(cache_.get()); }
// Uses the largest bus count rather than getBusCount, which lets areStatusDrivesOnKnownBuses see
// drives beyond the reported buses.
QDriveBitmap QScsiController::createEmptyDriveMap() const {
  return QDriveBitmap(DriveBitmapHelper(cache_.get()).drivesPerBus(), QDriveBitmap::MaxBuses);
}

// A count outside 1 to 4 is replaced by 2: a byte of 0 or 7 gives 2, while 3 stays 3. The result
// therefore fits the provisional cache, which is made with 4.
std::uint16_t QScsiController::getBusCount() const {
  std::uint8_t count = QCachedNumericDataAtom<std::uint8_t, QCmdIdController, 44>(cache_.get()).get();
  return (count == 0 || count > 4) ? 2 : count;
}

// Unites the drives named by the 32 logical drive status bitmaps and looks for one at or past the
// bus count. With 2 buses, a drive on bus index 2 gives false, and the constructor then keeps its
// provisional cache.
bool QScsiController::areStatusDrivesOnKnownBuses() const {
  std::uint16_t buses = getBusCount();
  QDriveBitmap all = createEmptyDriveMap();
  for (int n = 0; n < 32; ++n)
    all.unite(LogicalDriveStatusBitmap(n, cache_.get()));
  for (int bus = buses; bus < all.busCount(); ++bus)
    for (int target = 0; target < all.drivesPerBus(); ++target)
      if (all.contains(bus, target))
        return false;
  return true;
}

// ---- forwarders ----

bool QScsiController::supportsZpr() const {
  // The table is handed over to the caller, so the unique pointer frees it.
  std::unique_ptr<ControllerRaidTable> table(behaviour_->createRaidTable());
  return table->supportsRaid(5);
}

// Pass 1 is entered by loadRedundantCommands after a load without errors, so the answer is false
// until then even if the model supports a pair.
bool QScsiController::supportsRedundantControllers() const {
  return loadPassSet_->count(1) != 0 && behaviour_->supportsRedundantControllers();
}

ControllerCapabilities QScsiController::capabilities() const {
  return ControllerCapabilities(cache_.get(), *behaviour_, family_, withoutFamily_, arrays_);
}

bool QScsiController::isParameterFlagSet() const { return ParameterFlagAtom(cache_.get()).get() != 0; }
void QScsiController::setParameterFlag() { ParameterFlagAtom(cache_.get()).write(1); }
void QScsiController::clearParameterFlag() { ParameterFlagAtom(cache_.get()).write(0); }

// True means that a problem was found and error was filled, the reverse of the check functions
// that return true for support. A later drive without the flag replaces the error of an earlier
// one. If no drive has the flag, or there are no drives, the general error takes over.
bool QScsiController::checkPhysicalDrivesWriteCache(QError &error) {
  bool anyWithCache = false, set = false;
  for (std::uint16_t n = 0; n < 64; ++n) {
    QPhysicalDrive *drive = physicalDrives_.get(n);
    if (!drive)
      continue;
    if (WriteCacheFlagAtom(drive->getPort(), drive->getTarget(), cache_.get()).get() != 0) {
      anyWithCache = true;
      continue;
    }
    error = QError(ErrSomeDrivesLackWriteCache);
    error.addController(getKey());
    error.addPhysicalDrive(n);
    set = true;
  }
  if (!anyWithCache) {
    error = QError(ErrNoDriveWithWriteCache);
    error.addController(getKey());
    set = true;
  }
  return set;
}

// The controller's bit in each of the host's two fail-safe words; false when the controller has
// no slot number of its own (an embedded controller, one reached through a host adapter) or a
// slot above 31. A controller built without a family takes the library's slot of its handle.
bool QScsiController::failSafeBits(bool &first, bool &second) const {
  if (!cache_)
    return false;
  if (!withoutFamily_ && !behaviour_->hasSlotNumber())
    return false;
  std::uint16_t slot = withoutFamily_ ? cache_->sys().DeviceSlot(getControllerHandle()) : getSlotNumber();
  // The words have 32 bits, and shifting by 32 or more would be undefined.
  if (slot > 31)
    return false;
  std::uint32_t one = 0, two = 0;
  cache_->getFailSafeSettings(one, two);
  // For slot 3 a word of 0x28 shifted right by 3 is 5, whose lowest bit is 1, so the setting is
  // on.
  first = (one >> slot) & 1;
  second = (two >> slot) & 1;
  return true;
}

// The second bit is read along with the first but does not affect the answer.
bool QScsiController::hasFailSafeSetting() const {
  bool first = false, second = false;
  return failSafeBits(first, second) && first;
}

std::int32_t QScsiController::refreshLock() {
  return currentFor([this] { return behaviour_->refreshLock(); });
}
std::int32_t QScsiController::getLockStatus() {
  return currentFor([this] { return behaviour_->getLockStatus(); });
}
QLockable &QScsiController::acquireLock() {
  // The lambda returns an address because currentFor stores the result by value, and a plain
  // reference would be copied there. The caller gets this controller back, not the behaviour's
  // object.
  currentFor([this] { return &behaviour_->acquireLock(); });
  return *this;
}
QLockable &QScsiController::reclaimLock() {
  currentFor([this] { return &behaviour_->reclaimLock(); });
  return *this;
}
QLockable &QScsiController::releaseLock() {
  currentFor([this] { return &behaviour_->releaseLock(); });
  return *this;
}
QLockable &QScsiController::renewLock() {
  currentFor([this] { return &behaviour_->renewLock(); }, true);
  return *this;
}

// ---- identity and location ----

std::string QScsiController::getWorldWideNameText() const {
  char buffer[17] = {};
  if (cache_)
    cache_->getWorldWideName(buffer, sizeof buffer);
  buffer[16] = 0; // the device's text is at most 16 characters
  return std::string(buffer);
}

// The library's text is hexadecimal digit pairs on a controller with a world wide name of its
// own, and the raw characters of a wide name on the others.
WorldWideName QScsiController::getWorldWideName() const {
  // The cast is needed because currentFor may select this controller, which stamps its arrays and
  // logical drives with a new generation.
  auto &self = const_cast<QScsiController &>(*this);
  bool own = self.currentFor([this] { return behaviour_->hasWorldWideName(); }, true);
  return textToHostId(getWorldWideNameText(), !own);
}

std::uint32_t QScsiController::getDeviceBus() const { return cache_ ? cache_->deviceBus() : 0; }
std::uint32_t QScsiController::getSubsystemId() const { return cache_ ? cache_->subsystemId() : 0; }

namespace {
// The field has a fixed length and may lack a closing zero, so the text is built from the length
// and cut at the first zero. With no zero in it the whole field is kept.
std::string zeroEnded(const STRUCT &bytes) {
  std::string text(reinterpret_cast<const char *>(bytes.data()), bytes.length());
  return text.substr(0, text.find('\0'));
}
} // namespace

std::string QScsiController::getInquiryVendorText() const {
  return zeroEnded(QCachedStructureDataAtom<STRUCT, 8, QCmdScsiInquiry, 8>(cache_.get()).get());
}
std::string QScsiController::getInquiryProductText() const {
  return zeroEnded(QCachedStructureDataAtom<STRUCT, 16, QCmdScsiInquiry, 16>(cache_.get()).get());
}

std::string QScsiController::formatSlotNumber(std::uint16_t slot) { return std::to_string(slot); }

// Takes the three low bytes from high to low and drops the top one: 0x010203 gives "1", "2" and
// "3".
void QScsiController::splitBusAddress(std::uint32_t address, std::string &domain, std::string &area,
                                      std::string &loop) {
  domain = std::to_string((address >> 16) & 0xFF);
  area = std::to_string((address >> 8) & 0xFF);
  loop = std::to_string(address & 0xFF);
}

bool QScsiController::isControllerDropped() const { return cache_ && cache_->isControllerInactive(); }

// ---- configuration gate, feature checks, aggregates and drive-tray blinking ----

namespace {

namespace code {
constexpr std::int32_t RedundantNotEditable = 298, FirmwareSettings = 312;
constexpr std::int32_t Dropped = 518, PowerSupplyRevision = 284, BigLogicalDrive = 305;
constexpr std::int32_t NoVlp = 1091, VlpFirmwareTooOld = 1097, VlpFirmwareTooNew = 1098;
constexpr std::int32_t NoSpareManagement = 1103, NoReorder = 1105;
constexpr std::int32_t VersionMismatch = 1055, SpareIsMember = 1028, OverlappingArrays = 1027;
constexpr std::int32_t LogicalDrivesOverlap = 1044;
} // namespace code

// Status errors that block configuration, in the order they are looked for.
constexpr std::int32_t kBlockingStatusErrors[] = {276, 261, 262, 516};

// The order of the list decides, not the order of the codes: the first entry that matches one of
// the codes is returned. The pointer leads into the list, so copy the error before the list goes
// away.
const QError *findStatusError(const QErrorList &list, std::initializer_list<std::int32_t> codes) {
  for (const QError &e : list)
    for (std::int32_t c : codes)
      if (e.code() == c)
        return &e;
  return nullptr;
}

// Returning false lets a check end with "return fail(...)", and lets canConfigure write "blocked =
// !fail(...)" to set both values at once.
bool fail(QError &error, std::int32_t c) {
  error = QError(c);
  return false;
}

} // namespace

// Status 0 means the lock is held and has no case of its own here, so canConfigure tests for it
// before calling.
std::int32_t QScsiController::lockStatusError(std::int32_t status) {
  switch (status) {
  case 1:
    return 280;
  case 2:
    return 279;
  case 4:
    return 281;
  default:
    return 278; // a lock error, and a status no lock reports
  }
}

// The first obstacle found is the one reported: once blocked is set, later tests leave error
// alone. The tests go from stored errors and firmware settings through communication, lock and
// power supply to faults in the arrays and logical drives.
bool QScsiController::canConfigure(QError &error) {
  error = QError();
  bool blocked = false;
  if (const QError *e = findStatusError(errors_, {code::RedundantNotEditable})) {
    error = *e;
    blocked = true;
  }
  if (!blocked && !behaviour_->areFirmwareSettingsValid())
    blocked = !fail(error, code::FirmwareSettings);
  if (!blocked && (errors_.containsCode(ErrControllerCommunications) || (cache_ && cache_->hasErrors())))
    blocked = !fail(error, ErrControllerCommunications);
  std::int32_t lock = getLockStatus();
  if (!blocked && isControllerDropped())
    blocked = !fail(error, code::Dropped);
  if (!blocked && lock != 0)
    blocked = !fail(error, lockStatusError(lock));
  if (!blocked && !behaviour_->isPowerSupplyRevisionValid())
    blocked = !fail(error, code::PowerSupplyRevision);
  if (!blocked) {
    // The entry that stands first in errors_ is reported, whatever its place in the code table.
    for (const QError &e : errors_) {
      bool found = false;
      for (std::int32_t c : kBlockingStatusErrors)
        found = found || e.code() == c;
      if (found) {
        error = e;
        blocked = true;
        break;
      }
    }
  }
  if (!blocked && cache_) {
    // The configuration faults that block: a logical drive above the versions this tool writes,
    // a spare that is a member, arrays that share drives; then overlapping logical drives.
    CurrentScope guard(*this);
    FaultList faults(*this);
    // The pointer leads into the local fault list, so the error is copied out before that list
    // ends.
    if (const QError *e = faults.find({code::VersionMismatch, code::SpareIsMember, code::OverlappingArrays})) {
      error = *e;
      blocked = true;
    }
    for (auto a = arrays_.begin(); a.isValid() && !blocked; ++a) {
      FaultList arrayFaults(*a);
      if (const QError *e = arrayFaults.find({code::LogicalDrivesOverlap})) {
        error = *e;
        blocked = true;
      }
    }
  }
  // Looks at the size flag of the logical drives if the controller cannot handle large ones, and
  // stops at the first that has it set. The bind call ties the field object to the drive before it
  // is read.
  if (!blocked && !supportsLargeLogicalDrives()) {
    for (std::uint16_t i = 0; i < arrays_.labelCount() && !blocked; ++i) {
      QArray *array = arrays_.get(arrays_.labelAt(i));
      if (!array)
        continue;
      for (auto it = array->logicalDrives().begin(); it.isValid() && !blocked; ++it) {
        ldfield::BigSizeFlag big;
        it->bind(big);
        if (big.get())
          blocked = !fail(error, code::BigLogicalDrive);
      }
    }
  }
  // Added on success too, so error then has the controller's key but none of the blocking codes.
  error.addController(getKey());
  return !blocked;
}

// One selective-presentation version: offered by the model, with firmware neither too old nor
// too new.
static bool checkVlpVersion(const QAbstractController &model, bool offered, QError &error) {
  if (!offered)
    return fail(error, code::NoVlp);
  if (model.isVlpFirmwareTooOld())
    return fail(error, code::VlpFirmwareTooOld);
  if (model.isVlpFirmwareTooNew())
    return fail(error, code::VlpFirmwareTooNew);
  return true;
}

bool QScsiController::checkVlp1Support(QError &error) const {
  return checkVlpVersion(*behaviour_, behaviour_->supportsVlp1(), error);
}

bool QScsiController::checkVlp2Support(QError &error) const {
  return checkVlpVersion(*behaviour_, behaviour_->supportsVlp2(), error);
}

// The second version is tried just when the first is not offered. If the first is offered but its
// firmware is too old or too new, that error is reported at once. Success with the first version
// leaves error untouched, while success with the second stores an empty one.
bool QScsiController::checkVlpSupport(QError &error) const {
  QError first;
  if (checkVlp1Support(first))
    return true;
  if (!first.hasCode(code::NoVlp)) {
    error = first;
    return false;
  }
  QError second;
  bool ok = checkVlp2Support(second);
  error = second;
  return ok;
}

bool QScsiController::checkSpareManagementSupport(QError &error) const {
  return behaviour_->supportsSpareManagement() || fail(error, code::NoSpareManagement);
}

bool QScsiController::checkReorderSupport(QError &error) const {
  // Without a family the behaviour is the default one and knows nothing of the real model, so the
  // family data answers instead.
  bool supported = withoutFamily_ ? family_.supportsLogicalDriveReorder : behaviour_->supportsLogicalDriveReorder();
  return supported || fail(error, code::NoReorder);
}

// Counts from the arrays as they are now and does not consult the stored hasLogicalDrives_ flag.
bool QScsiController::hasAnyLogicalDrive() {
  for (std::uint16_t i = 0; i < arrays_.labelCount(); ++i)
    if (QArray *array = arrays_.get(arrays_.labelAt(i)); array && array->logicalDrives().count() != 0)
      return true;
  return false;
}

// Adds up the counts of the arrays, so arrays of 3 and 5 drives give 8. A drive that two arrays
// both count is counted twice.
const QScsiController &QScsiController::getArrayPhysicalDriveCount(std::uint16_t &out) {
  out = 0;
  for (std::uint16_t i = 0; i < arrays_.labelCount(); ++i)
    if (QArray *array = arrays_.get(arrays_.labelAt(i)))
      out = static_cast<std::uint16_t>(out + array->physicalDriveCount());
  return *this;
}

const QScsiController &QScsiController::getArrayCount(std::uint16_t &out) const {
  out = arrays_.count();
  return *this;
}

const QScsiController &QScsiController::getPhysicalDriveCount(std::uint16_t &out) const {
  out = physicalDrives_.count();
  return *this;
}

bool QScsiController::canBlinkDriveTrays() { return getLockStatus() == 0 && behaviour_->supportsDriveTrayBlink(); }

void QScsiController::blinkHealthyDrives(std::uint32_t duration) {
  DriveBlinkRequest request(cache_.get());
  for (auto it = physicalDrives_.begin(); it.isValid(); ++it)
    if (it->hasNoErrors())
      request.addDrive(it->getPort(), it->getTarget());
  request.start(duration);
}

void QScsiController::stopBlinking() {
  // currentFor has to store a result, and there is none to keep here, so the same selection is
  // written out by hand.
  CurrentScope scope;
  if (!isCurrentWithOwnCache())
    scope.select(*this);
  DriveBlinkRequest(cache_.get()).stop();
}

// ---- loading ----

void QScsiController::loadRedundantCommands() {
  // A controller that already failed to communicate is not asked again, and since the error is not
  // removed here, later refreshes stop at this point too.
  if (errors_.containsCode(ErrControllerCommunications))
    return;
  // A clean load records pass 1, which supportsRedundantControllers looks for. A failed one adds
  // the error but leaves an earlier pass recorded.
  CommandLoader loader(BasicStatus, getControllerTypeCode(), cache_.get());
  loader.loadAll();
  if (loader.hasErrors())
    addError(ErrControllerCommunications);
  else
    loadPassSet_->insert(1);
}

void QScsiController::refreshRedundantState() {
  CurrentScope guard(*this);
  if (cache_)
    cache_->invalidate(QCmdSenseRedCtlrParameters::Kind);
  loadRedundantCommands();
}

// While this controller is current with its own cache: a new selection generation, stamped into
// both number sources, which are emptied.
void QScsiController::restartNumberingIfCurrent() {
  if (!isCurrentWithOwnCache())
    return;
  if (++gGeneration == 0)
    gGeneration = 1;
  logicalDriveSource_.setGeneration(gGeneration);
  arraySource_.setGeneration(gGeneration);
  logicalDriveSource_.clear();
  arraySource_.clear();
}

void QScsiController::resetNumbering() {
  // The arrays go first; then the drives lose their membership mark and the logical drive flag is
  // cleared, so that nothing still refers to an array that is gone.
  arrays_.clear();
  for (auto it = physicalDrives_.begin(); it.isValid(); ++it)
    it->setArrayMember(false);
  hasLogicalDrives_ = false;
  restartNumberingIfCurrent();
  CurrentScope guard(*this);
}

// ---- comparison ----

bool QScsiController::isSameController(const QScsiController &other) const {
  // The key and the model are compared first, being the cheapest tests, and the drives, tapes,
  // switches and adapters afterwards.
  if (getKey() != other.getKey() || !behaviour_->isSameController(*other.behaviour_))
    return false;
  if (physicalDrives_.count() != other.physicalDrives_.count())
    return false;
  for (std::uint16_t n = 0; n < 64; ++n) {
    bool here = physicalDrives_.hasLabel(n), there = other.physicalDrives_.hasLabel(n);
    if (here != there || (here && *physicalDrives_.get(n) != *other.physicalDrives_.get(n)))
      return false;
  }
  // The equal adapter counts checked here are what allows the loop below to advance both lists
  // while testing the end of one.
  if (tapes_ != other.tapes_ || switches_ != other.switches_ || adapters_.size() != other.adapters_.size())
    return false;
  auto a = adapters_.begin();
  // Adapters are compared in list order, so the same adapters in another order count as a
  // difference. Two empty handles match.
  for (auto b = other.adapters_.begin(); b != other.adapters_.end(); ++a, ++b)
    if (a->isEmpty() != b->isEmpty() || (!a->isEmpty() && !a->isSameAdapter(*b)))
      return false;
  return true;
}

// ---- state record ----

void QScsiController::recordState() { stateRecord_ = std::make_unique<ControllerStateRecord>(*this); }

// Without a record there is nothing to compare with and the answer is false. The refresh changes
// the record's flags even though this method is const, because the record is held through a
// pointer.
const QScsiController &QScsiController::hasConfigurationChanged(bool &out) const {
  out = false;
  if (stateRecord_) {
    stateRecord_->refresh(*this);
    out = stateRecord_->isConfigurationChanged();
  }
  return *this;
}

const QScsiController &QScsiController::hasDriveRecreateChanges(bool &out) const {
  out = false;
  if (stateRecord_) {
    stateRecord_->refresh(*this);
    out = stateRecord_->isDriveRecreate();
  }
  return *this;
}

// Appends to out without clearing it, in the order 3, 4, 2. With just the array-removed and
// controller-settings flags set, it adds 3 and then 2. A lone reorder is reported as kind 2, and a
// record of a different controller adds nothing.
const QScsiController &QScsiController::getPendingChangeKinds(std::list<int> &out) const {
  if (!stateRecord_)
    return *this;
  stateRecord_->refresh(*this);
  if (!stateRecord_->isSameController())
    return *this;
  if (stateRecord_->isArrayRemoved())
    out.push_back(3);
  if (stateRecord_->areArraysChanged())
    out.push_back(4);
  if (stateRecord_->areControllerSettingsChanged() || stateRecord_->isOnlyReorder())
    out.push_back(2);
  return *this;
}

// Returns the data as it was when the snapshot was taken, not the live values, and a zeroed block
// when there is no record.
Vlp2ACLEntriesData QScsiController::getVlp2AccessData() const {
  return stateRecord_ ? *stateRecord_->getVlp2AclData() : Vlp2ACLEntriesData{};
}

// ---- aspects ----

namespace {
// The shared aspect of a holder, made anew when there is none or nobody holds the old one.
template <class A, class Make> ReferenceCountHandle<A> obtain(std::shared_ptr<ReferenceCount<A>> &holder, Make make) {
  if (!holder || holder->count() == 0)
    holder = std::make_shared<ReferenceCount<A>>(make());
  return ReferenceCountHandle<A>(holder);
}
} // namespace

ReferenceCountHandle<PortAspect> QScsiController::getPortAspect() {
  return obtain(portAspect_, [this] {
    // Stands in for a controller that has no context, such as one built by hand.
    OnePathContext fallback;
    const QContext &context = context_ ? *context_ : static_cast<const QContext &>(fallback);
    return new PortAspect(context, &physicalDrives_, new SupportedPortsRange);
  });
}

ReferenceCountHandle<ControllerTransformationCapabilityAspect> QScsiController::getTransformationCapabilityAspect() {
  return obtain(transformationAspect_, [this]() -> ControllerTransformationCapabilityAspect * {
    // A context of another kind, or none, gives a handle around a null aspect, so callers have to
    // test for that.
    auto *context = dynamic_cast<const ScsiControllerContext *>(context_.get());
    return context ? new ControllerTransformationCapabilityAspect(*context) : nullptr;
  });
}

ReferenceCountHandle<RedundantControllerAspect> QScsiController::getRedundantControllerAspect() {
  return obtain(redundantAspect_, [this] { return new RedundantControllerAspect(*this); });
}

ReferenceCountHandle<RedundantControllerDataAccessAspect> QScsiController::getRedundantControllerDataAccessAspect() {
  // Built on the raw cache pointer, which is why assignment and destruction drop this aspect
  // before the cache goes.
  return obtain(dataAccessAspect_, [this] { return new RedundantControllerDataAccessAspect(cache_.get()); });
}

ReferenceCountHandle<ConnectionNameAspect> QScsiController::getConnectionNameAspect() {
  return obtain(connectionNameAspect_, [this] {
    OnePathContext fallback;
    return new ConnectionNameAspect(context_ ? *context_ : static_cast<const QContext &>(fallback));
  });
}

// ---- redundant-pair identity ----

void QScsiController::publishIdentityTo(QScsiController &partner) {
  // This controller is selected, not the partner, because the values are read from this one. The
  // partner only receives texts, and keeps its earlier text where this model lacks the item.
  CurrentScope guard(*this);
  if (behaviour_->hasSlotNumber())
    partner.partnerSlot_ = formatSlotNumber(getSlotNumber());
  if (behaviour_->hasBusAddress())
    partner.partnerBusAddress_ = std::to_string(getBusAddress());
  if (behaviour_->supportsControllerName()) {
    STRING name(32);
    settings().getControllerName(name); // the name set on this controller, else its default name
    partner.partnerName_ = name.c_str();
  }
}

// The index selects an error code from the table, and one outside the table is ignored.
void QScsiController::addRedundantStatus(int index) {
  if (index >= 0 && index < int(std::size(RedundantStatusCodeTable)))
    addError(RedundantStatusCodeTable[index]);
}

// Passes on what publishIdentityTo left here about the partner. An item is skipped if this
// controller's model has no such item or the text is still empty.
void QScsiController::reportRedundantControllerIdentity(IControllerIdentityReceiver &receiver) const {
  if (behaviour_->hasSlotNumber() && !partnerSlot_.empty())
    receiver.receiveSlot(partnerSlot_);
  if (behaviour_->supportsControllerName() && !partnerName_.empty())
    receiver.receiveName(partnerName_);
  if (behaviour_->hasBusAddress() && !partnerBusAddress_.empty()) {
    // The stored text "66051" becomes 0x010203 again, and the receiver gets "1", "2" and "3".
    auto n = static_cast<std::uint32_t>(std::strtoul(partnerBusAddress_.c_str(), nullptr, 10));
    std::string domain, area, loop;
    splitBusAddress(n, domain, area, loop);
    receiver.receiveAddress(domain, area, loop);
  }
}
