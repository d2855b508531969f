/*
 * Models one logical drive over a controller's command cache. Configuration values are read from
 * and written to cached fields, while size, geometry and space per member are kept in the object
 * and worked out again only when a getter finds them stale. A drive read from the controller takes
 * a summary of its first state, and the change queries compare against it. Constructors, copies
 * and the destructor keep the current number source informed of the drive number in use. apply()
 * fits the geometry and writes it to the cached fields with the identifier and size fields.
 */
#include "drives/logical_drive.h"

#include "model/commands/command_cache.h"
#include "model/commands/drive_blink.h"
#include "drives/logical_drive_summary.h"
#include "drives/one_path_context.h"
#include "raid/raid.h"
#include "rules/logical_drive_rules.h"
#include "rules/time_stamped_id.h"
#include "rules/zuzo_sector_scanner.h"
#include "sharedstorage/acl_factory.h"

#include <memory>

// Indexed by the status byte; 0 means that the status adds no error. A status of 5, for example,
// adds Rebuilding.
const std::int32_t kLogicalDriveStatusErrors[13] = {
    0,                           // 0 ok
    lderror::Failed,             // 1
    0,                           // 2 not configured
    lderror::InterimRecovery,    // 3
    lderror::ReadyRecovery,      // 4
    lderror::Rebuilding,         // 5
    lderror::WrongDriveReplaced, // 6
    lderror::Misconnected,       // 7
    0,                           // 8
    0,                           // 9
    lderror::Expanding,          // 10
    lderror::NotAvailable,       // 11
    lderror::ReadyExpand,        // 12
};

// Pairs a replication status byte with the error it adds: 0x84 adds 309. Only exact matches count,
// so a status without a row adds nothing.
const ReplicationStatusRow kReplicationStatusErrors[5] = {
    {0x80, 306}, {0x81, 307}, {0x82, 308}, {0x84, 309}, {0x8C, 315}};

// The refused codes are failed, not configured, wrong drive replaced, misconnected and not
// available. Drives being rebuilt or expanded still count as readable.
bool isReadableStatus(std::uint8_t status) {
  return !(status == 1 || status == 2 || status == 6 || status == 7 || status == 11);
}

namespace {

// Without a current, valid source a drive works on untracked: its number is neither claimed nor
// released.
QLogicalDriveNumberSource *validSource() {
  QLogicalDriveNumberSource *source = currentLogicalDriveNumberSource();
  return source && source->isValid() ? source : nullptr;
}

// Folds codes above 5 into one unknown code before a level object is asked for.
std::uint8_t normalizedLevel(std::uint8_t code) { return code > 5 ? UnknownRaidCode : code; }

// A code for which no level object is made counts as having no parity.
bool levelHasParity(std::uint8_t code) {
  std::unique_ptr<Raid> level(createRaid(code));
  return level && level->hasParity();
}

} // namespace

// ---- construction and lifetime ----

QLogicalDrive::QLogicalDrive() : summary_(std::make_unique<QLogicalDriveSummary>()) {}

// Makes a new, unconfigured drive. The context is adopted first because every field access below
// goes through the cache it supplies, and the number is claimed before the cache bit and access
// list that depend on it are written.
QLogicalDrive::QLogicalDrive(const ContextCapsule &context, const DKey &controllerKey,
                             const ControllerRaidTable &raidTable, bool largeDrives)
    : controllerKey_(controllerKey), raidTable_(raidTable.clone()), largeDrives_(largeDrives) {
  adoptContext(context);
  if (QLogicalDriveNumberSource *source = validSource()) {
    generation_ = source->getGeneration();
    number_ = source->getNextFree();
    source->markUsed(number_, generation_);
  }
  field<ldfield::RaidLevel>().write(0);
  setDataDrives(createEmptyDriveMap());
  field<ldfield::SystemModel>().write(SystemModelDefault);
  // A table without level 0 leaves the stripe field as it is.
  if (raidTable_->supportsRaid(0))
    field<ldfield::StripeSize>().write(raidTable_->getDefaultStripeSize(0));
  field<ldfield::Offset4>().write(2);
  field<ldfield::Offset6>().write(2);
  field<ldfield::Offset72>().write(4);
  field<ldfield::SpacePerDrive>().write(0);
  if (ctlfield::CachePresent(cache_).get() != 0)
    setCacheEnabled(true);
  summary_ = std::make_unique<QLogicalDriveSummary>();
  registerWithContext();
  // This comes after registration, so the context handed to the access-list factory already refers
  // to this drive.
  if (supportsAccessControl())
    if (auto list = getAccessControlList()) {
      list->setLogicalDrive(number_);
      list->reset();
    }
}

