/*
 * Runs discovery over one host and keeps the result: a map of controllers, lists of adapters and
 * switches, and the entries built from the map. A full discovery rescans the bus, then walks the
 * identity rows for local controllers, for host adapters, and for remote devices behind each
 * adapter, with creators that are handed the collections. Later steps drop relisted items, merge
 * paths, pair controllers and match switches. Updates replace single controllers under their
 * existing map key and repeat only the pairing. A facade shares one engine through a global
 * pointer.
 */
#include "discovery/discovery_engine.h"

#include "model/commands/commands.h"
#include "model/commands/data_atoms.h"

#include <set>
#include <vector>
#include "controller/scsi_controller.h"

namespace {
// Set by the facade when it finds no engine, and nulled again by the destructor of the engine it
// points to.
DiscoveryEngineImpl *gEngine = nullptr;
std::string gLibraryPath;

// The path key of a controller reached through a fibre host adapter (empty: takes no part).
std::string pathKeyOf(QScsiController &controller) {
  // The remote case reads a cached atom that is given no controller, so the caller must select the
  // controller in a CurrentScope first.
  switch (controller.getDeviceBus()) {
  case SLOT_TYPE_BEHIND_FIBRE_HOST:
    return controller.getWorldWideNameText();
  case SLOT_TYPE_REMOTE_WEXA:
    return QCachedStringDataAtom<STRING, 32, QCmdSenseSubsystemInfo, 44>().get().c_str();
  default:
    return std::string();
  }
}
} // namespace

Glue::Focus Glue::Focus::makeControllerFocus(const DiscoveryEntry &entry) { return entry.focus; }

DiscoveryEngineImpl::DiscoveryEngineImpl() : bus_(std::make_unique<QBusInterface>(host_)) {}
DiscoveryEngineImpl::DiscoveryEngineImpl(const std::string &libraryPath)
    : bus_(std::make_unique<QBusInterface>(host_, libraryPath)) {}
DiscoveryEngineImpl::DiscoveryEngineImpl(const CallTableStorage &table)
    : bus_(std::make_unique<QBusInterface>(host_, table)) {}

// The collections go before the bus interface that their controllers' caches use.
DiscoveryEngineImpl::~DiscoveryEngineImpl() {
  errors_.clear();
  predicate_.reset();
  switches_.clear();
  adapters_.clear();
  controllers_.clear();
  bus_.reset();
  if (gEngine == this)
    gEngine = nullptr;
}

// The creators must be in place before the iterator is built, since the iterator works on its own
// vector of rows. Dereferencing registers the device; a handle of 0 is skipped before the
// predicate sees it. The second dereference finds the handle already recorded and only serves to
// reach the creator.
template <class Iterator, class End>
void DiscoveryEngineImpl::walk(Iterator it, End end, const DiscoveryPredicate &predicate) {
  for (; it != end; ++it) {
    YSKADevice device = *it;
    if (device.handle() != 0 && predicate.accept(device.handle()))
      (*it).setup();
  }
}

void DiscoveryEngineImpl::buildCreators(DeviceIdentity *first, DeviceIdentity *last,
                                        const QHostControllerHandle *adapter) {
  OnePathContext prototype;
  prototype.setSystemPropertySource(this);
  CreatorTargets targets{bus_.get(), &controllers_, &adapters_, &switches_, &prototype, adapter};
  for (DeviceIdentity *row = first; row != last; ++row) {
    creators_.push_back(makeCreator(*row, targets));
    // The row borrows a raw pointer; creators_ owns the object, so the pointer is good only until
    // dropCreators.
    row->setup = creators_.back().get();
  }
}

void DiscoveryEngineImpl::dropCreators(DeviceIdentity *first, DeviceIdentity *last) {
  // The rows are global, so their pointers are nulled before the creators they refer to are
  // destroyed.
  for (DeviceIdentity *row = first; row != last; ++row)
    row->setup = nullptr;
  creators_.clear();
}

void DiscoveryEngineImpl::discoverAll() {
  bus_->RescanSystem();
  dropLostControllers();
  errors_.clear();
  DiscoverAll all;
  YSKADeviceEnumerator enumerator(bus_->callTable(), bus_->hostHandle());
  // These sizes mark where this discovery's additions begin, so they must be taken before the
  // first walk.
  std::size_t adaptersBefore = adapters_.size(), switchesBefore = switches_.size();

  buildCreators(DeviceIdentityTable::localBegin(), DeviceIdentityTable::localEnd(), nullptr);
  walk(enumerator.begin(DeviceIdentityTable::localBegin(), DeviceIdentityTable::localEnd()), enumerator.end(), all);
  dropCreators(DeviceIdentityTable::localBegin(), DeviceIdentityTable::localEnd());

  buildCreators(DeviceIdentityTable::hostAdapterBegin(), DeviceIdentityTable::hostAdapterEnd(), nullptr);
  walk(enumerator.begin(DeviceIdentityTable::hostAdapterBegin(), DeviceIdentityTable::hostAdapterEnd()),
       enumerator.end(), all);
  dropCreators(DeviceIdentityTable::hostAdapterBegin(), DeviceIdentityTable::hostAdapterEnd());

  // This pass needs the adapter list from the pass before it, and it covers adapters kept from
  // earlier discoveries as well as new ones.
  for (const QHostControllerHandle &adapter : adapters_) {
    buildCreators(DeviceIdentityTable::remoteBegin(), DeviceIdentityTable::remoteEnd(), &adapter);
    walk(enumerator.remoteBegin(adapter.getHandle(), DeviceIdentityTable::remoteBegin(),
                                DeviceIdentityTable::remoteEnd()),
         enumerator.remoteEnd(), all);
    dropCreators(DeviceIdentityTable::remoteBegin(), DeviceIdentityTable::remoteEnd());
  }
  dropRelistedAdaptersAndSwitches(adaptersBefore, switchesBefore);
  removeDuplicatePaths();
  resolveRedundantPairs();
  matchSwitches();
  rebuildEntries();
}

