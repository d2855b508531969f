/*
 * Answers command requests from held commands and reaches the controller for them through the
 * executor, whose error list gathers failures until it is cleared. The kind of a command picks the
 * holder family, and its address picks the slot inside it. Most sends write the held command, so a
 * change must be put before it is sent; one-shot operations build a fresh command instead.
 * Physical drive numbers are derived from the held identify data, so merely addressing a drive can
 * cause a read. The current cache is a plain process-wide pointer that does not own its target.
 */
#include "model/commands/command_cache.h"

namespace {
QCache *gCurrentCache = nullptr;
} // namespace

QCache *CacheUser::cache() { return gCurrentCache; }
void CacheUser::setCurrentCache(QCache *cache) { gCurrentCache = cache; }

// The capability set is cloned, so the caller keeps its own. A null set is accepted, but isValid
// then answers false until setCapabilities supplies one.
QCache::QCache(QSysInterface &sys, std::uint16_t controller, std::uint16_t P, std::uint16_t T, std::uint16_t L,
               std::uint16_t B, const ICommandCapabilitySet *capabilities)
    : executor_(sys, controller), controller_(controller), sys_(&sys), P_(P), T_(T), L_(L), B_(B),
      holders_(std::make_unique<CommandHolderSet>(P, T, L, B)),
      capabilities_(capabilities ? capabilities->clone() : nullptr) {}

// Holders and capabilities are duplicated while the system interface is shared. The copied
// commands may still share their buffers with the source, which is why detachHeld exists beside
// discard.
QCache::QCache(const QCache &other)
    : QSignature(other), executor_(other.executor_), controller_(other.controller_), sys_(other.sys_), P_(other.P_),
      T_(other.T_), L_(other.L_), B_(other.B_), holders_(std::make_unique<CommandHolderSet>(*other.holders_)),
      capabilities_(other.capabilities_ ? other.capabilities_->clone() : nullptr) {}

QCache::~QCache() {
  // Only the current cache resets the pointer, so destroying a temporary copy leaves another cache
  // current.
  if (gCurrentCache == this)
    gCurrentCache = nullptr;
}

bool QCache::isValid() const {
  return QSignature::isValid() && executor_.isValid() && holders_ && capabilities_ && capabilities_->isValid();
}

// Keeps the command objects and clears only their loaded marks, so the next get reads each one
// again.
void QCache::discard() {
  executor_.clearErrors();
  holders_->invalidateAll();
}

// Pointers taken from the old holder set must not be used after this call.
void QCache::detachHeld() {
  executor_.clearErrors();
  holders_ = std::make_unique<CommandHolderSet>(P_, T_, L_, B_);
}

void QCache::invalidate(int kind) { holders_->invalidate(kind); }

bool QCache::isControllerInactive() {
  if (sys_->isActive(controller_))
    return true;
  QErrorIterator it = executor_.errors();
  it.selectCodeRange(ErrControllerDropped, ErrControllerDropped);
  return it.isValid();
}

void QCache::setCapabilities(const ICommandCapabilitySet *capabilities) {
  capabilities_.reset(capabilities ? capabilities->clone() : nullptr);
}

CommandExecutor QCache::executor() const {
  CommandExecutor copy(executor_);
  copy.clearErrors();
  return copy;
}

// The static casts rely on the kind ranges matching the class families. The returned pointer
// belongs to the holder; for an address beyond the capacities it is valid only until the next such
// access to that holder.
QCommand *QCache::heldFor(const QCommand &c) {
  int kind = c.kind();
  if (QCommand::isRangeLogicalDrive(kind))
    return holders_->getLogicalDrive(kind, static_cast<const QLogicalDriveCommand &>(c).getDrive());
  if (QCommand::isRangePhysicalDrive(kind) || QCommand::isRangeNonDiskDevice(kind)) {
    auto *pd = dynamic_cast<const QPhysicalDriveCommand *>(&c);
    // With null here, get hands the caller's command back without reading it.
    if (!pd)
      return nullptr;
    return QCommand::isRangeNonDiskDevice(kind)
               ? holders_->getNonDiskDevice(kind, pd->getBus(), pd->getTarget(), pd->getNumber())
               : holders_->getPhysicalDrive(kind, pd->getBus(), pd->getTarget(), pd->getNumber());
  }
  if (QCommand::isRangeBus(kind)) {
    auto &bc = static_cast<const QBusCommand &>(c);
    return holders_->getBus(kind, bc.getBus(), bc.getSecondAddress());
  }
  // A kind outside the known ranges also ends here, finds no holder and gives null.
  return holders_->getController(kind);
}