// Opens the drive with a given number. The summary is built only after the controller's values are
// read, since it is the baseline for later change queries.
QLogicalDrive::QLogicalDrive(const ContextCapsule &context, const DKey &controllerKey,
                             const ControllerRaidTable &raidTable, std::uint8_t number, bool largeDrives,
                             bool transformable)
    : number_(number), controllerKey_(controllerKey), raidTable_(raidTable.clone()), largeDrives_(largeDrives),
      transformable_(transformable) {
  adoptContext(context);
  if (QLogicalDriveNumberSource *source = validSource()) {
    generation_ = source->getGeneration();
    source->markUsed(number_, generation_);
  }
  readFromController();
  summary_ = std::make_unique<QLogicalDriveSummary>(*this);
  registerWithContext();
}

void QLogicalDrive::readFromController() {
  std::uint32_t perDrive = field<ldfield::SpacePerDrive>().get();
  STRUCT record = field<ldfield::Geometry>().get();
  geometry_ = DriveParameterRecord(record.data());
  // A nonzero space per member is what marks the drive as configured; the controller's own figures
  // are then used as they stand.
  if (perDrive != 0) {
    configured_ = true;
    figuresValid_ = true;
    spacePerDrive_ = perDrive;
    totalSpace_ = std::uint64_t(perDrive) * field<ldfield::MemberCount>().get();
    if (field<ldfield::BigSizeFlag>().get()) {
      std::uint64_t big = field<ldfield::BigSize>().get();
      // The flag promises a 64-bit size. When that field is 0, the classic size is used and an
      // error records the mismatch.
      if (big != 0) {
        size_ = big;
      } else {
        size_ = field<ldfield::Size>().get();
        errors_.addCode(lderror::BigLogicalDrive);
      }
    } else {
      size_ = field<ldfield::Size>().get();
    }
    requested_ = size_;
  } else {
    // For an unconfigured drive the wish comes from the 64-bit size or, when that is 0, from the
    // stored geometry: 255 heads, 63 sectors and 100 cylinders ask for 1,606,500 sectors.
    std::uint64_t big = field<ldfield::BigSize>().get();
    requested_ = big != 0 ? big
                          : std::uint64_t(geometry_.heads()) * geometry_.sectors() * geometry_.cylinders();
    computeFigures(static_cast<std::uint32_t>(requested_));
  }

  std::uint8_t status = field<ldfield::Status>().get();
  // The bound keeps a status beyond the table from indexing past its end.
  std::int32_t statusError = status < 13 ? kLogicalDriveStatusErrors[status] : 0;
  if (statusError != 0)
    errors_.addCode(statusError);
  // A drive that is failed, misconnected or has a wrong replacement already reports its cause, so
  // missing parity is not added to it.
  if (statusError != lderror::Failed && statusError != lderror::WrongDriveReplaced &&
      statusError != lderror::Misconnected && !passesParityCheck())
    errors_.addCode(lderror::ParityNotInitialised);

  std::uint8_t volumeType = getVolumeType();
  // The replication status is consulted only for volume types 1 and 128.
  if (volumeType == 1 || volumeType == 128) {
    std::uint8_t replication = field<ldfield::ReplicationStatus>().get();
    for (const ReplicationStatusRow &row : kReplicationStatusErrors)
      if (row.status == replication)
        errors_.addCode(row.error);
  }
}

// Clones what the drive owns and leaves out generation_, because the callers must settle the
// number source around this call. The other drive needs a summary, which every constructor makes.
void QLogicalDrive::copyFrom(const QLogicalDrive &other) {
  cache_ = other.cache_;
  number_ = other.number_;
  configured_ = other.configured_;
  dirty_ = other.dirty_;
  requested_ = other.requested_;
  size_ = other.size_;
  totalSpace_ = other.totalSpace_;
  spacePerDrive_ = other.spacePerDrive_;
  figuresValid_ = other.figuresValid_;
  geometry_ = other.geometry_;
  summary_ = std::make_unique<QLogicalDriveSummary>(*other.summary_);
  controllerKey_ = other.controllerKey_;
  errors_ = other.errors_;
  raidTable_.reset(other.raidTable_ ? other.raidTable_->clone() : nullptr);
  context_.reset(other.context_ ? other.context_->clone() : nullptr);
  largeDrives_ = other.largeDrives_;
  transformable_ = other.transformable_;
  // The aspect is dropped instead of being taken over from the other drive.
  aspect_.reset();
}

