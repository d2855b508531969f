// The storage model's object for one array controller.
//
// A controller owns its command cache, its physical drives, arrays, tape devices, switches and
// host adapters, its error list, its number sources and one behaviour object of its family, to
// which it forwards every question whose answer depends on the model. It is handled by value:
// discovery keeps one per controller handle and hands out copies; a copy owns its own cache,
// behaviour clone and context clone. The behaviour reads its fields from the cache of the
// controller that holds it (a copy's from the copy's), whichever controller is current.
//
// It also carries the process-wide current-controller rule: a data atom given no cache acts on the
// cache of the controller made current last. Making a controller current installs its cache every
// time and, when the controller changes, starts a new selection generation (never 0) and recounts
// its array and logical-drive numbers. Work on a controller makes it current in a `CurrentScope`,
// which restores the previous controller only while that controller still lives (a process-wide
// set of live controllers tells).
//
// The controller built from a system interface, a handle and a capability set alone (without a
// family) answers the transformation questions from `ControllerFamilyAnswers`, which its users set.
// Its settings and transformation capabilities are views of their own (`settings`, `capabilities`).
#ifndef ZRV_ARRAYTOOL_MODEL_CONTROLLER_SCSI_CONTROLLER_H
#define ZRV_ARRAYTOOL_MODEL_CONTROLLER_SCSI_CONTROLLER_H

#include "array.h"
#include "model/commands/command_cache.h"
#include "model/commands/context_capsule.h"
#include "controller/controller_capabilities.h"
#include "controller/controller_settings.h"
#include "model/commands/drive_bitmap.h"
#include "drives/number_source.h"
#include "drives/physical_drive.h"
#include "drives/tape_device.h"
#include "model/commands/error.h"
#include "families/abstract_controller.h"
#include "hostadapters/host_controller.h"
#include "locks/lockable.h"
#include "model/commands/reference_count.h"
#include "ports/port.h"
#include "redundancy/redundant_aspects.h"
#include "model/commands/shared_storage_records.h"
#include "sharedstorage/connection_name_aspect.h"
#include "switches/switch.h"
#include "transformation_capability.h"

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>


class IControllerDriveMap {
public:
  virtual QDriveBitmap getPresentDriveMap() const = 0;
  virtual QDriveBitmap getSecondaryDriveMap() const = 0;
  virtual QDriveBitmap createEmptyDriveMap() const = 0;
  virtual ~IControllerDriveMap() = default;
};

class SwitchSink {
public:
  virtual ~SwitchSink() = default;
  virtual void addSwitch(const Switch &s) = 0;
};

class HBAHolder {
public:
  virtual ~HBAHolder() = default;
  virtual void addHostAdapter(const QHostControllerHandle &adapter) = 0;
};

class QScsiController;
class ControllerStateRecord;
class ReorderLogDrive;

class IRedundantStateModifier {
public:
  virtual bool isValid() const = 0;
  virtual void publishIdentityTo(QScsiController &partner) = 0;
  virtual void addRedundantStatus(int index) = 0;
};

class IRedundantControllerIdentityProvider {
public:
  virtual ~IRedundantControllerIdentityProvider() = default;
  virtual bool isValid() const { return true; }
  virtual void reportRedundantControllerIdentity(IControllerIdentityReceiver &receiver) const = 0;
};

class RedundantControllerDataAccessAspectProvider {
public:
  virtual ~RedundantControllerDataAccessAspectProvider() = default;
  virtual bool isValid() const { return true; }
  virtual bool supportsRedundantControllers() const = 0;
  virtual bool hasRedundantControllerDataAccessAspect() const = 0;
  virtual ReferenceCountHandle<RedundantControllerDataAccessAspect> getRedundantControllerDataAccessAspect() = 0;
};

