// An array's construction, lifetime, numbering, context and its own checks and queries.
#include "array.h"

#include "array_summary.h"
#include "model/commands/command_cache.h"
#include "drives/geometry.h"
#include "drives/number_source.h"
#include "drives/one_path_context.h"
#include "ports/port.h"
#include "model/commands/scsi_controller_context.h"

#include <algorithm>
#include <utility>

namespace {
// A source that is absent or not valid comes back as null, so numbering code needs a single test.
// Without a source an array keeps the number and generation it already has.
QArrayNumberSource *validSource() {
  QArrayNumberSource *source = currentArrayNumberSource();
  return source && source->isValid() ? source : nullptr;
}
} // namespace

// ---- construction and lifetime ----

QArray::QArray() = default;

QArray::QArray(std::uint8_t number) : number_(number) {}

// The generation is read along with the number because the two travel as a pair: markUsed here and
// the release at the end of the array's life both pass them together.
void QArray::takeNumber() {
  if (QArrayNumberSource *source = validSource()) {
    generation_ = source->getGeneration();
    number_ = source->getNextFree();
    source->markUsed(number_, generation_);
  }
}

void QArray::releaseNumber() {
  if (QArrayNumberSource *source = validSource())
    source->release(number_, generation_);
}

// The array owns a clone of the context, and the cache comes from that clone when it carries one,
// otherwise from CacheUser. The result may still be null, so users of cache_ have to test it.
void QArray::adoptContext(const ContextCapsule &context) {
  context_.reset(context.clone());
  auto *part = dynamic_cast<CacheContext *>(context_.get());
  cache_ = part && part->cache() ? part->cache() : CacheUser::cache();
}

// A freshly cloned context can still name another array. This has to run before
// handContextToDrives, or the drives would be given a context that leads to that other array.
void QArray::pointContextHere() {
  if (auto *part = dynamic_cast<ArrayContext *>(context_.get()))
    part->setArray(this);
}

void QArray::handContextToDrives() {
  if (!context_)
    return;
  for (auto it = logicalDrives_.begin(); it.isValid(); ++it)
    it->setContext(*context_);
  // The cast picks the setContext of the ContextReceiver<QArray> base explicitly, for members here
  // and for spares below.
  for (auto it = physicalDrives_.begin(); it.isValid(); ++it)
    static_cast<ContextReceiver<QArray> &>(*it).setContext(*context_);
  for (auto it = spares_.begin(); it.isValid(); ++it)
    static_cast<ContextReceiver<QArray> &>(*it).setContext(*context_);
}

// Starts an array with no drives. The bitmap width is worked out from the context argument,
// because context_ is not filled until the constructor body runs.
QArray::QArray(const ContextCapsule &context, std::uint16_t controllerKey, const ControllerRaidTable &table,
               bool bigDrive)
    : controllerKey_(controllerKey), memberBitmap_(drivesPerBus(context), QDriveBitmap::MaxBuses),
      raidTable_(table.clone()), bigDriveFlag_(bigDrive) {
  adoptContext(context);
  takeNumber();
  pointContextHere();
  // The summary comes last because it records the number that takeNumber has just assigned.
  summary_ = std::make_unique<QArraySummary>(*this);
}

QArray::QArray(const ContextCapsule &context, std::uint16_t controllerKey, const QDriveBitmap &members,
               QContainer<QPhysicalDrive> &drives, const QLabelledContainer<QLogicalDrive> &logicalDrives,
               const ControllerRaidTable &table, bool bigDrive)
    : controllerKey_(controllerKey), memberBitmap_(members), raidTable_(table.clone()), bigDriveFlag_(bigDrive) {
  adoptContext(context);
  takeNumber();
  // Without a cache neither members nor spares are loaded, although memberBitmap_ still holds the
  // map passed in.
  if (cache_) {
    loadMembers(members, drives);
    loadSpares(drives, logicalDrives);
  }
  pointContextHere();
  // The port check walks the loaded drives through context_, so it has to follow both the loading
  // and adoptContext.
  checkPorts();
  logicalDrives_ = logicalDrives;
  for (auto it = logicalDrives_.begin(); it.isValid(); ++it)
    it->setContext(*context_);
  // Taken once members, spares and logical drives are all in place; a summary made earlier would
  // later report them as changes.
  summary_ = std::make_unique<QArraySummary>(*this);
}

