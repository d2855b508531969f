// The array tool's binding to the device-access library.
//
// `QSysInterface` picks the library's file name by the host-context id, opens it at run time,
// binds its call table with `LoadCallTable` at version 512 and registers the host context. It then
// offers one wrapper per call-table place the tool uses. An unbound interface (no matching id,
// open failed, symbol missing, table refused) is still valid: its status wrappers answer 255, its
// flag and id queries false or 0.
//
// The opened library and the registered host handle have one shared owner: copies made by
// assignment share them, and the last one to go unregisters the host handle once and closes the
// library once. A copy made by the copy constructor opens and registers on its own, as a fresh
// interface would.
#ifndef ZRV_ARRAYTOOL_MODEL_SYS_INTERFACE_H
#define ZRV_ARRAYTOOL_MODEL_SYS_INTERFACE_H

#include "model/commands/host_context.h"
#include "lcalltbl.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Status of a call-table place (IFACERESULT).
using IfaceResult = IFACERESULT;

constexpr int CallTablePlaces = YSKA_CALL_TABLE_PLACES;
constexpr std::uint16_t CallTableVersion = YSKA_VERSION_512;

// The caller's copy of the call table.
using CallTableStorage = CallTable;

// Builds the record for a host context: signature, version, id and the texts cut to 128 bytes.
HostContextRecord makeHostContextRecord(const QHostContext &host);

// One row of the library-name table.
struct LibraryName {
  std::int32_t hostId;
  const char *fileName;
};
// The 17 rows, ended by a row with id 0.
extern const LibraryName kLibraryNames[18];

class QSysInterface {
public:
  explicit QSysInterface(QHostContext &host);
  // Opens the library at `libraryPath` instead of the name the table gives for the host id (used
  // by tests and tools that load a library from a build tree).
  QSysInterface(QHostContext &host, const std::string &libraryPath);
  // Binds a table the caller already holds; nothing is opened (a fake table in tests).
  QSysInterface(QHostContext &host, const CallTableStorage &table);
  QSysInterface(const QSysInterface &other);
  QSysInterface &operator=(const QSysInterface &other);
  virtual ~QSysInterface();

  bool isLoaded() const;
  std::uint16_t hostHandle() const;
  const CallTableStorage *callTable() const;
  QHostContext &host() const { return *host_; }

