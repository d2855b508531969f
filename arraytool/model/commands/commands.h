// The command catalogue: one class per controller command, with its kind, buffer size, address
// fields and what read, readPart and write call through the system interface.
//
// Address families: controller commands (kinds 1-25 and 44) have none; logical-drive commands
// (26-35) a drive number; physical-drive and non-disk commands (36-42) bus, target and the
// controller's drive number; the bus command (43) bus and a second address byte.
#ifndef ZRV_ARRAYTOOL_MODEL_COMMANDS_H
#define ZRV_ARRAYTOOL_MODEL_COMMANDS_H

#include "model/commands/command.h"
#include "model/commands/management_key.h"

#include <cstdint>

// ---- address families ----------------------------------------------------------------------

class QControllerCommand : public QCommand {
public:
  using QCommand::QCommand;
};

// Keeps the drive number in its own field, beside the command buffer. Setting a new number changes
// neither the bytes nor anything else here, so data read for the earlier drive stays in the
// command until the next read.
class QLogicalDriveCommand : public QCommand {
public:
  QLogicalDriveCommand(int size, std::uint8_t drive) : QCommand(size), drive_(drive) {}
  std::uint8_t getDrive() const { return drive_; }
  void setDrive(std::uint8_t drive) { drive_ = drive; }

private:
  std::uint8_t drive_;
};

class QPhysicalDriveCommand : public QCommand {
public:
  // All three address bytes have the same type, so arguments in the wrong order compile without
  // complaint. The order is bus, target, number, and the generated classes below keep it.
  QPhysicalDriveCommand(int size, std::uint8_t bus, std::uint8_t target, std::uint8_t number)
      : QCommand(size), bus_(bus), target_(target), number_(number) {}
  std::uint8_t getBus() const { return bus_; }
  std::uint8_t getTarget() const { return target_; }
  std::uint8_t getNumber() const { return number_; }
  void setBus(std::uint8_t v) { bus_ = v; }
  void setTarget(std::uint8_t v) { target_ = v; }
  void setNumber(std::uint8_t v) { number_ = v; }

private:
  std::uint8_t bus_, target_, number_;
};

class QBusCommand : public QCommand {
public:
  // Both address bytes are plain values taken as given, with no range check. Changing one later
  // leaves the other and the buffer as they were.
  QBusCommand(int size, std::uint8_t bus, std::uint8_t second) : QCommand(size), bus_(bus), second_(second) {}
  std::uint8_t getBus() const { return bus_; }
  std::uint8_t getSecondAddress() const { return second_; }
  void setBus(std::uint8_t v) { bus_ = v; }
  void setSecondAddress(std::uint8_t v) { second_ = v; }

private:
  std::uint8_t bus_, second_;
};

// Commands that present the management identifier key: the key field starts as the tool's key.
class ManagementKeyField {
public:
  // The key is copied into the object at construction, so setKey and zeroKey affect this command
  // only and a newly made command starts again from the tool's key.
  ManagementKeyField() : key_(managementIdentifierKey()) {}
  const ManagementKey &getKey() const { return key_; }
  void setKey(const ManagementKey &key) { key_ = key; }
  // Overwrites every byte of this command's key in place. The earlier key is not kept, so getKey
  // answers zeros until setKey supplies another one.
  void zeroKey() { key_.fill(0); }

protected:
  ManagementKey key_;
};

// Expands inside a command class, under its public section. Kind is looked up in the class that
// uses the macro, so each such class must declare its own constant or it would answer an inherited
// one. The three calls are only declared here, so each class also needs its own definitions of
// them.
#define ZRV_COMMAND_OPS                                                                                           \
  int kind() const override { return Kind; }                                                                      \
  void read(QSysInterface &sys, std::uint16_t controller) override;                                               \
  void readPart(QSysInterface &sys, std::uint16_t offset, std::uint16_t length, std::uint16_t controller) override; \
  void write(QSysInterface &sys, std::uint16_t controller) override;

// ---- controller commands ---------------------------------------------------------------------

#define ZRV_CONTROLLER_COMMAND(Name, K, Bytes)                                                                    \
  class Name : public QControllerCommand {                                                                        \
  public:                                                                                                         \
    static constexpr int Kind = K;                                                                                \
    static constexpr int Size = Bytes;                                                                            \
    Name() : QControllerCommand(Size) {}                                                                          \
    ZRV_COMMAND_OPS                                                                                               \
  };