// Members in ascending (bus, target) order; a position without a drive gives 516 naming it.
void QArray::loadMembers(const QDriveBitmap &members, QContainer<QPhysicalDrive> &drives) {
  for (int bus = 0; bus < members.busCount(); ++bus)
    for (int target = 0; target < members.drivesPerBus(); ++target) {
      if (!members.contains(bus, target))
        continue;
      std::uint16_t number = QPhysicalDrive::makeNumber(std::uint8_t(bus), std::uint8_t(target));
      // A missing drive is recorded and skipped, not fatal, so physicalDrives_ can end up with
      // fewer drives than the member map has bits.
      if (!drives.hasLabel(number)) {
        QError missing(ErrMissingMember);
        missing.addPhysicalDrive(number);
        errors_.add(missing);
        continue;
      }
      QPhysicalDrive member(*drives.get(number));
      member.setArrayMember(true);
      member.setSpare(false);
      member.setInUse(false);
      physicalDrives_.insert(member);
    }
}

// The spare map of the lowest-numbered logical drive (or the next one in ascending number that
// has one); a spare stands in when any logical drive's active-spare map holds it. A spare that is
// missing or failed gives 270 naming it.
void QArray::loadSpares(QContainer<QPhysicalDrive> &drives, const QLabelledContainer<QLogicalDrive> &logicalDrives) {
  QDriveBitmap spareMap = emptyDriveBitmap();
  QDriveBitmap standingIn = emptyDriveBitmap();
  for (std::uint16_t n = 0; n < logicalDrives.capacity(); ++n) {
    const QLogicalDrive *drive = logicalDrives.get(n);
    if (!drive)
      continue;
    QCache *driveCache = drive->cache() ? drive->cache() : cache_;
    // The first non-empty map wins. If drive 0 has no spares and drive 1 names bus 1, target 3,
    // drive 1's map is used and drive 2's assigned spares are not read. The active-spare maps are
    // united over all the drives instead.
    if (spareMap.isEmpty())
      spareMap = AssignedSpareBitmap(drive->getNumber(), driveCache);
    standingIn.unite(ActiveSpareBitmap(drive->getNumber(), driveCache));
  }
  for (int bus = 0; bus < spareMap.busCount(); ++bus)
    for (int target = 0; target < spareMap.drivesPerBus(); ++target) {
      if (!spareMap.contains(bus, target))
        continue;
      std::uint16_t number = QPhysicalDrive::makeNumber(std::uint8_t(bus), std::uint8_t(target));
      // Built before the tests because a missing spare and a failed one report the same error. The
      // missing one is skipped, while the failed one is still added to spares_.
      QError failed(ErrSpareFailed);
      failed.addPhysicalDrive(number);
      if (!drives.hasLabel(number)) {
        errors_.add(failed);
        continue;
      }
      QPhysicalDrive spare(*drives.get(number));
      spare.setSpare(true);
      spare.setArrayMember(false);
      if (standingIn.contains(bus, target))
        spare.setInUse(true);
      if (spare.hasFailed())
        errors_.add(failed);
      spares_.insert(spare);
    }
}

// The fields a copy and an assignment both take from the source.
void QArray::copyCommon(const QArray &other) {
  // The drive containers, number, generation and controller key are left to the callers: the copy
  // constructor sets most of them in its initialisers, while assignment must first give back the
  // old number.
  cache_ = other.cache_;
  memberBitmap_ = other.memberBitmap_;
  errors_ = other.errors_;
  capacity_ = other.capacity_;
  memberMinimum_ = other.memberMinimum_;
  freePerDrive_ = other.freePerDrive_;
  usedCapacity_ = other.usedCapacity_;
  bigDriveFlag_ = other.bigDriveFlag_;
  // Table and context are cloned so that each array owns its own; where the source has none, this
  // array ends with null too.
  raidTable_.reset(other.raidTable_ ? other.raidTable_->clone() : nullptr);
  context_.reset(other.context_ ? other.context_->clone() : nullptr);
  // An aspect held so far belongs to the state being replaced, so it is dropped, and the source's
  // aspect is not taken over.
  aspect_.reset();
}

QArray::QArray(const QArray &other)
    : QSignature(other), IArrayMap(other), ContextReceiver<QScsiController>(other), number_(other.number_),
      controllerKey_(other.controllerKey_), physicalDrives_(other.physicalDrives_), spares_(other.spares_),
      logicalDrives_(other.logicalDrives_) {
  copyCommon(other);
  // A copy does not ask for a free number. It marks the source's own number and generation as used
  // once more, which pairs with the release in its destructor.
  if (QArrayNumberSource *source = validSource()) {
    generation_ = other.generation_;
    source->markUsed(number_, generation_);
  }
  pointContextHere();
  handContextToDrives();
  if (other.summary_)
    summary_ = std::make_unique<QArraySummary>(*other.summary_);
}