QCommand *QCache::putHeld(const QCommand &c) {
  int kind = c.kind();
  if (QCommand::isRangeLogicalDrive(kind))
    return holders_->putLogicalDrive(c);
  if (QCommand::isRangePhysicalDrive(kind))
    return holders_->putPhysicalDrive(c);
  if (QCommand::isRangeNonDiskDevice(kind))
    return holders_->putNonDiskDevice(c);
  if (QCommand::isRangeBus(kind))
    return holders_->putBus(c);
  return holders_->putController(c);
}

void QCache::writeBlinkDriveTrayLEDs(QCmdBlinkDriveTrayLEDs &command) {
  // The held copy is taken before the write, so a status recorded by the write goes to the
  // caller's command and not to the held one.
  putHeld(command);
  executor_.sendAlways(command);
}

void QCache::storeLockManagement(QCmdLockManagement &command) {
  // The mark must be set before the copy is stored; otherwise the get in executeLockManagement
  // would read from the controller over the stored contents.
  command.setLoaded(true);
  putHeld(command);
}

int QCache::executeLockManagement(QCmdLockManagement &command) {
  get(command);
  // The command runs directly on the system interface and not through the executor, so a failure
  // has to be recorded by hand below.
  int state = command.execute(*sys_, controller_);
  if (!command.succeeded())
    executor_.recordFailure(command);
  return state;
}

void QCache::sendControllerParameters() { sendHeld(holders_->getController(QCmdCtlrParameters::Kind)); }

void QCache::sendCacheConfiguration() {
  // The held status is not loaded here, so the configuration sent reflects the last read or put.
  auto *status = static_cast<QCmdSenseCacheStatus *>(holders_->getController(QCmdSenseCacheStatus::Kind));
  QCmdSetCacheConfig set(*status);
  executor_.send(set);
}

void QCache::sendConnectionNameMapping() { sendHeld(holders_->getController(QCmdConnectionNameWWNMapping::Kind)); }

void QCache::sendVlp2Disable() {
  QCmdVlp2Disable command;
  executor_.sendAlways(command);
}

void QCache::sendVlp2Acl() { sendHeld(holders_->getController(QCmdVlp2ACL::Kind)); }

void QCache::flashFirmware(const void *image, int length) {
  QCmdFlashFirmware command(image, length);
  // The contents come from the caller and not from a read, so the loaded mark is set by hand; a
  // buffer without it is read back as fill bytes.
  command.setLoaded(true);
  executor_.sendAlways(command);
}

void QCache::sendReorderLogicalDrives() { sendHeld(holders_->getController(QCmdReorderLogicalDrives::Kind)); }
void QCache::sendSurfaceDelay() { sendHeld(holders_->getController(QCmdSetSurfaceDelay::Kind)); }
void QCache::sendHostAttributes() { sendHeld(holders_->getController(QCmdHostAttributes::Kind)); }
void QCache::sendLogicalDriveMBR(std::uint8_t drive) {
  sendHeld(holders_->getLogicalDrive(QCmdLogDrvMBR::Kind, drive));
}
void QCache::sendLogicalDriveConfig(std::uint8_t drive) {
  sendHeld(holders_->getLogicalDrive(QCmdSetLogDrvConfig::Kind, drive));
}
void QCache::sendAcl(std::uint8_t drive) { sendHeld(holders_->getLogicalDrive(QCmdACL::Kind, drive)); }

void QCache::sendChangeLogicalDriveConfig(std::uint8_t drive) {
  // The change command has no holder of its own, so it is built from the held set configuration on
  // each call.
  auto *held = static_cast<QCmdSetLogDrvConfig *>(holders_->getLogicalDrive(QCmdSetLogDrvConfig::Kind, drive));
  QCmdChangeLogDrvConfig change(drive);
  if (held) {
    QCmdChangeLogDrvConfig fromSet(*held);
    change = fromSet;
  }
  executor_.send(change);
}

void QCache::manageOSRegistration(std::uint8_t drive, int operation) {
  QCmdManageOSRegistration command(drive);
  command.setOperation(operation);
  executor_.sendAlways(command);
}

void QCache::sendMnPParameters(std::uint8_t bus, std::uint8_t target, std::uint8_t number) {
  QCmdMnPParameters command(bus, target, number);
  get(command);
  // Slots are keyed by bus and target only, so get may bring in the number of an earlier command;
  // the requested one is restored before the put.
  command.setNumber(number);
  QCommand *held = putHeld(command);
  sendHeld(held);
}