// Each line yields a complete class from its name, kind and buffer size; QCmdSenseSurfaceStatus,
// for example, answers kind 11 and owns 1536 bytes. Kinds 3, 7, 8, 16, 17, 18, 24 and 25 are
// written out by hand below because they need extra state, another constructor or shared report
// code. Kinds 21 and 22 are not used in this header. A kind must stay unique, since it is what
// tells commands apart at run time.
ZRV_CONTROLLER_COMMAND(QCmdIdController, 1, 512)
ZRV_CONTROLLER_COMMAND(QCmdBlinkDriveTrayLEDs, 2, 512)
ZRV_CONTROLLER_COMMAND(QCmdSenseSubsystemInfo, 4, 512)
ZRV_CONTROLLER_COMMAND(QCmdCtlrParameters, 5, 512)
ZRV_CONTROLLER_COMMAND(QCmdSenseCacheStatus, 6, 512)
ZRV_CONTROLLER_COMMAND(QCmdSenseRedCtlrParameters, 9, 512)
ZRV_CONTROLLER_COMMAND(QCmdSenseExpansionConfiguration, 10, 40)
ZRV_CONTROLLER_COMMAND(QCmdSenseSurfaceStatus, 11, 1536)
ZRV_CONTROLLER_COMMAND(QCmdNotifyOnEvent, 12, 512)
ZRV_CONTROLLER_COMMAND(QCmdSetBackgroundTaskMode, 13, 4)
ZRV_CONTROLLER_COMMAND(QCmdConnectionNameWWNMapping, 14, 2048)
ZRV_CONTROLLER_COMMAND(QCmdGetInitiatorList, 15, 2040)
ZRV_CONTROLLER_COMMAND(QCmdReorderLogicalDrives, 19, 32)
ZRV_CONTROLLER_COMMAND(QCmdScsiInquiry, 20, 256)
ZRV_CONTROLLER_COMMAND(QCmdSetSurfaceDelay, 23, 512)
ZRV_CONTROLLER_COMMAND(QCmdSwitchConfiguration, 44, 352)

class QCmdSetCacheConfig : public QControllerCommand {
public:
  static constexpr int Kind = 7;
  // Equal to the size of QCmdSenseCacheStatus, so a status converts to a configuration byte for
  // byte. Change the two sizes together.
  static constexpr int Size = 512;
  QCmdSetCacheConfig() : QControllerCommand(Size) {}
  // A copy of the cache status's bytes (copied only when it is loaded), marked loaded.
  explicit QCmdSetCacheConfig(const QCmdSenseCacheStatus &status);
  ZRV_COMMAND_OPS
};

class QCmdLockManagement : public QControllerCommand {
public:
  static constexpr int Kind = 3;
  static constexpr int Size = 8;
  // The state a new command holds, so getLockState answers 9 until setLockState or a call through
  // the system interface has stored something else.
  static constexpr int NoLock = 9;
  QCmdLockManagement() : QControllerCommand(Size) {}
  ZRV_COMMAND_OPS
  int getLockState() const { return lockState_; }
  // Stores the number without checking it and without touching the 8-byte buffer. The state
  // travels beside the buffer, as a field of the command.
  void setLockState(int state) { lockState_ = state; }
  // Runs the write and answers the lock state.
  int execute(QSysInterface &sys, std::uint16_t controller);

private:
  int lockState_ = NoLock;
};

class QCmdFlushCache : public QControllerCommand {
public:
  static constexpr int Kind = 8;
  static constexpr int Size = 1;
  // The 16-bit argument is kept outside the buffer, whose single byte could not hold it. The
  // constructor is explicit so that a bare number does not turn into a flush command by
  // conversion.
  explicit QCmdFlushCache(std::uint16_t argument = 0) : QControllerCommand(Size), argument_(argument) {}
  ZRV_COMMAND_OPS
  std::uint16_t getFlushArgument() const { return argument_; }
  void setFlushArgument(std::uint16_t v) { argument_ = v; }

private:
  std::uint16_t argument_;
};