QArray &QArray::operator=(const QArray &other) {
  if (this == &other)
    return *this;
  QSignature::operator=(other);
  copyCommon(other);
  physicalDrives_ = other.physicalDrives_;
  spares_ = other.spares_;
  logicalDrives_ = other.logicalDrives_;
  if (QArrayNumberSource *source = validSource()) {
    // The old pair must be released before the fields are overwritten, since they hold the record
    // of which number to give back.
    source->release(number_, generation_);
    generation_ = other.generation_;
    number_ = other.number_;
    controllerKey_ = other.controllerKey_;
    source->markUsed(number_, generation_);
  }
  // copyCommon has just cloned the source's context, so it is turned to this array before the
  // drives receive it.
  pointContextHere();
  handContextToDrives();
  summary_.reset(other.summary_ ? new QArraySummary(*other.summary_) : nullptr);
  return *this;
}

QArray::~QArray() {
  aspect_.reset();
  context_.reset();
  // The release goes to whichever number source is current at this moment, so an array has to be
  // destroyed while its own controller's source is current.
  releaseNumber();
  cache_ = nullptr;
}

bool QArray::isValid() const {
  // A 16-bit key of 65535 is the one value this limit rejects.
  return QSignature::isValid() && controllerKey_ <= 65534 && cache_ && cache_->isValid() && raidTable_ &&
         raidTable_->isValid() && context_;
}

// Equality covers number, controller key, member map, big-drive flag and spares. Logical drives,
// errors and capacities play no part. Both sides are refreshed first because the stored member
// maps are compared.
bool QArray::operator==(QArray &other) {
  refreshMembers();
  other.refreshMembers();
  if (number_ != other.number_ || controllerKey_ != other.controllerKey_ || memberBitmap_ != other.memberBitmap_ ||
      bigDriveFlag_ != other.bigDriveFlag_ || hasSpares() != other.hasSpares())
    return false;
  if (!hasSpares())
    return true;
  for (std::uint16_t n = 0; n < spares_.capacity(); ++n) {
    const QPhysicalDrive *a = std::as_const(spares_).get(n);
    const QPhysicalDrive *b = std::as_const(other.spares_).get(n);
    // The first test catches a slot filled on one side only, so the drives are compared only when
    // both pointers are set.
    if ((a == nullptr) != (b == nullptr) || (a && *a != *b))
      return false;
  }
  return true;
}

// ---- context and maps ----

int QArray::drivesPerBus(const ContextCapsule &context) {
  auto *part = dynamic_cast<const CacheContext *>(&context);
  QCache *cache = part && part->cache() ? part->cache() : CacheUser::cache();
  // With no cache to ask, a bus is taken to have 16 positions.
  return cache ? DriveBitmapHelper(cache).drivesPerBus() : 16;
}

QDriveBitmap QArray::emptyDriveBitmap() const {
  // Before a context is adopted, the width of the stored member map is used instead.
  return QDriveBitmap(context_ ? drivesPerBus(*context_) : memberBitmap_.drivesPerBus(), QDriveBitmap::MaxBuses);
}

QDriveBitmap QArray::memberDrives() {
  refreshMembers();
  return memberBitmap_;
}

// The order matters: the new context is cloned, then pointed at this array, and only then passed
// on to the drives.
void QArray::setContext(const ContextCapsule &context) {
  adoptContext(context);
  pointContextHere();
  handContextToDrives();
}

// ---- queries ----

const QArray &QArray::number(std::uint16_t &out) const {
  out = number_;
  return *this;
}

const QArray &QArray::hasMoreThanThreeDrives(std::uint8_t &out) const {
  out = physicalDrives_.count() > 3;
  return *this;
}

std::uint64_t QArray::maxLogicalDriveSize() {
  // The size is asked for level 0; a missing table, or one without that level, passes a stripe
  // size of 0.
  std::uint16_t stripe = raidTable_ && raidTable_->supportsRaid(0) ? raidTable_->getDefaultStripeSize(0) : 0;
  return usableLogicalDriveSize(0, stripe, MaximumSizeModel);
}

std::uint64_t QArray::minimumSize() const { return getMinimumSizeForModel(MaximumSizeModel); }

const QArray &QArray::hasLogicalDriveWithPartitions(std::uint16_t &out) const {
  out = 0;
  // The output doubles as the stop condition, so the first drive that writes a non-zero value
  // supplies the answer.
  for (std::uint16_t n = 0; n < logicalDrives_.capacity() && out == 0; ++n)
    if (const QLogicalDrive *drive = logicalDrives_.get(n))
      drive->hasPartitions(out);
  return *this;
}