// Marks the number as used for this copy too, to match the release in its destructor.
QLogicalDrive::QLogicalDrive(const QLogicalDrive &other) : ContextReceiver<QArray>(other), QSignature(other) {
  copyFrom(other);
  if (QLogicalDriveNumberSource *source = validSource()) {
    generation_ = other.generation_;
    source->markUsed(number_, generation_);
  }
  // The context is a clone of the other drive's, so it has to be told which object it now serves.
  registerWithContext();
}

QLogicalDrive &QLogicalDrive::operator=(const QLogicalDrive &other) {
  if (this == &other)
    return *this;
  QSignature::operator=(other);
  QLogicalDriveNumberSource *source = validSource();
  // The old number must be released before copyFrom overwrites number_; afterwards it would be
  // lost.
  if (source)
    source->release(number_, generation_);
  copyFrom(other);
  generation_ = other.generation_;
  if (source)
    source->markUsed(number_, generation_);
  registerWithContext();
  return *this;
}

QLogicalDrive::~QLogicalDrive() {
  context_.reset();
  raidTable_.reset();
  aspect_.reset();
  // The source is looked up again, since it may have gone or become invalid during the drive's
  // life.
  if (QLogicalDriveNumberSource *source = validSource())
    source->release(number_, generation_);
  summary_.reset();
}

// A default-constructed drive fails here, as it has no cache, RAID table or context.
bool QLogicalDrive::isValid() const {
  return QSignature::isValid() && cache_ && cache_->isValid() && raidTable_ && raidTable_->isValid() && context_;
}

// The cache is taken from the drive's own clone of the context. A context that is not a cache
// context leaves cache_ null.
void QLogicalDrive::adoptContext(const ContextCapsule &context) {
  context_.reset(context.clone());
  auto *part = dynamic_cast<CacheContext *>(context_.get());
  cache_ = part ? part->cache() : nullptr;
}

// The context receives a plain pointer to this object, which is why copying and assigning must
// register again.
void QLogicalDrive::registerWithContext() {
  if (auto *part = dynamic_cast<LogicalDriveContext *>(context_.get()))
    part->setLogicalDrive(this);
}

void QLogicalDrive::setContext(const ContextCapsule &context) {
  adoptContext(context);
  registerWithContext();
}

// ---- identity ----

const QLogicalDrive &QLogicalDrive::getNumber(std::uint8_t &out) const {
  out = number_;
  return *this;
}

const QLogicalDrive &QLogicalDrive::isConfigured(bool &out) const {
  out = configured_;
  return *this;
}

// Compares identity only; configuration, size and generation may differ.
bool QLogicalDrive::isSameDrive(const QLogicalDrive &other) const {
  return number_ == other.number_ && controllerKey_ == other.controllerKey_ && largeDrives_ == other.largeDrives_;
}

std::unique_ptr<ContextCapsule> QLogicalDrive::getContext() const {
  return std::unique_ptr<ContextCapsule>(context_ ? context_->clone() : nullptr);
}

bool QLogicalDrive::checkNumberAvailable(QError &error) const {
  error = QError();
  QLogicalDriveNumberSource *source = currentLogicalDriveNumberSource();
  // The limit is 32 drives: with 31 in use another is allowed, with 32 it is refused. Without a
  // source nothing is refused.
  if (source && source->countUsed() > 31) {
    error = QError(lderror::NoMoreLogicalDrives);
    return false;
  }
  return true;
}

// ---- configuration values ----

std::uint8_t QLogicalDrive::getFaultTolerance() const { return field<ldfield::RaidLevel>().get(); }
const QLogicalDrive &QLogicalDrive::getFaultTolerance(std::uint8_t &out) const {
  out = getFaultTolerance();
  return *this;
}