// Takes its buffer from the command base and its key from the field base. Both are built before
// the constructor body runs, so the body can already use the key.
class QCmdVlp2Disable : public QControllerCommand, public ManagementKeyField {
public:
  static constexpr int Kind = 16;
  static constexpr int Size = 3;
  QCmdVlp2Disable();
  ZRV_COMMAND_OPS
};

// Report with key retry and write with report first, shared by the three keyed controller lists.
class QKeyedListCommand : public QControllerCommand, public ManagementKeyField {
public:
  // The generation is held apart from the buffer, so setting it does not alter the entries.
  std::uint32_t getGeneration() const { return generation_; }
  void setGeneration(std::uint32_t g) { generation_ = g; }

protected:
  explicit QKeyedListCommand(int size) : QControllerCommand(size) {}
  // Fills `scratch` by the report place with the key retry; answers the status.
  int report(QSysInterface &sys, std::uint16_t controller, std::uint8_t *scratch);
  // Calls the manage place with the own buffer's count and entries; answers the status.
  virtual int manage(QSysInterface &sys, std::uint16_t controller, std::uint8_t *buffer);
  // The hooks from here to zeroKeyOnFailure carry what differs between the lists: the single
  // report call, the bytes placed in the scratch buffer for it, and the treatment of the key. The
  // shared functions below are not virtual, so a new list is fitted in through these hooks and
  // through manage.
  virtual int reportOnce(QSysInterface &sys, std::uint16_t controller, std::uint8_t *scratch) = 0;
  virtual void prepareReport(std::uint8_t *scratch) = 0;
  // False unless a list overrides it; of the three lists here only QCmdVlp2ACL answers true.
  virtual bool zeroKeyOnFailure() const { return false; }
  void readReport(QSysInterface &sys, std::uint16_t controller);
  void writeWithReport(QSysInterface &sys, std::uint16_t controller);

  // Zero in a new command. It is protected rather than private so that the derived lists can use
  // it directly in their report and manage calls.
  std::uint32_t generation_ = 0;
};

class QCmdVlp2ACL : public QKeyedListCommand {
public:
  static constexpr int Kind = 17;
  static constexpr int Size = 4460;
  QCmdVlp2ACL() : QKeyedListCommand(Size) {}
  ZRV_COMMAND_OPS

protected:
  int reportOnce(QSysInterface &sys, std::uint16_t controller, std::uint8_t *scratch) override;
  int manage(QSysInterface &sys, std::uint16_t controller, std::uint8_t *buffer) override;
  // Sets only the first byte. The remaining scratch bytes keep whatever the caller put there, so
  // this must not be relied on to clear the buffer.
  void prepareReport(std::uint8_t *scratch) override { scratch[0] = 91; }
  bool zeroKeyOnFailure() const override { return true; }
};

// The one keyed list that does not override manage, so a manage call on it runs the base version.
// It also keeps the default answer of zeroKeyOnFailure.
class QCmdReportHostModes : public QKeyedListCommand {
public:
  static constexpr int Kind = 24;
  static constexpr int Size = 2197;
  QCmdReportHostModes() : QKeyedListCommand(Size) {}
  ZRV_COMMAND_OPS

protected:
  int reportOnce(QSysInterface &sys, std::uint16_t controller, std::uint8_t *scratch) override;
  void prepareReport(std::uint8_t *scratch) override;
};

// Overrides both reportOnce and manage, like QCmdVlp2ACL, but leaves zeroKeyOnFailure at false.
class QCmdHostAttributes : public QKeyedListCommand {
public:
  static constexpr int Kind = 25;
  static constexpr int Size = 4322;
  QCmdHostAttributes() : QKeyedListCommand(Size) {}
  ZRV_COMMAND_OPS

protected:
  int reportOnce(QSysInterface &sys, std::uint16_t controller, std::uint8_t *scratch) override;
  int manage(QSysInterface &sys, std::uint16_t controller, std::uint8_t *buffer) override;
  void prepareReport(std::uint8_t *scratch) override;
};

class QCmdFlashFirmware : public QControllerCommand {
public:
  // There is no Size constant beside the kind, because the buffer is as long as the image passed
  // in. Code that works with the Size of a command class cannot be used with this one; ask the
  // object instead.
  static constexpr int Kind = 18;
  // A buffer of `length` bytes holding a copy of the image (not marked loaded).
  QCmdFlashFirmware(const void *image, int length);
  ZRV_COMMAND_OPS
};