const QArray &QArray::hasLogicalDriveWithZuzoSectors(std::uint8_t &out) const {
  bool found = false;
  for (std::uint16_t n = 0; n < logicalDrives_.capacity() && !found; ++n)
    if (const QLogicalDrive *drive = logicalDrives_.get(n))
      drive->hasZuzoSectors(found);
  out = found;
  return *this;
}

const QArray &QArray::hasDrivesOutsideFirstLogicalDrive(std::uint8_t &out) {
  // An empty map makes compareMemberSets use the array's current members. Only 1 counts here: some
  // member is not recorded by the first logical drive, and no recorded drive is gone.
  out = compareMemberSets(emptyDriveBitmap()) == 1;
  return *this;
}

QLogicalDrive QArray::newLogicalDrive() const {
  OnePathContext fallback;
  const ContextCapsule &context = context_ ? *context_ : static_cast<const ContextCapsule &>(fallback);
  ControllerRaidTable none;
  return QLogicalDrive(context, DKey(controllerKey_), raidTable_ ? *raidTable_ : none, bigDriveFlag_);
}

bool QArray::canAddLogicalDrive(QError &error) const {
  // A default-constructed logical drive is used only to ask about a free number. On refusal, the
  // error gains this array and its controller.
  if (QLogicalDrive().checkNumberAvailable(error))
    return true;
  error.addArray(number_);
  error.addController(controllerKey_);
  return false;
}

bool QArray::canCreateArray(QError &error) {
  error = QError();
  QArrayNumberSource *source = currentArrayNumberSource();
  // With 31 arrays in use one more is allowed; with 32 it is refused. Having no number source at
  // all does not prevent creation.
  if (source && source->countUsed() > 31) {
    error = QError(ErrTooManyArrays);
    return false;
  }
  return true;
}

// ---- drives ----

bool QArray::removeSparesNamedBy(const QError &error) {
  bool removed = false;
  // The loop runs over the numbers in the error, not over spares_, so removing a spare does not
  // disturb it.
  for (std::uint16_t number : error.physicalDrives())
    if (spares_.hasLabel(number)) {
      spares_.removeAt(number);
      removed = true;
    }
  return removed;
}

// For drives 0, 1 and 2, an order of {2, 0, 2, 7} inserts 2, 0, 1: the repeated 2 and the unknown
// 7 are skipped, and drives not named follow in their present order. No drive is lost through an
// incomplete list.
void QArray::orderLogicalDrives(const std::vector<std::uint8_t> &order) {
  QLabelledContainer<QLogicalDrive> ordered;
  for (std::uint8_t n : order)
    if (const QLogicalDrive *drive = std::as_const(logicalDrives_).get(n); drive && !ordered.hasLabel(n))
      ordered.insert(*drive);
  for (std::uint16_t i = 0; i < logicalDrives_.labelCount(); ++i) {
    std::uint16_t n = logicalDrives_.labelAt(i);
    if (const QLogicalDrive *drive = std::as_const(logicalDrives_).get(n); drive && !ordered.hasLabel(n))
      ordered.insert(*drive);
  }
  logicalDrives_ = ordered;
  handContextToDrives();
}

// A member on a port the controller does not support gives 300 once; otherwise each spare on
// such a port gives 301.
void QArray::checkPorts() {
  if (!context_)
    return;
  PortAspect members(*context_, &physicalDrives_, new UnsupportedPortsRange);
  for (PortIterator port = members.begin(); port != members.end(); ++port)
    if ((*port).hasDrives()) {
      errors_.addCode(ErrMemberMisconnected);
      return;
    }
  PortAspect spares(*context_, &spares_, new UnsupportedPortsRange);
  for (PortIterator port = spares.begin(); port != spares.end(); ++port) {
    // The port is kept in a local so that both ends of the drive loop come from the same object.
    QPort p = *port;
    for (PortDriveIterator d = p.drivesBegin(); d != p.drivesEnd(); ++d) {
      QError misplaced(ErrSpareMisconnected);
      misplaced.addPhysicalDrive((*d).getNumber());
      errors_.add(misplaced);
    }
  }
}

// First means label position 0, which need not be the lowest drive number. Without labels the
// result is null.
QLogicalDrive *QArray::firstLogicalDrive() {
  return logicalDrives_.labelCount() ? logicalDrives_.get(logicalDrives_.labelAt(0)) : nullptr;
}