void QLogicalDrive::setFaultTolerance(std::uint8_t level) {
  // An unchanged level returns early, so a stripe size chosen by the caller is not reset to the
  // default.
  if (level == getFaultTolerance())
    return;
  markStale();
  // The level is written before the parity check below, which reads it back from the field.
  field<ldfield::RaidLevel>().write(level);
  bool parity = levelHasParity(level);
  if (raidTable_->supportsRaid(level))
    field<ldfield::StripeSize>().write(raidTable_->getDefaultStripeSize(level));
  // The parity error follows the level: it goes when the new level has no parity, and is added
  // once when a configured drive moves to a parity level whose parity is not ready.
  if (!parity && errors_.containsCode(lderror::ParityNotInitialised)) {
    errors_.removeCode(lderror::ParityNotInitialised);
  } else if (configured_ && parity && !passesParityCheck() && !errors_.containsCode(lderror::ParityNotInitialised)) {
    QError error(lderror::ParityNotInitialised);
    error.addLogicalDrive(number_);
    errors_.add(error);
  }
}

std::uint16_t QLogicalDrive::getStripeSize() const { return field<ldfield::StripeSize>().get(); }
const QLogicalDrive &QLogicalDrive::getStripeSize(std::uint16_t &out) const {
  out = getStripeSize();
  return *this;
}

void QLogicalDrive::setStripeSize(std::uint16_t sectors) {
  if (sectors == getStripeSize())
    return;
  markStale();
  field<ldfield::StripeSize>().write(sectors);
}

std::uint16_t QLogicalDrive::getSystemModelCode() const {
  std::uint16_t code = field<ldfield::SystemModel>().get();
  // Code 2 stands for 0x0501 when the masked qualifier bits equal 0x40. A qualifier of 0x47
  // qualifies, while 0x48 does not.
  if (code == 2 && (field<ldfield::SystemModelQualifier>().get() & 0x78) == 0x40)
    return 0x0501;
  return code;
}
const QLogicalDrive &QLogicalDrive::getSystemModelCode(std::uint16_t &out) const {
  out = getSystemModelCode();
  return *this;
}

// Unknown codes are ignored. Going from 0x0501 to 0x0500 changes only the stored code, because
// both belong to class 0x0501 and the same limits apply.
void QLogicalDrive::setSystemModelCode(std::uint16_t code) {
  if (!isKnownSystemModel(code))
    return;
  std::uint16_t previous = getSystemModelCode();
  if (code != previous)
    field<ldfield::SystemModel>().write(code);
  if (lookupSystemModel(previous) != lookupSystemModel(code)) {
    markStale();
    // A leftover qualifier could make a newly written code 2 read back as 0x0501.
    field<ldfield::SystemModelQualifier>().write(0);
    dirty_ = true;
  }
}

const QLogicalDrive &QLogicalDrive::isRaid1Plus0(bool &out) const {
  // Level code 2 covers both forms; four or more members make it 1+0.
  out = getFaultTolerance() == 2 && getMemberCount() > 3;
  return *this;
}

std::uint16_t QLogicalDrive::getMemberCount() const { return field<ldfield::MemberCount>().get(); }
std::uint32_t QLogicalDrive::getStartOffset() const { return field<ldfield::StartOffset>().get(); }
std::uint32_t QLogicalDrive::getIdentifier() const { return field<ldfield::Identifier>().get(); }
std::uint8_t QLogicalDrive::getVolumeType() const { return field<ldfield::VolumeType>().get(); }
std::uint8_t QLogicalDrive::getSourceDrive() const { return field<ldfield::SourceDrive>().get(); }

// ---- figures ----

void QLogicalDrive::ensureFigures() const {
  if (!figuresValid_)
    const_cast<QLogicalDrive *>(this)->computeFigures(static_cast<std::uint32_t>(requested_));
}

// Returns the low 32 bits only; getSize64 gives the whole value.
std::uint32_t QLogicalDrive::getSize() const { return static_cast<std::uint32_t>(getSize64()); }
std::uint64_t QLogicalDrive::getSize64() const {
  ensureFigures();
  return size_;
}
const QLogicalDrive &QLogicalDrive::getSize(std::uint32_t &out) const {
  out = getSize();
  return *this;
}
std::uint32_t QLogicalDrive::getSpacePerDrive() const {
  ensureFigures();
  return static_cast<std::uint32_t>(spacePerDrive_);
}
const QLogicalDrive &QLogicalDrive::getSpacePerDrive(std::uint32_t &out) const {
  out = getSpacePerDrive();
  return *this;
}
std::uint64_t QLogicalDrive::getTotalSpace() const {
  ensureFigures();
  return totalSpace_;
}
const QLogicalDrive &QLogicalDrive::getTotalSpace(std::uint64_t &out) const {
  out = getTotalSpace();
  return *this;
}