// An adapter or switch found again by this discovery is kept once, as it was first listed.
void DiscoveryEngineImpl::dropRelistedAdaptersAndSwitches(std::size_t adaptersBefore, std::size_t switchesBefore) {
  // Each new entry is compared with all entries ahead of it, new ones included. With two adapters
  // before and two added, positions 2 and 3 are checked; if 2 repeats 0, it is erased and the
  // check goes on with its successor. Empty names are excluded because two nameless adapters would
  // otherwise count as equal.
  auto firstNew = std::next(adapters_.begin(), static_cast<long>(adaptersBefore));
  for (auto it = firstNew; it != adapters_.end();) {
    bool listed = false;
    for (auto old = adapters_.begin(); old != it && !listed; ++old)
      listed = old->isSameAdapter(*it) || (!it->getWorldWideName().isEmpty() &&
                                           old->getWorldWideName() == it->getWorldWideName());
    it = listed ? adapters_.erase(it) : std::next(it);
  }
  auto firstSwitch = std::next(switches_.begin(), static_cast<long>(switchesBefore));
  for (auto it = firstSwitch; it != switches_.end();) {
    bool listed = false;
    for (auto old = switches_.begin(); old != it && !listed; ++old)
      listed = *old == *it;
    it = listed ? switches_.erase(it) : std::next(it);
  }
}

void DiscoveryEngineImpl::dropLostControllers() {
  // Keys are gathered first because erasing the element a range loop stands on would invalidate
  // its iterator.
  std::vector<std::uint16_t> lost;
  for (auto &[key, controller] : controllers_)
    if (controller.isControllerDropped())
      lost.push_back(key);
  for (std::uint16_t key : lost)
    controllers_.erase(key);
}

// The first controller in map order stays as the one for its path, and the adapters of later ones
// are passed on to it. If A, B and C share a path, A receives all three adapters, and B and C are
// then erased.
void DiscoveryEngineImpl::removeDuplicatePaths() {
  std::map<std::string, std::vector<QScsiController *>> groups;
  std::set<std::uint16_t> duplicates;
  CurrentScope scope;
  for (auto &[key, controller] : controllers_) {
    scope.select(controller);
    std::string path = pathKeyOf(controller);
    if (path.empty())
      continue;
    auto &group = groups[path];
    QHostControllerHandle adapter = controller.getHostAdapter();
    if (group.empty()) {
      group.push_back(&controller);
      HBAInserter().insert(controller, adapter);
      continue;
    }
    duplicates.insert(controller.getDKey());
    group.push_back(&controller);
    for (QScsiController *member : group)
      HBAInserter().insert(*member, adapter);
  }
  // The selection is undone before erasing, so that no erased controller is still the selected
  // one. Erasing also waits until here because the groups hold pointers into the map.
  scope.restore();
  // The set holds DKey values, not map keys, hence the search through the entries.
  for (std::uint16_t key : duplicates)
    for (auto it = controllers_.begin(); it != controllers_.end(); ++it)
      if (it->second.getDKey() == key) {
        controllers_.erase(it);
        break;
      }
}

void DiscoveryEngineImpl::applyExtraction(ExtractFunctor &&extract) {
  QBigContainerOf<QScsiController> working;
  for (auto &[key, controller] : controllers_)
    working.insert(controller);
  QBigContainerOf<QScsiController> copy(working);
  extract.apply(working, copy);
  // Each controller the pairing kept goes back under the key of the map entry it is the same
  // controller as; one that matches no entry (a held partner an update paired again) is not
  // stored: it stays out until a full discovery finds it, as every controller the map did not
  // hold before.
  ControllerMap rebuilt;
  // Results collect in a separate map because the old entries are still needed for matching. An
  // entry that no candidate matches disappears at the swap, and if two candidates match one key,
  // emplace keeps the first.
  for (QScsiController &candidate : working)
    for (auto &[key, controller] : controllers_)
      if (candidate.isSameController(controller)) {
        rebuilt.emplace(key, candidate);
        break;
      }
  controllers_.swap(rebuilt);
}