// ---- logical-drive commands ------------------------------------------------------------------

#define ZRV_LOGICAL_DRIVE_COMMAND(Name, K, Bytes)                                                                 \
  class Name : public QLogicalDriveCommand {                                                                      \
  public:                                                                                                         \
    static constexpr int Kind = K;                                                                                \
    static constexpr int Size = Bytes;                                                                            \
    explicit Name(std::uint8_t drive = 0) : QLogicalDriveCommand(Size, drive) {}                                  \
    ZRV_COMMAND_OPS                                                                                               \
  };

// The same scheme as the controller list, with a drive number added: QCmdLogDrvInfo(3) is kind 34
// for drive 3 with a 26-byte buffer. Without an argument the command addresses drive 0, which
// cannot be told apart from an explicit 0.
ZRV_LOGICAL_DRIVE_COMMAND(QCmdIdLogDrv, 26, 512)
ZRV_LOGICAL_DRIVE_COMMAND(QCmdLogDrvMBR, 27, 512)
ZRV_LOGICAL_DRIVE_COMMAND(QCmdSenseLogDrvStatus, 28, 1024)
ZRV_LOGICAL_DRIVE_COMMAND(QCmdLogDrvInfo, 34, 26)

// The logical drive's configuration; the two classes below write it in their own way.
class QCmdLogDrvConfig : public QLogicalDriveCommand {
public:
  static constexpr int Kind = 29;
  static constexpr int Size = 512;
  explicit QCmdLogDrvConfig(std::uint8_t drive = 0) : QLogicalDriveCommand(Size, drive) {}
  // Written out instead of using the macro, because here readPart has an empty body and write is
  // pure.
  int kind() const override { return Kind; }
  void read(QSysInterface &sys, std::uint16_t controller) override;
  // Does nothing for either derived class: a partial read leaves the buffer as it was and gives no
  // sign of it. Use read to fetch the configuration.
  void readPart(QSysInterface &, std::uint16_t, std::uint16_t, std::uint16_t) override {}
  // Pure, so a configuration can be created only as one of the two derived classes, and choosing
  // the class chooses how it is written.
  void write(QSysInterface &sys, std::uint16_t controller) override = 0;
};

class QCmdChangeLogDrvConfig : public QCmdLogDrvConfig {
public:
  static constexpr int Kind = 30;
  explicit QCmdChangeLogDrvConfig(std::uint8_t drive = 0) : QCmdLogDrvConfig(drive) {}
  // Accepts either kind of configuration and copies its base part, drive number included. A
  // QCmdSetLogDrvConfig for drive 3 thus becomes a command of kind 30 for drive 3, ready to be
  // written the other way.
  explicit QCmdChangeLogDrvConfig(const QCmdLogDrvConfig &other) : QCmdLogDrvConfig(other) {}
  // Needed although the text matches the base: the inherited function is bound to the base
  // constant and would answer 29.
  int kind() const override { return Kind; }
  void write(QSysInterface &sys, std::uint16_t controller) override;
};

class QCmdSetLogDrvConfig : public QCmdLogDrvConfig {
public:
  static constexpr int Kind = 31;
  explicit QCmdSetLogDrvConfig(std::uint8_t drive = 0) : QCmdLogDrvConfig(drive) {}
  explicit QCmdSetLogDrvConfig(const QCmdLogDrvConfig &other) : QCmdLogDrvConfig(other) {}
  int kind() const override { return Kind; }
  void write(QSysInterface &sys, std::uint16_t controller) override;
};

// Needs a drive number and a key, so it combines those two bases and cannot use QKeyedListCommand,
// which is a controller command. Its reportOnce is therefore a private function of its own, not an
// override of the hook with that name.
class QCmdACL : public QLogicalDriveCommand, public ManagementKeyField {
public:
  static constexpr int Kind = 32;
  static constexpr int Size = 1090;
  explicit QCmdACL(std::uint8_t drive = 0) : QLogicalDriveCommand(Size, drive) {}
  ZRV_COMMAND_OPS

private:
  int reportOnce(QSysInterface &sys, std::uint16_t controller, std::uint8_t *scratch);
};