void QLogicalDrive::setRequestedSize(std::uint32_t sectors) {
  requested_ = sectors;
  markStale();
  // Without this flag fitSize would keep a configured drive's present size and ignore the request.
  dirty_ = true;
}

const DriveParameterRecord &QLogicalDrive::getGeometry() const {
  ensureFigures();
  return geometry_;
}
std::uint8_t QLogicalDrive::getHeads() const { return getGeometry().heads(); }
std::uint8_t QLogicalDrive::getSectors() const { return getGeometry().sectors(); }
std::uint16_t QLogicalDrive::getCylinders() const { return getGeometry().cylinders(); }
const QLogicalDrive &QLogicalDrive::getHeads(std::uint8_t &out) const {
  out = getHeads();
  return *this;
}
const QLogicalDrive &QLogicalDrive::getSectors(std::uint8_t &out) const {
  out = getSectors();
  return *this;
}
const QLogicalDrive &QLogicalDrive::getCylinders(std::uint16_t &out) const {
  out = getCylinders();
  return *this;
}

// Sets size_ and the geometry from a request. A configured drive whose size and model class were
// not changed keeps both.
void QLogicalDrive::fitSize(std::uint32_t requested) {
  if (configured_ && !dirty_)
    return;
  std::uint16_t code = field<ldfield::SystemModel>().get();
  std::uint16_t modelClass = lookupSystemModel(code);
  // Each class code looks up to itself, so passing the class gives the same limit as passing the
  // code.
  std::uint32_t largest = getMaximumSizeForModel(modelClass);
  if (largest < requested)
    requested = largest;
  // The summary does not exist yet while the constructor is reading from the controller, hence the
  // null test.
  std::uint32_t capacity = summary_ ? std::uint32_t(summary_->getHeads()) * summary_->getSectors() *
                                          summary_->getCylinders()
                                    : 0;
  std::uint32_t size;
  // A transformable drive that keeps its model code and does not shrink below its saved capacity
  // retains its heads and sectors, so only cylinders change. Otherwise the geometry is searched
  // afresh.
  if (configured_ && transformable_ && summary_ && capacity <= requested && code == summary_->getSystemModelCode())
    size = fitCylinders(geometry_, requested, summary_->getHeads(), summary_->getSectors(), code);
  else
    size = fitGeometry(geometry_, requested, code);
  size_ = size;
}

// The size is fitted first because the space per member derives from it. After a mere stripe
// change on a configured drive, fitSize leaves the size alone and only the space is worked out
// again.
void QLogicalDrive::computeFigures(std::uint32_t requested) {
  fitSize(requested);
  QDriveBitmap members = getDataDrives();
  std::uint16_t stripe = getStripeSize();
  // With no members or no stripe size the previous space per member stays in place.
  if (!members.isEmpty() && stripe != 0)
    spacePerDrive_ = computeSpacePerDrive(normalizedLevel(getFaultTolerance()), stripe,
                                          static_cast<std::uint32_t>(size_), members);
  totalSpace_ = std::uint64_t(members.count()) * spacePerDrive_;
  figuresValid_ = true;
}

// Splits the size over the data drives in stripe units. With stripe 128 and three data drives,
// 1000 sectors hold 7 full units, which do not divide evenly, so each member needs 3 units or 384
// sectors. For 800 sectors the 6 units divide evenly, giving 2 units plus the 32 sectors left
// over, or 288.
std::uint32_t QLogicalDrive::computeSpacePerDrive(std::uint8_t level, std::uint16_t stripe, std::uint32_t size,
                                                  const QDriveBitmap &members) {
  std::uint32_t n = static_cast<std::uint32_t>(members.count());
  std::unique_ptr<Raid> raid(createRaid(level));
  if (raid) {
    std::uint32_t data = raid->getDataDriveCount(n);
    // A level that reports no data drives falls back to the full member count.
    if (data != 0)
      n = data;
  }
  if (n == 0 || stripe == 0)
    return 0;
  std::uint32_t units = size / stripe;
  if (units % n != 0)
    return stripe * (size / (stripe * n) + 1);
  return stripe * (size / (stripe * n)) + size % stripe;
}

// Fits into a scratch record, so a size can be tried without touching any drive's geometry.
std::uint32_t QLogicalDrive::fitSizeForModel(std::uint16_t code, std::uint32_t requested) {
  DriveParameterRecord scratch;
  std::uint32_t largest = getMaximumSizeForModel(code);
  return fitGeometry(scratch, requested < largest ? requested : largest, code);
}

