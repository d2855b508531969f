// The command cache of one controller and the process-wide current cache.
//
// `QCache` keeps the last known result of every cacheable command per kind and address in a
// `CommandHolderSet`. A typed get answers from memory once a command was read successfully and
// reads it (through the executor, which records failures) only while it is not loaded; a put
// stores a changed command without sending it; the send operations write cached commands.
//
// A data atom given no cache uses `CacheUser::cache()`, the cache of the controller made current
// last; code that touches a controller's fields through such atoms makes it current first.
#ifndef ZRV_ARRAYTOOL_MODEL_COMMAND_CACHE_H
#define ZRV_ARRAYTOOL_MODEL_COMMAND_CACHE_H

#include "model/commands/command_capability_set.h"
#include "model/commands/command_executor.h"
#include "model/commands/command_holders.h"

#include <memory>
#include <string>
#include <type_traits>

class QCache : public QSignature {
public:
  QCache(QSysInterface &sys, std::uint16_t controller, std::uint16_t P, std::uint16_t T, std::uint16_t L,
         std::uint16_t B, const ICommandCapabilitySet *capabilities);
  QCache(const QCache &other);
  QCache &operator=(const QCache &) = delete;
  ~QCache() override;

  bool isValid() const override;
  bool hasErrors() const { return executor_.hasErrors(); }
  QErrorIterator errors() const { return executor_.errors(); }
  const QErrorList &errorList() const { return executor_.errorList(); }
  void clearErrors() { executor_.clearErrors(); }
  void discard();
  // Lets go of every held command without touching its buffer, which copies of this cache may
  // share: the next get reads afresh into a buffer of this cache's own, and the copies keep their
  // bytes and loaded marks.
  void detachHeld();
  void invalidate(int kind);
  bool isControllerInactive();
  void setCapabilities(const ICommandCapabilitySet *capabilities);
  const ICommandCapabilitySet *capabilities() const { return capabilities_.get(); }
  // A copy of the executor with no recorded failures.
  CommandExecutor executor() const;
  std::uint16_t controllerHandle() const { return controller_; }
  std::uint16_t portCount() const { return P_; }
  QSysInterface &sys() const { return *sys_; }
  CommandHolderSet &holders() { return *holders_; }

  // Typed get: the held command of the given command's kind and address, loaded when it is not
  // yet, assigned into `command`; answers `command`.
  template <class CMD> CMD &get(CMD &command) {
    if (QCommand *held = heldFor(command)) {
      executor_.load(*held);
      command = static_cast<CMD &>(*held);
    }
    return command;
  }
  // Typed put: stores the command in the holder of its kind and address; nothing is sent.
  template <class CMD> void put(const CMD &command) { putHeld(command); }
  // Partial load: refreshes [offset, offset + length) (a command not loaded is read whole), then
  // puts the command.
  template <class CMD> void loadPart(CMD &command, std::uint16_t offset, std::uint16_t length) {
    executor_.loadPart(command, offset, length);
    putHeld(command);
  }

  // Any command, outside the holders.
  void load(QCommand &command) { executor_.load(command); }
  void write(QCommand &command) { executor_.sendAlways(command); }

  void writeBlinkDriveTrayLEDs(QCmdBlinkDriveTrayLEDs &command);
  void storeLockManagement(QCmdLockManagement &command);
  int executeLockManagement(QCmdLockManagement &command);
  void sendControllerParameters();
  void sendCacheConfiguration();
  void sendConnectionNameMapping();
  void sendVlp2Disable();
  void sendVlp2Acl();
  void flashFirmware(const void *image, int length);
  void sendReorderLogicalDrives();
  void sendSurfaceDelay();
  void sendHostAttributes();
  void sendLogicalDriveMBR(std::uint8_t drive);
  void sendLogicalDriveConfig(std::uint8_t drive);
  void sendChangeLogicalDriveConfig(std::uint8_t drive);
  void sendAcl(std::uint8_t drive);
  void manageOSRegistration(std::uint8_t drive, int operation);
  void sendMnPParameters(std::uint8_t bus, std::uint8_t target, std::uint8_t number);
  void sendFactoryInit(std::uint8_t bus, std::uint8_t target, std::uint8_t number);
  void sendPhysicalDriveMBR(std::uint8_t bus, std::uint8_t target);
  void sendPhysicalDriveBR(std::uint8_t bus, std::uint8_t target, std::uint16_t block);