  // Plain wrappers: the place's arguments in its order; 255 when the table is not bound.
  IfaceResult IdentifyLogicalDrive(std::uint16_t h, std::uint8_t drive, void *buf);
  IfaceResult IdentifyController(std::uint16_t h, void *buf);
  IfaceResult SenseLogDrvStatus(std::uint16_t h, std::uint8_t drive, void *buf);
  IfaceResult ReadLogDrv(std::uint16_t h, std::uint8_t drive, std::uint32_t block, void *buf, std::uint16_t length);
  IfaceResult WriteLogDrv(std::uint16_t h, std::uint8_t drive, std::uint32_t block, void *buf, std::uint16_t length);
  IfaceResult SenseConfiguration(std::uint16_t h, std::uint8_t drive, void *buf);
  IfaceResult SetConfiguration(std::uint16_t h, std::uint8_t drive, void *buf);
  IfaceResult ChangeConfiguration(std::uint16_t h, std::uint8_t drive, void *buf);
  IfaceResult SetControllerParams(std::uint16_t h, void *buf);
  IfaceResult SenseControllerParams(std::uint16_t h, void *buf);
  IfaceResult PassThroughOperation(std::uint16_t h, std::uint8_t bus, std::uint8_t target, std::uint8_t lun, void *cdb,
                                   std::uint8_t cdbLength, void *buf, std::uint32_t length, std::uint32_t direction,
                                   void *info);
  IfaceResult SetCacheConfiguration(std::uint16_t h, void *buf);
  IfaceResult SenseCacheStatus(std::uint16_t h, void *buf);
  IfaceResult FlushCache(std::uint16_t h, std::uint16_t value);
  IfaceResult NotifyOnEvent(std::uint16_t h, void *p);
  IfaceResult CancelEventNotify(std::uint16_t h);
  IfaceResult SenseMnPAttributes(std::uint16_t h, std::uint8_t a, std::uint8_t b, std::uint8_t c, void *buf);
  IfaceResult SetMnPThresholds(std::uint16_t h, std::uint8_t b, void *word);
  IfaceResult SenseMnPThresholds(std::uint16_t h, std::uint8_t b, void *word);
  IfaceResult SenseMnPViolations(std::uint16_t h, void *word);
  IfaceResult ReadPhysicalBlock(std::uint16_t h, std::uint8_t bus, std::uint8_t target, std::uint32_t block, void *buf,
                                std::uint16_t length);
  IfaceResult WritePhysicalBlock(std::uint16_t h, std::uint8_t bus, std::uint8_t target, std::uint32_t block, void *buf,
                                 std::uint16_t length);
  IfaceResult SenseBusParameters(std::uint16_t h, std::uint8_t a, std::uint8_t b, void *buf);
  IfaceResult SenseSubsystemInfo(std::uint16_t h, void *buf);
  IfaceResult SenseSurfaceStatus(std::uint16_t h, void *buf);
  IfaceResult SetDriveTrayLEDs(std::uint16_t h, void *buf);
  IfaceResult SenseDriveTrayLEDs(std::uint16_t h, void *buf);
  IfaceResult LockManagement(std::uint16_t h, std::int32_t timeout, std::uint8_t lockFlag, void *buf);
  IfaceResult VendorId(std::uint16_t h, void *buf);
  IfaceResult ProductId(std::uint16_t h, void *buf);
  IfaceResult IdentifyPhysicalDrive2(std::uint16_t h, std::uint8_t drive, void *buf);
  IfaceResult SenseRedControllerParams(std::uint16_t h, void *buf);
  IfaceResult SetRedControllerParams(std::uint16_t h, void *buf);
  IfaceResult PassThroughSpecialInquiry(std::uint16_t h, std::uint8_t drive, void *record, void *deviceStatus);
  IfaceResult SenseExpansionConfiguration(std::uint16_t h, void *buf);
  IfaceResult BackgroundActivityControl(std::uint16_t h, std::int8_t flag);
  IfaceResult ReportACL(std::uint16_t h, std::uint8_t drive, std::uint8_t *key, std::uint8_t *count, void *entries,
                        std::uint8_t *flag);
  IfaceResult ManageACL(std::uint16_t h, std::uint8_t drive, std::uint8_t *key, std::uint8_t *newKey,
                        std::uint8_t count, void *entries, std::int8_t mode);
  IfaceResult ReadServerNameMapping(std::uint16_t h, void *buf, std::uint32_t length);
  IfaceResult WriteServerNameMapping(std::uint16_t h, void *buf, std::uint32_t length);
  IfaceResult GetWorldWideNameList(std::uint16_t h, void *list);
  IfaceResult BMICReadLogDrv(std::uint16_t h, std::uint8_t drive, std::uint32_t block, void *buf, std::uint16_t length);
  IfaceResult BMICWriteLogDrv(std::uint16_t h, std::uint8_t drive, std::uint32_t block, void *buf, std::uint16_t length);
  IfaceResult RescanSCSIBus(std::uint16_t h);
  IfaceResult VLP2ReportACL(std::uint16_t h, std::uint8_t *key, std::uint8_t *count, void *entries, std::uint32_t *state);
  IfaceResult VLP2ManageACL(std::uint16_t h, std::uint8_t *key, std::uint8_t *newKey, std::uint8_t count, void *entries,
                            std::uint32_t value);
  IfaceResult VLP2Disable(std::uint16_t h, std::uint8_t *key);
  IfaceResult FlashFirmware(std::uint16_t h, void *image, std::uint32_t length);
  IfaceResult ReadSwitchConfiguration(std::uint16_t h, void *record);
  IfaceResult WriteSwitchConfiguration(std::uint16_t h, void *record);
  IfaceResult ReorderLogicalDrives(std::uint16_t h, void *buf);
  IfaceResult ReadLogDrvInfo(std::uint16_t h, std::uint8_t drive, void *record);
  IfaceResult SCSIInquiry(std::uint16_t h, void *record);
  IfaceResult SetSurfaceDelay(std::uint16_t h, void *buf);
  IfaceResult ReportHostModes(std::uint16_t h, std::uint8_t *key, std::uint32_t *count, void *entries,
                              std::uint32_t *state);
  IfaceResult ReportHostAttributes(std::uint16_t h, std::uint8_t *key, std::uint32_t *count, void *entries,
                                   std::uint32_t *state);
  IfaceResult MaintainHostAttributes(std::uint16_t h, std::uint8_t *key, std::uint8_t *newKey, std::uint32_t count,
                                     void *entries, std::uint32_t value);
  IfaceResult ManageOSRegistration(std::uint16_t h, std::uint8_t drive, std::int32_t operation);

  // Wrappers that differ from the plain form.
  std::uint16_t RegisterHostContext(HostContextRecord *record);
  void UnRegisterHostContext();
  bool GetErrorResultCode(std::uint16_t &code);
  bool GetBootDriveSettings(void *arg);
  bool SetBootDriveSettings(void *arg);
  bool GetLocaleSettings(void *arg);
  bool GetPrimaryOS(void *arg);
  bool GetSystemId(void *arg);
  bool GetSystemRomDate(void *arg);
  bool GetFailSafeSettings(void *arg);
  bool GetControllerOrder(void *arg);
  IfaceResult GetMnPParameters(std::uint16_t h, std::uint8_t drive, void *buf);
  IfaceResult SetMnPParameters(std::uint16_t h, std::uint8_t drive, void *buf);
  IfaceResult GetWorldWideName(std::uint16_t h, char *buf, int length);
  std::uint16_t DeviceSlot(std::uint16_t h);
  IfaceResult DeviceBus(std::uint16_t h);
  IfaceResult DeviceALPA(std::uint16_t h);
  IfaceResult SubsystemID(std::uint16_t h);
  bool isActive(std::uint16_t h);
  bool RescanSystem();

  struct Binding;

private:
  const CallTable *bound() const;
  bool callFlag(PFN_GetBootDriveSettings place, void *arg);

  QHostContext *host_;
  std::shared_ptr<Binding> binding_;
};

// The class the discovery engine creates; it adds nothing but its type.
class QBusInterface : public QSysInterface {
public:
  using QSysInterface::QSysInterface;
  ~QBusInterface() override = default;
};

#endif