// Counts the space taken on all members, redundancy included: 384 sectors on each of four members
// make 1536.
std::uint64_t QLogicalDrive::computeTotalSpace(std::uint8_t level, std::uint16_t stripe, std::uint32_t requested,
                                               const QDriveBitmap &members, std::uint16_t code) {
  return std::uint64_t(computeSpacePerDrive(level, stripe, fitSizeForModel(code, requested), members)) *
         static_cast<std::uint32_t>(members.count());
}

// Both fields are cleared for a size within the classic limit, so that a later read does not take
// an old 64-bit value.
void QLogicalDrive::writeSizeFields() {
  if (size_ > LargestClassicSize) {
    field<ldfield::BigSize>().write(size_);
    field<ldfield::BigSizeFlag>().write(1);
  } else {
    field<ldfield::BigSize>().write(0);
    field<ldfield::BigSizeFlag>().write(0);
  }
}

std::uint64_t QLogicalDrive::getMaximumSize() const {
  if (largeDrives_ && field<ldfield::BigSizeFlag>().get())
    return 0xFFFFFFFFu;
  // Growth keeps the saved heads and sectors, so the limit is their product times the class's
  // largest cylinder count: 255 x 63 x 65,535 is 1,052,819,775 sectors.
  std::uint32_t perCylinder = std::uint32_t(getSavedHeads()) * getSavedSectors();
  return std::uint64_t(perCylinder) * getMaximumCylindersForModel(getSystemModelCode());
}

// ---- cache ----

bool QLogicalDrive::isCacheEnabled() const {
  if (ctlfield::CachePresent(cache_).get() == 0 || number_ >= 32 || ctlfield::CacheDisabled(cache_).get() != 0)
    return false;
  // The mask holds a set bit for each drive whose cache is off: 0x8 turns it off for drive 3.
  // Numbers from 32 up have no bit.
  return ((ctlfield::CacheDisableMask(cache_).get() >> number_) & 1) == 0;
}
const QLogicalDrive &QLogicalDrive::isCacheEnabled(bool &out) const {
  out = isCacheEnabled();
  return *this;
}

void QLogicalDrive::setCacheEnabled(bool enable) {
  if (ctlfield::CachePresent(cache_).get() == 0 || number_ >= 32)
    return;
  ctlfield::CacheDisableMask mask(cache_);
  // The word is read, changed in one bit and written back, which preserves the settings of the
  // other drives.
  std::uint32_t word = mask.get();
  std::uint32_t bit = 1u << number_;
  mask.write(enable ? word & ~bit : word | bit);
}

// ---- status and contents ----

bool QLogicalDrive::isReadable() const { return isReadableStatus(field<ldfield::Status>().get()); }

const QLogicalDrive &QLogicalDrive::hasBootSignature(bool &out) const {
  out = false;
  if (!isReadable() || !configured_)
    return *this;
  auto signature = field<ldfield::BootSignature>();
  std::uint16_t value = 0;
  signature.readThrough(value);
  // The value counts only when the read succeeded; a failed read reports no signature.
  out = signature.takeSucceeded() && value == 0xAA55;
  return *this;
}

// The result is a flag of 0 or 1, not a count. The table is looked at only behind a valid boot
// signature.
const QLogicalDrive &QLogicalDrive::hasPartitions(std::uint16_t &out) const {
  out = 0;
  bool signature = false;
  hasBootSignature(signature);
  if (!signature)
    return *this;
  STRUCT table = field<ldfield::PartitionTable>().get();
  // Each entry is 16 bytes with its type at byte 4, so bytes 4, 20, 36 and 52 are tested; a zero
  // type means an unused entry.
  for (int entry = 0; entry < 4; ++entry)
    if (table[entry * 16 + 4] != 0) {
      out = 1;
      break;
    }
  return *this;
}

const QLogicalDrive &QLogicalDrive::hasZuzoSectors(bool &out) const {
  out = false;
  if (isReadable() && configured_)
    out = ZuzoSectorScanner(number_, cache_).hasZuzoSectors();
  return *this;
}