void QCache::sendFactoryInit(std::uint8_t bus, std::uint8_t target, std::uint8_t number) {
  QCmdPhysDrvFactoryInit command(bus, target, number);
  executor_.sendAlways(command);
}

void QCache::sendPhysicalDriveMBR(std::uint8_t bus, std::uint8_t target) {
  sendHeld(holders_->getPhysicalDrive(QCmdPhysDrvMBR::Kind, bus, target, makePhysicalDriveIndex(bus, target, this)));
}

void QCache::sendPhysicalDriveBR(std::uint8_t bus, std::uint8_t target, std::uint16_t block) {
  QCmdPhysDrvBR command(bus, target, block);
  executor_.sendAlways(command);
}

// A command that succeeded earlier answers from memory. A failed one stays unloaded, so the next
// query reads it again, and each failed query is recorded as an error.
bool QCache::readable(QCommand *held, std::uint8_t &result) {
  result = 0;
  if (held) {
    executor_.load(*held);
    result = held->succeeded() ? 1 : 0;
  }
  return result != 0;
}

bool QCache::isReadable(int kind, std::uint8_t &result) { return readable(holders_->getController(kind), result); }
bool QCache::isReadableLogicalDrive(int kind, std::uint8_t drive, std::uint8_t &result) {
  return readable(holders_->getLogicalDrive(kind, drive), result);
}
bool QCache::isReadablePhysicalDrive(int kind, std::uint8_t bus, std::uint8_t target, std::uint8_t &result) {
  return readable(holders_->getPhysicalDrive(kind, bus, target, makePhysicalDriveIndex(bus, target, this)), result);
}
bool QCache::isReadableNonDiskDevice(int kind, std::uint8_t bus, std::uint8_t target, std::uint8_t &result) {
  return readable(holders_->getNonDiskDevice(kind, bus, target, makePhysicalDriveIndex(bus, target, this)), result);
}
bool QCache::isReadableBus(int kind, std::uint8_t bus, std::uint8_t second, std::uint8_t &result) {
  return readable(holders_->getBus(kind, bus, second), result);
}

void QCache::getFailSafeSettings(std::uint32_t &first, std::uint32_t &second) {
  // Starting at 0 keeps both outputs defined even if the call fills in nothing.
  std::uint32_t words[2] = {0, 0};
  sys_->GetFailSafeSettings(words);
  first = words[0];
  second = words[1];
}

// This and the next three calls hand the library's result straight back; their failures do not
// enter the error list.
IfaceResult QCache::getWorldWideName(char *buffer, int length) {
  return sys_->GetWorldWideName(controller_, buffer, length);
}
IfaceResult QCache::rescanBus() { return sys_->RescanSCSIBus(controller_); }
IfaceResult QCache::deviceBus() { return sys_->DeviceBus(controller_); }
IfaceResult QCache::subsystemId() { return sys_->SubsystemID(controller_); }

namespace {
// The controller's drive numbering from its identify data: targets per bus (byte 53 when bit 7
// of byte 41 reports the extended numbering, else 7; 0 reads as 7, at most 16).
struct DriveNumbering {
  bool extended = false;
  unsigned perBus = 7;
};

// Without a cache the defaults stand: 7 targets per bus and no offset of 128.
DriveNumbering driveNumberingOf(QCache *cache) {
  DriveNumbering numbering;
  if (cache) {
    QCmdIdController id;
    cache->get(id);
    std::uint8_t flags = 0, drives = 0;
    id.seek(41) >> flags;
    id.seek(53) >> drives;
    numbering.extended = (flags & 0x80) != 0;
    // Byte 53 values of 0, 12 and 40 give 7, 12 and 16 targets per bus.
    if (numbering.extended)
      numbering.perBus = drives == 0 ? 7 : (drives > 16 ? 16 : drives);
  }
  return numbering;
}
} // namespace

std::uint8_t makePhysicalDriveIndex(std::uint8_t bus, std::uint8_t target, QCache *cache) {
  DriveNumbering numbering = driveNumberingOf(cache);
  // Bus 1, target 3 gives 3 + 7 = 10 in plain numbering, and 3 + 16 + 128 = 147 in extended
  // numbering with 16 per bus. The sum is cut to 8 bits, so numbers are distinct only while it
  // stays below 256.
  return static_cast<std::uint8_t>(target + bus * numbering.perBus + (numbering.extended ? 128 : 0));
}

unsigned physicalDriveTargetsPerBus(QCache *cache) { return driveNumberingOf(cache).perBus; }