class QScsiController : public QSignature,
                        public QLockable,
                        public IControllerDriveMap,
                        public IRedundantStateModifier,
                        public IRedundantControllerIdentityProvider,
                        public RedundantControllerDataAccessAspectProvider,
                        public WorldWideNameSource,
                        public SwitchSink,
                        public HBAHolder {
public:
  // The empty value: default behaviour, no cache, no context; its error list holds 514.
  QScsiController();
  // The discovery constructor: loads the controller through the device-access library.
  QScsiController(const QContext &context, QSysInterface &sys, const std::uint16_t &handle,
                  const QAbstractController &behaviour);
  // A controller without a family: the cache (P = 4, T = 64, L = 32, B = 32) with the given
  // capabilities, nothing loaded.
  QScsiController(QSysInterface &sys, std::uint16_t handle, const ICommandCapabilitySet &capabilities);
  QScsiController(const QScsiController &other);
  QScsiController &operator=(const QScsiController &other);
  ~QScsiController() override;

  bool isValid() const override;
  bool isLockableValid() const override { return isValid(); }

  // Current controller. Work on a controller opens a `CurrentScope`, which calls `makeCurrent`.
  QScsiController &makeCurrent();
  bool isCurrentWithOwnCache() const;
  static QScsiController *current();
  static std::uint16_t selectionGeneration();
  static bool isLive(const QScsiController *controller);
  // Deep copies made so far in this process (copy constructions and assignments).
  static std::uint64_t copiesMade();

  // Cache, handle and identity.
  bool hasCache() const { return cache_ != nullptr; }
  QCache &cache() const { return *cache_; }
  std::uint16_t handle() const { return handle_; }
  std::uint16_t getControllerHandle() const { return cache_ ? cache_->controllerHandle() : handle_; }
  DKey getKey() const;
  DKey getDKey() const { return getKey(); }
  void setDKey(std::uint16_t key) { key_ = key; }
  const QAbstractController &behaviour() const { return *behaviour_; }
  QAbstractController &behaviour() { return *behaviour_; }
  ControllerTypeCode getControllerTypeCode() const { return behaviour_->getControllerTypeCode(); }

  // Errors.
  QErrorList &getStatusErrors() { return errors_; }
  const QErrorList &getStatusErrors() const { return errors_; }
  const QErrorList &getErrors() const { return errors_; }
  void addError(int code) { errors_.addCode(code); }
  void clearErrors() { errors_.clear(); }
  bool hasFaults() const { return faults_; }

  // Number sources and containers.
  QArrayNumberSource &arrayNumberSource() { return arraySource_; }
  QLogicalDriveNumberSource &logicalDriveNumberSource() { return logicalDriveSource_; }
  std::uint16_t getLogicalDriveNumbersInUse() const { return logicalDriveSource_.countUsed(); }
  QContainer<QPhysicalDrive> &physicalDrives() { return physicalDrives_; }
  QLabelledContainer<QArray> &arrays() { return arrays_; }
  bool checkCanAddArray(QError &error);
  // A new empty array of this controller (made current by the caller): the lowest free number of
  // the current array number source and the controller's model RAID table; not yet inserted.
  QArray createArray();
  bool hasLogicalDrives() const { return hasLogicalDrives_; }
  const std::set<int> &loadPassSet() const { return *loadPassSet_; }

  std::list<QTapeDevice>::const_iterator getTapeDevicesBegin() const { return tapes_.begin(); }
  std::list<QTapeDevice>::const_iterator getTapeDevicesEnd() const { return tapes_.end(); }
  std::list<Switch>::const_iterator getSwitchesBegin() const { return switches_.begin(); }
  std::list<Switch>::const_iterator getSwitchesEnd() const { return switches_.end(); }
  const std::list<QHostControllerHandle> &getHostAdapters() const { return adapters_; }
  void addSwitch(const Switch &s) override;
  void addHostAdapter(const QHostControllerHandle &adapter) override;
  void rebindArrays();
  void rebindPhysicalDrives();
  void rebindTapeDevices();
  void rebindSwitches();
  const QContext *context() const { return context_.get(); }
  // Gives a controller built without a family the path context a discovered one has, pointed at
  // itself, and hands it to its arrays and drives (hand-built controllers of tests and stand-ins).
  void adoptContext(const QContext &context) {
    context_.reset(context.clone());
    pointContextHere();
    rebindArrays();
    rebindPhysicalDrives();
  }

  // Drive maps.
  QDriveBitmap getPresentDriveMap() const override;
  QDriveBitmap getSecondaryDriveMap() const override;
  QDriveBitmap createEmptyDriveMap() const override;
  std::uint16_t getBusCount() const;
  bool areStatusDrivesOnKnownBuses() const;

  // Forwarders to the behaviour.
  ControllerRaidTable *createRaidTable() const { return behaviour_->createRaidTable(); }
  std::unique_ptr<ControllerRaidTable> getRaidTable() const { return behaviour_->getRaidTable(); }
  bool supportsZpr() const;
  bool supportsRedundantControllers() const override;
  bool areRedundantCommandsLoaded() const { return loadPassSet_->count(1) != 0; }
  bool supportsLargeLogicalDrives() const {
    return withoutFamily_ ? family_.supportsLargeLogicalDrives : behaviour_->supportsLargeLogicalDrives();
  }
  bool hasSwitchedDrives() const { return behaviour_->hasSwitchedDrives(); }
  bool supportsLogicalDriveOption() const { return behaviour_->supportsLogicalDriveOption(); }
  bool supportsParameterFlag() const { return behaviour_->supportsParameterFlag(); }
  bool hasWorldWideName() const { return behaviour_->hasWorldWideName(); }
  // The family's capability flag that logical-drive planning passes on (its extended capability).
  bool getCapabilityFlag() const { return behaviour_->hasExtendedCapability(); }
  // Bit 0 of byte 125 of the controller parameters.
  bool isParameterFlagSet() const;
  void setParameterFlag();
  void clearParameterFlag();
  // 289 naming the last drive without a write cache (bit 7 of identify byte 106), or 288 when no
  // drive has one; true when the error was set.
  bool checkPhysicalDrivesWriteCache(QError &error);
  QHostControllerHandle getHostAdapter() const { return behaviour_->getHostAdapter(); }

  // Transformation capabilities: a view on this controller (see controller_capabilities.h).
  ControllerCapabilities capabilities() const;
  ControllerFamilyAnswers &family() { return family_; }
  // Gives a controller without a family the answers of `behaviour` (a clone of it).
  void setBehaviour(const QAbstractController &behaviour) {
    behaviour_.reset(behaviour.clone());
    bindBehaviour();
  }
  // Bit (slot number) of the host's first fail-safe word; a controller without a slot number, or
  // with a slot above 31, has none.
  bool hasFailSafeSetting() const;

  // QLockable: made current for the question (the sixth always), then the behaviour's answer.
  std::int32_t refreshLock() override;
  std::int32_t getLockStatus() override;
  QLockable &acquireLock() override;
  QLockable &reclaimLock() override;
  QLockable &releaseLock() override;
  QLockable &renewLock() override;

  // Identity and location.
  std::uint16_t getSlotNumber() const { return behaviour_->getSlotNumber(); }
  std::uint32_t getBusAddress() const { return behaviour_->getBusAddress(); }
  WorldWideName getWorldWideName() const override;
  // The library's text of the controller's world wide name (a 17-byte buffer, always ended).
  std::string getWorldWideNameText() const;
  std::uint32_t getDeviceBus() const;
  std::uint32_t getSubsystemId() const;
  std::string getInquiryVendorText() const;
  std::string getInquiryProductText() const;
  static std::string formatSlotNumber(std::uint16_t slot);
  static void splitBusAddress(std::uint32_t address, std::string &domain, std::string &area, std::string &loop);
  bool isControllerDropped() const;

  // Settings: a view on this controller's own cache (see controller_settings.h).
  ControllerSettings settings() const;

  // The configuration gate: true when the configuration may be changed now; otherwise false with
  // the first blocking error. The error always names the controller. The controller's fault list
  // blocks with 1055, 1028 or 1027 and an array's with 1044.
  bool canConfigure(QError &error);
  // The error a lock status blocks with: 280 another machine, 279 free, 281 expired; 278 for a
  // lock error and for any status outside 0-4.
  static std::int32_t lockStatusError(std::int32_t status);
  // Feature checks: true, or false with the error set.
  bool checkVlp1Support(QError &error) const;
  bool checkVlp2Support(QError &error) const;
  bool checkVlpSupport(QError &error) const;
  bool checkSpareManagementSupport(QError &error) const;
  bool checkReorderSupport(QError &error) const;
  // Aggregates over the arrays and drives.
  bool hasAnyLogicalDrive();
  const QScsiController &getArrayPhysicalDriveCount(std::uint16_t &out);
  const QScsiController &getArrayCount(std::uint16_t &out) const;
  const QScsiController &getPhysicalDriveCount(std::uint16_t &out) const;
  // Drive-tray blinking.
  bool canBlinkDriveTrays();
  void blinkHealthyDrives(std::uint32_t duration);
  void stopBlinking();
  bool isDifferentController(const QScsiController &other) const { return !isSameController(other); }

  // Loading. `refresh` reads the whole configuration with the controller made current and
  // builds physical drives, arrays and logical drives and the status errors from it; `reload`
  // first forgets the model and the cache's recorded failures.
  void loadRedundantCommands();
  void refreshRedundantState();
  void refresh();
  void reload();
  void discardCacheAndRefreshModel();
  void evaluateStatus();
  void resetNumbering();
  void removeAllArrays();
  void clearConfiguration();
  void prepareConfiguration();
  // Removes from each array the spares its fault list names as too small (1038).
  void dropSparesTooSmall();
  void resetCacheRatio();
  void distributeErrors(QError focus);
  void recomputeDriveRoles();
  void assignLogicalDriveNumbers();
  void enableCacheForFreeNumbers();
  std::set<std::uint8_t> getExistingLogicalDriveNumbers() const;
  std::set<std::uint8_t> getLogicalDriveNumbersWithStatus() const;
  void collectLogicalDriveMaps(QDriveBitmap &members, QDriveBitmap &status) const;
  // The (port, enclosure) bus addresses of the physical drives whose enclosure is known: what a
  // controller with switched drives loads the bus parameters for.
  std::set<std::pair<std::uint8_t, std::uint8_t>> selectSwitchedDriveBuses();
  // Fail-safe enabled for this slot in the host's first word while its bit in the second word is
  // clear.
  bool isFailSafeMisconfigured() const;

  // Comparison.
  bool isSameController(const QScsiController &other) const;

  // The state record of the last load without command errors (none before it, after a failed
  // load and during a reload). Each question refreshes it against this controller first.
  const ControllerStateRecord *stateRecord() const { return stateRecord_.get(); }
  // Takes a new record from the controller as it stands (a load does so after reading it).
  void recordState();
  const QScsiController &hasConfigurationChanged(bool &out) const;
  const QScsiController &hasDriveRecreateChanges(bool &out) const;
  // 3 when an array was removed, 4 when arrays changed, 2 when controller settings changed or only
  // a reorder is pending; nothing for a controller that is not the one the record was taken from.
  const QScsiController &getPendingChangeKinds(std::list<int> &out) const;
  // The selective-presentation list as last read; all zeros without a record.
  Vlp2ACLEntriesData getVlp2AccessData() const;

  // Aspects: made on first use, shared while held, rebuilt once nobody holds them.
  ReferenceCountHandle<PortAspect> getPortAspect();
  bool hasPortAspect() const { return portAspect_ && portAspect_->count() != 0; }
  bool hasNoPortAspect() const { return !hasPortAspect(); }
  ReferenceCountHandle<ControllerTransformationCapabilityAspect> getTransformationCapabilityAspect();
  ReferenceCountHandle<RedundantControllerAspect> getRedundantControllerAspect();
  bool hasRedundantControllerAspect() const { return redundantAspect_ && redundantAspect_->count() != 0; }
  ReferenceCountHandle<RedundantControllerDataAccessAspect> getRedundantControllerDataAccessAspect() override;
  bool hasRedundantControllerDataAccessAspect() const override {
    return dataAccessAspect_ && dataAccessAspect_->count() != 0;
  }
  ReferenceCountHandle<ConnectionNameAspect> getConnectionNameAspect();
  // A new renumbering of this controller's logical drives, living while handles to it do.
  ReferenceCountHandle<ReorderLogDrive> createReorderLogDrive();
  bool hasConnectionNameAspect() const { return connectionNameAspect_ && connectionNameAspect_->count() != 0; }
  bool hasTransformationCapabilityAspect() const { return transformationAspect_ && transformationAspect_->count() != 0; }
  bool hasNoTransformationCapabilityAspect() const { return !hasTransformationCapabilityAspect(); }

  // Redundant-pair identity.
  void publishIdentityTo(QScsiController &partner) override;
  void addRedundantStatus(int index) override;
  void reportRedundantControllerIdentity(IControllerIdentityReceiver &receiver) const override;

private:
  void makeCache(QSysInterface &sys, std::uint16_t handle, std::uint16_t P, std::uint16_t T);
  void pointContextHere();
  void pointPartsHere(const QScsiController &source);
  // Points the behaviour's field reads at this controller's cache (followed when it is replaced).
  void bindBehaviour() { behaviour_->bindCache(&cache_); }
  template <class F> auto currentFor(F f, bool always = false) -> decltype(f());
  bool loadConfiguration();
  bool failSafeBits(bool &first, bool &second) const;
  void restartNumberingIfCurrent();
  void buildPhysicalDrives(const QDriveBitmap &status, const QDriveBitmap &members);
  void buildArrays();
  void buildTapeDevices(const QDriveBitmap &nonDisk);
  std::uint32_t usedLogicalDriveBits();

  std::unique_ptr<QCache> cache_;
  QContainer<QPhysicalDrive> physicalDrives_;
  QLabelledContainer<QArray> arrays_;
  QErrorList errors_;
  bool faults_ = false;
  std::unique_ptr<QAbstractController> behaviour_;
  bool hasLogicalDrives_ = false;
  QLogicalDriveNumberSource logicalDriveSource_;
  QArrayNumberSource arraySource_;
  std::string partnerBusAddress_, partnerSlot_, partnerName_;
  std::shared_ptr<ReferenceCount<RedundantControllerAspect>> redundantAspect_;
  std::shared_ptr<ReferenceCount<RedundantControllerDataAccessAspect>> dataAccessAspect_;
  std::unique_ptr<std::set<int>> loadPassSet_;
  std::unique_ptr<ControllerStateRecord> stateRecord_;
  std::shared_ptr<ReferenceCount<PortAspect>> portAspect_;
  std::shared_ptr<ReferenceCount<ControllerTransformationCapabilityAspect>> transformationAspect_;
  std::shared_ptr<ReferenceCount<ConnectionNameAspect>> connectionNameAspect_;
  std::list<QTapeDevice> tapes_;
  std::unique_ptr<QContext> context_;
  std::list<Switch> switches_;
  std::list<QHostControllerHandle> adapters_;
  std::unique_ptr<ICommandCapabilitySet> initialCapabilities_;
  std::uint16_t handle_ = 0;
  std::uint16_t key_ = 0;
  bool withoutFamily_ = false;
  ControllerFamilyAnswers family_;
};

// The one way to make a controller current for a piece of work: the scope remembers the
// controller current when it begins, makes the given one current, and makes the remembered one
// current again (when it still lives) as the scope ends, on every way out (an early return or an
// exception included), or earlier at `restore`. A scope given no controller (or a null one) only
// remembers; `select` makes another controller current inside the same scope.
class CurrentScope {
public:
  CurrentScope();
  explicit CurrentScope(QScsiController &controller);
  explicit CurrentScope(QScsiController *controller);
  ~CurrentScope();
  CurrentScope(const CurrentScope &) = delete;
  CurrentScope &operator=(const CurrentScope &) = delete;

  void select(QScsiController &controller) { controller.makeCurrent(); }
  // Puts the remembered controller back now; the end of the scope then leaves the selection as it is.
  void restore();

private:
  QScsiController *previous_;
  bool restored_ = false;
};

#endif