// Levels without parity pass. So do drive numbers beyond the controller's ready array, which has
// 32 places in the long form and 8 in the short one, as nothing is reported for them.
bool QLogicalDrive::passesParityCheck() const {
  if (!levelHasParity(getFaultTolerance()))
    return true;
  if (DriveBitmapHelper(cache_).hasExtendedIdentity()) {
    if (number_ >= 32)
      return true;
    return (ctlfield::ParityReadyLong(cache_).get()[number_] & 1) != 0;
  }
  if (number_ > 7)
    return true;
  return (ctlfield::ParityReady(cache_).get()[number_] & 1) != 0;
}

// The focus arrives by value, so adding the drive number does not alter the caller's error.
void QLogicalDrive::addFocusToErrors(QError focus) {
  focus.addLogicalDrive(number_);
  errors_.addFocus(focus);
}

// ---- drive maps ----

QDriveBitmap QLogicalDrive::createEmptyDriveMap() const {
  return QDriveBitmap(DriveBitmapHelper(cache_).drivesPerBus(), QDriveBitmap::MaxBuses);
}

QDriveBitmap QLogicalDrive::getDataDrives() const { return AssignedDriveBitmap(number_, cache_); }
QDriveBitmap QLogicalDrive::getSpareDrives() const { return AssignedSpareBitmap(number_, cache_); }
QDriveBitmap QLogicalDrive::getFailedDrives() const { return LogicalDriveStatusBitmap(number_, cache_); }
QDriveBitmap QLogicalDrive::getStatusDriveMap2() const { return ActiveSpareBitmap(number_, cache_); }
QDriveBitmap QLogicalDrive::getSummaryDataDrives() const { return summary_->getDataDrives(); }

// The two offsets act as selectors of the field to write: 46 and 98 for members, 52 and 114 for
// spares, anything else for the second status map.
void QLogicalDrive::writeMap(const QDriveBitmap &map, std::uint16_t wordOffset, std::uint16_t longOffset,
                             bool status) {
  (void)status;
  if (DriveBitmapHelper(cache_).hasExtendedIdentity()) {
    // The long form only: the short form is cleared so that no stale drive stays in it.
    if (wordOffset == 46)
      field<ldfield::MemberMap>().write(0);
    else if (wordOffset == 52)
      field<ldfield::SpareMap>().write(0);
    else
      field<ldfield::StatusMap2>().write(0);
    STRUCT bytes(16);
    DriveBitmapHelper::packBytes(map, bytes);
    if (longOffset == 98)
      field<ldfield::MemberMapLong>().write(bytes);
    else if (longOffset == 114)
      field<ldfield::SpareMapLong>().write(bytes);
    else
      field<ldfield::StatusMap2Long>().write(bytes);
  } else {
    std::uint32_t word = 0;
    DriveBitmapHelper::packLong(map, word);
    if (wordOffset == 46)
      field<ldfield::MemberMap>().write(word);
    else if (wordOffset == 52)
      field<ldfield::SpareMap>().write(word);
    else
      field<ldfield::StatusMap2>().write(word);
  }
}

// The figures follow the members only when they change: a configured drive rewritten with its own
// members keeps the space per member the controller reports, so a drive laid out after it starts
// where it really ends.
void QLogicalDrive::setDataDrives(const QDriveBitmap &map) {
  // The comparison has to precede the write, since getDataDrives reads the very fields that
  // writeMap changes.
  bool changed = getDataDrives().bits() != map.bits();
  writeMap(map, 46, 98, false);
  if (changed)
    markStale();
}
void QLogicalDrive::setSpareDrives(const QDriveBitmap &map) { writeMap(map, 52, 114, false); }
void QLogicalDrive::setStatusDriveMap2(const QDriveBitmap &map) { writeMap(map, 494, 827, true); }

// ---- access control ----

bool QLogicalDrive::supportsAccessControl() const { return context_ && QACLFactory(*context_).supportsVlp(); }

std::unique_ptr<AccessControlList> QLogicalDrive::getAccessControlList() const {
  return context_ ? QACLFactory(*context_).createAccessControlList() : nullptr;
}

// Without a context there is nothing to check and the save is allowed, whereas checkTransformation
// refuses in that case.
bool QLogicalDrive::checkSave(QError &error) const {
  QError result;
  bool ok = !context_ || LogicalDriveSaveRule().check(*context_, result);
  error = result;
  return ok;
}

bool QLogicalDrive::checkTransformation(QError &error) const {
  QError result;
  // The comma expression stores the refusal in result and then yields false.
  bool ok = context_ ? LogicalDriveTransformationRule().check(*context_, result)
                     : (result = QError(ruleerror::CannotTransformUnconfigured), false);
  error = result;
  return ok;
}