  // Whether the controller answers a command of that kind and address; the answer also lands in
  // `result`. The physical-drive and non-disk forms compute the drive number.
  bool isReadable(int kind, std::uint8_t &result);
  bool isReadableLogicalDrive(int kind, std::uint8_t drive, std::uint8_t &result);
  bool isReadablePhysicalDrive(int kind, std::uint8_t bus, std::uint8_t target, std::uint8_t &result);
  bool isReadableNonDiskDevice(int kind, std::uint8_t bus, std::uint8_t target, std::uint8_t &result);
  bool isReadableBus(int kind, std::uint8_t bus, std::uint8_t second, std::uint8_t &result);

  // The names other parts of the model use for the operations above.
  bool loadControllerCommand(int kind) {
    std::uint8_t r;
    return isReadable(kind, r);
  }
  bool loadLogicalDriveCommand(int kind, std::uint8_t drive) {
    std::uint8_t r;
    return isReadableLogicalDrive(kind, drive, r);
  }
  bool loadPhysicalDriveCommand(int kind, std::uint8_t bus, std::uint8_t target) {
    std::uint8_t r;
    return isReadablePhysicalDrive(kind, bus, target, r);
  }
  bool loadNonDiskCommand(int kind, std::uint8_t bus, std::uint8_t target) {
    std::uint8_t r;
    return isReadableNonDiskDevice(kind, bus, target, r);
  }
  bool loadBusCommand(int kind, std::uint8_t bus, std::uint8_t second) {
    std::uint8_t r;
    return isReadableBus(kind, bus, second, r);
  }
  CommandExecutor makeExecutor() const { return executor(); }
  void setCapabilitySet(const ICommandCapabilitySet *capabilities) { setCapabilities(capabilities); }
  void sendLogicalDriveBootSector(std::uint8_t drive) { sendLogicalDriveMBR(drive); }
  void sendPhysicalDriveBootSector(std::uint8_t bus, std::uint8_t target) { sendPhysicalDriveMBR(bus, target); }
  void writePhysicalDriveBootRecord(std::uint8_t bus, std::uint8_t target, std::uint16_t block) {
    sendPhysicalDriveBR(bus, target, block);
  }
  void sendOSRegistration(std::uint8_t drive, int operation) { manageOSRegistration(drive, operation); }

  void getFailSafeSettings(std::uint32_t &first, std::uint32_t &second);
  IfaceResult getWorldWideName(char *buffer, int length);
  IfaceResult rescanBus();
  IfaceResult deviceBus();
  IfaceResult subsystemId();

private:
  QCommand *heldFor(const QCommand &command);
  QCommand *putHeld(const QCommand &command);
  bool readable(QCommand *held, std::uint8_t &result);
  void sendHeld(QCommand *held) {
    if (held)
      executor_.send(*held);
  }

  CommandExecutor executor_;
  std::uint16_t controller_;
  QSysInterface *sys_;
  std::uint16_t P_, T_, L_, B_;
  std::unique_ptr<CommandHolderSet> holders_;
  std::unique_ptr<ICommandCapabilitySet> capabilities_;
};

// The process-wide current cache: the one a data atom given no cache uses.
class CacheUser {
public:
  CacheUser() = default;
  CacheUser(const CacheUser &) = default;
  CacheUser &operator=(const CacheUser &) = default;
  ~CacheUser() = default;

  static QCache *cache();
  static void setCurrentCache(QCache *cache);
};

// The cache part of a model object's composite context.
class CacheContext {
public:
  CacheContext() = default;
  CacheContext(const CacheContext &) = default;
  CacheContext &operator=(const CacheContext &) = default;
  virtual ~CacheContext() { cache_ = nullptr; }
  virtual bool isValid() const { return !cache_ || cache_->isValid(); }
  virtual CacheContext *clone() const = 0;

  void setCache(QCache *cache) { cache_ = cache; }
  QCache *cache() const { return cache_; }

private:
  QCache *cache_ = nullptr;
};

// How a controller, a host adapter or a partner hands its identity texts to whoever asks.
class IControllerIdentityReceiver {
public:
  virtual void receiveSlot(const std::string &slot) = 0;
  virtual void receiveAddress(const std::string &a, const std::string &b, const std::string &c) = 0;
  virtual void receiveName(const std::string &name) = 0;
  virtual void receiveWorldWideName(const std::string &) {}
  virtual ~IControllerIdentityReceiver() = default;
  virtual bool isValid() const { return true; }
};

// The controller's 8-bit drive number of a bus and target: target + bus x targets per bus, plus
// 128 with extended identity (bit 7 of identify-controller byte 41). Targets per bus is byte 53
// with extended identity (0 reads as 7, more than 16 as 16), else 7.
std::uint8_t makePhysicalDriveIndex(std::uint8_t bus, std::uint8_t target, QCache *cache);
// The targets per bus of that numbering.
unsigned physicalDriveTargetsPerBus(QCache *cache);

#endif