// Held partners rejoin the map before pairing, so a partner set aside earlier can be paired
// afresh; emplace leaves an entry already under that handle untouched. They must be collected
// before the predicate is reset.
void DiscoveryEngineImpl::resolveRedundantPairs() {
  QBigContainerOf<QScsiController> held;
  predicate_.collectHeldPartners(held);
  for (QScsiController &controller : held)
    controllers_.emplace(controller.getControllerHandle(), controller);
  for (auto &[key, controller] : controllers_)
    controller.refreshRedundantState();
  dropLostControllers();
  predicate_.reset();
  applyExtraction(ExtractAll(predicate_));
}

// Compares the first 60 bits and ignores the low four of the eighth byte: last bytes 0x3A and 0x3F
// count as the same node, 0x3A and 0x4A do not. Names shorter than 8 bytes never match.
bool DiscoveryEngineImpl::isSameNodeAs(const WorldWideNameSource &a, const WorldWideNameSource &b) {
  WorldWideName x = a.getWorldWideName(), y = b.getWorldWideName();
  if (x.size() < 8 || y.size() < 8)
    return false;
  for (int i = 0; i < 7; ++i)
    if (x.bytes()[i] != y.bytes()[i])
      return false;
  return (x.bytes()[7] >> 4) == (y.bytes()[7] >> 4);
}

bool DiscoveryEngineImpl::isOtherPathOf(const Switch &s, QScsiController &controller) {
  CurrentScope guard(controller);
  bool result = controller.hasWorldWideName() && isSameNodeAs(s, controller);
  guard.restore();
  return result;
}

// A switch goes to the first matching controller in map order and to no other.
void DiscoveryEngineImpl::matchSwitches() {
  for (const Switch &s : switches_)
    for (auto &[key, controller] : controllers_)
      if (isOtherPathOf(s, controller)) {
        SwitchSource().deliver(s, controller);
        break;
      }
}

void DiscoveryEngineImpl::rebuildEntries() {
  entries_.clear();
  for (auto &[key, controller] : controllers_) {
    DiscoveryEntry entry;
    // The map key becomes the discovery id, which getController later uses to find the controller
    // again.
    entry.focus.setDiscoveryId(key);
    entry.type = controller.getControllerTypeCode();
    entries_.push_back(entry);
  }
}

// A DISC id names a key only when it is present and fits the 16 bits of a key: an absent id (-1)
// or a larger number finds no controller, rather than the key its low 16 bits happen to give.
std::unique_ptr<QScsiController> DiscoveryEngineImpl::getController(const Glue::Focus &focus) const {
  std::int32_t id = focus.id(Glue::Focus::Discovery);
  if (id < 0 || id > 0xFFFF)
    return nullptr;
  auto it = controllers_.find(static_cast<std::uint16_t>(id));
  return it == controllers_.end() ? nullptr : std::make_unique<QScsiController>(it->second);
}

// Searches by the controller's own key rather than the map key, and returns a copy that the caller
// owns, or null.
std::unique_ptr<QScsiController> DiscoveryEngineImpl::getController(const QScsiController &controller) const {
  for (auto &[key, held] : controllers_)
    if (held.getKey() == controller.getKey())
      return std::make_unique<QScsiController>(held);
  return nullptr;
}

// Replaces the map entry whose controller has the given controller's key; false when none has.
bool DiscoveryEngineImpl::replaceByKey(const QScsiController &controller) {
  for (auto it = controllers_.begin(); it != controllers_.end(); ++it)
    if (it->second.getKey() == controller.getKey()) {
      // The key is saved because erasing destroys it. The argument must not be the map's own
      // entry, which is gone before the argument is copied.
      std::uint16_t key = it->first;
      controllers_.erase(it);
      controllers_.emplace(key, controller);
      return true;
    }
  return false;
}

void DiscoveryEngineImpl::updateController(const QScsiController &controller) {
  if (replaceByKey(controller))
    applyExtraction(ExtractOne(predicate_, controller));
}

void DiscoveryEngineImpl::updateControllers(const QScsiController &first, const QScsiController &second) {
  // Both calls run before the test, so a known first controller does not keep the second from
  // being replaced.
  bool firstKnown = replaceByKey(first);
  bool secondKnown = replaceByKey(second);
  if (firstKnown || secondKnown)
    applyExtraction(ExtractTwo(predicate_, first, second));
}

DiscoveryEngine::DiscoveryEngine() {
  if (!gEngine)
    gEngine = gLibraryPath.empty() ? new DiscoveryEngineImpl() : new DiscoveryEngineImpl(gLibraryPath);
}

// The facade is never destroyed, but the engine can be; the check on each call then creates a new
// one. The capsule argument is unused.
DiscoveryEngine &DiscoveryEngine::instance(const ContextCapsule *) {
  static DiscoveryEngine *facade = new DiscoveryEngine();
  if (!gEngine)
    gEngine = gLibraryPath.empty() ? new DiscoveryEngineImpl() : new DiscoveryEngineImpl(gLibraryPath);
  return *facade;
}

// Takes effect only when the next engine is created; an existing engine keeps the library it was
// built with.
void DiscoveryEngine::useLibrary(const std::string &libraryPath) { gLibraryPath = libraryPath; }

DiscoveryEngineImpl &DiscoveryEngine::impl() const { return *gEngine; }