// ---- blink ----

void QLogicalDrive::blinkDrives(std::uint8_t duration) const {
  // Spares blink along with the data drives, but drives reported as failed are left out.
  QDriveBitmap drives = (getDataDrives() | getSpareDrives()) - getFailedDrives();
  DriveBlinkRequest request(cache_);
  for (int bus = 0; bus < drives.busCount(); ++bus)
    for (int target = 0; target < drives.drivesPerBus(); ++target)
      if (drives.contains(bus, target))
        request.addDrive(static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(target));
  request.start(duration);
}

// ---- summary and changes ----

std::uint16_t QLogicalDrive::getSavedStripeSize() const {
  return configured_ ? summary_->getStripeSize() : getStripeSize();
}
std::uint8_t QLogicalDrive::getSavedFaultTolerance() const {
  return configured_ ? summary_->getFaultTolerance() : getFaultTolerance();
}
std::uint32_t QLogicalDrive::getSavedSpacePerDrive() const {
  return configured_ ? summary_->getSpacePerDrive() : getSpacePerDrive();
}
std::uint32_t QLogicalDrive::getSavedStartOffset() const {
  return configured_ ? summary_->getStartOffset() : getStartOffset();
}
std::uint8_t QLogicalDrive::getSavedHeads() const { return configured_ ? summary_->getHeads() : getHeads(); }
std::uint8_t QLogicalDrive::getSavedSectors() const { return configured_ ? summary_->getSectors() : getSectors(); }
std::uint16_t QLogicalDrive::getSavedCylinders() const {
  return configured_ ? summary_->getCylinders() : getCylinders();
}
QDriveBitmap QLogicalDrive::getSavedDataDrives() const {
  return configured_ ? summary_->getDataDrives() : getDataDrives();
}
ACLEntriesData QLogicalDrive::getSavedAclEntries() const {
  return configured_ ? summary_->getAclEntries() : field<ldfield::AccessList>().get();
}
std::uint8_t QLogicalDrive::getSavedAclFlag() const {
  return configured_ ? summary_->getAclFlag() : field<ldfield::AccessListFlag>().get();
}
std::uint32_t QLogicalDrive::getSavedCapacity() const {
  return std::uint32_t(getSavedHeads()) * getSavedSectors() * getSavedCylinders();
}
bool QLogicalDrive::isSizeChanged() const { return configured_ && getSize() != getSavedCapacity(); }

// Answers 1 for a created drive, 2 for a changed one and 0 for no change. When the summary is not
// comparable, out keeps the caller's value, so it should be set beforehand.
void QLogicalDrive::getChangeState(int &out) {
  // The summary must take in the drive's present values before any of its questions is asked.
  summary_->updateFromDrive(*this);
  if (!summary_->isComparable())
    return;
  out = summary_->isCreated() ? 1 : summary_->hasChanges() ? 2 : 0;
}
bool QLogicalDrive::isChanged() {
  summary_->updateFromDrive(*this);
  return summary_->hasChanges();
}
bool QLogicalDrive::needsRecreate() {
  summary_->updateFromDrive(*this);
  return summary_->isRecreate();
}
bool QLogicalDrive::needsTransform() {
  summary_->updateFromDrive(*this);
  return summary_->isTransform();
}

// ---- apply ----

void QLogicalDrive::apply() {
  field<ldfield::Identifier>().write(makeLogicalDriveIdentifier(static_cast<std::uint8_t>(generation_), number_));
  field<ldfield::Offset84>().write(configurationDefaults.byte84);
  field<ldfield::Offset85>().write(configurationDefaults.byte85);
  field<ldfield::Offset86Low>().write(configurationDefaults.byte86Low);
  field<ldfield::Offset86High>().write(configurationDefaults.byte86High);
  std::uint16_t code = getSystemModelCode();
  if (!configured_ || dirty_) {
    fitSize(static_cast<std::uint32_t>(requested_));
    field<ldfield::Geometry>().write(STRUCT(geometry_.data(), DriveParameterRecord::Size));
    writeSizeFields();
  }
  // Spares assigned before this call are wiped; a caller that wants spares has to set them
  // afterwards.
  setSpareDrives(createEmptyDriveMap());
  // The replacement follows the fit, and the table gives 0x7F00 and 2 the same limits. The change
  // of class marks the figures stale and the drive dirty.
  if (code == SystemModelReplaced)
    setSystemModelCode(2);
}