class QCmdLogicalDriveSector : public QLogicalDriveCommand {
public:
  static constexpr int Kind = 33;
  static constexpr int Size = 512;
  // The block number is 32 bits wide and kept beside the drive number. Moving to another block
  // with setBlock leaves the 512 bytes of the earlier one in the buffer until the next read.
  explicit QCmdLogicalDriveSector(std::uint8_t drive = 0, std::uint32_t block = 0)
      : QLogicalDriveCommand(Size, drive), block_(block) {}
  ZRV_COMMAND_OPS
  std::uint32_t getBlock() const { return block_; }
  void setBlock(std::uint32_t b) { block_ = b; }

private:
  std::uint32_t block_;
};

class QCmdManageOSRegistration : public QLogicalDriveCommand {
public:
  static constexpr int Kind = 35;
  static constexpr int Size = 3;
  explicit QCmdManageOSRegistration(std::uint8_t drive = 0);
  ZRV_COMMAND_OPS
  int getOperation() const { return operation_; }
  // Any int is accepted and stored as it is. A new command starts with operation 0, so set the
  // wanted one before the call.
  void setOperation(int op) { operation_ = op; }

private:
  int operation_ = 0;
};

// ---- physical-drive, non-disk and bus commands -----------------------------------------------

#define ZRV_PHYSICAL_DRIVE_COMMAND(Name, K, Bytes)                                                                \
  class Name : public QPhysicalDriveCommand {                                                                     \
  public:                                                                                                         \
    static constexpr int Kind = K;                                                                                \
    static constexpr int Size = Bytes;                                                                            \
    explicit Name(std::uint8_t bus = 0, std::uint8_t target = 0, std::uint8_t number = 0)                         \
        : QPhysicalDriveCommand(Size, bus, target, number) {}                                                     \
    ZRV_COMMAND_OPS                                                                                               \
  };

// Arguments follow the order bus, target, number: QCmdMnPAttributes(1, 4, 2) is kind 37 for bus 1,
// target 4 and drive number 2, with 212 bytes. Arguments left out become 0.
ZRV_PHYSICAL_DRIVE_COMMAND(QCmdIdPhysicalDrive, 36, 116)
ZRV_PHYSICAL_DRIVE_COMMAND(QCmdMnPAttributes, 37, 212)
ZRV_PHYSICAL_DRIVE_COMMAND(QCmdMnPParameters, 38, 128)
ZRV_PHYSICAL_DRIVE_COMMAND(QCmdPhysDrvFactoryInit, 39, 212)
ZRV_PHYSICAL_DRIVE_COMMAND(QCmdPhysDrvMBR, 40, 512)
ZRV_PHYSICAL_DRIVE_COMMAND(QCmdPassThroughSpecialInquiry, 42, 120)

// A system boot record at a block of a physical device: the block takes the place of the drive
// number in the address.
class QCmdPhysDrvBR : public QCommand {
public:
  static constexpr int Kind = 41;
  static constexpr int Size = 512;
  // Derives from QCommand directly, because the 8-bit number of QPhysicalDriveCommand is too
  // narrow for a block: block 300 would be cut to 44. Code that handles physical-drive commands
  // through that base class does not see this one.
  explicit QCmdPhysDrvBR(std::uint8_t bus = 0, std::uint8_t target = 0, std::uint16_t block = 0)
      : QCommand(Size), bus_(bus), target_(target), block_(block) {}
  ZRV_COMMAND_OPS
  std::uint8_t getBus() const { return bus_; }
  std::uint8_t getTarget() const { return target_; }
  std::uint16_t getBlock() const { return block_; }
  void setBus(std::uint8_t v) { bus_ = v; }
  void setTarget(std::uint8_t v) { target_ = v; }
  void setBlock(std::uint16_t v) { block_ = v; }

private:
  std::uint8_t bus_, target_;
  std::uint16_t block_;
};

class QCmdSenseBusParameters : public QBusCommand {
public:
  static constexpr int Kind = 43;
  static constexpr int Size = 512;
  // The only class here built on QBusCommand. Both address bytes default to 0 and can be changed
  // later through the base setters.
  explicit QCmdSenseBusParameters(std::uint8_t bus = 0, std::uint8_t second = 0) : QBusCommand(Size, bus, second) {}
  ZRV_COMMAND_OPS
};

#undef ZRV_CONTROLLER_COMMAND
#undef ZRV_LOGICAL_DRIVE_COMMAND
#undef ZRV_PHYSICAL_DRIVE_COMMAND

#endif
