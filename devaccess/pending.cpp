// Places whose work is not built yet: each answers 255.
#include "lcalltbl.h"

extern "C" {
// Gives fixed answers for a range of controller and drive calls, from context registration and
// configuration to block transfers, bus lookups and rescans. No function names its parameters, so
// arguments are not read, caller buffers keep their old contents and nothing is sent to a device.
// Calls that report a status or a number return 255, the context setup returns a null pointer and
// the two unregister calls do nothing. There is no shared state, so the calls may come in any
// order and repeat with the same result.
ControllerContext * SetupContext(unsigned short, ControllerContext *) { return nullptr; }
// The 255 has the type that UnRegisterHostContext takes, so a caller that stores it as a handle
// and later hands it back causes no action.
unsigned short RegisterHostContext(HostContextRecord *) { return 255; }
// The empty body accepts any value, including one that was never registered, and may run
// repeatedly.
void UnRegisterHostContext(unsigned short) {}
// The context pointer is not kept, so the caller still owns the object and may free it straight
// after the call.
unsigned short RegisterCtlrContext(ControllerContext *) { return 255; }
void UnRegisterCtlrContext(unsigned short) {}
// The result has to be checked before the buffer is used: the buffer still holds whatever the
// caller had in it.
IFACERESULT IdentifyLogicalDrive(unsigned short, unsigned char, void *) { return 255; }
IFACERESULT IdentifyController(unsigned short, void *) { return 255; }
IFACERESULT SenseLogDrvStatus(unsigned short, unsigned char, void *) { return 255; }
// The block count is not looked at, so a request for zero blocks gets 255 as well rather than
// success.
IFACERESULT ReadLogDrv(unsigned short, unsigned char, uint32_t, void *, unsigned short) { return 255; }
// The data is not taken over or queued; the caller's buffer can be reused at once.
IFACERESULT WriteLogDrv(unsigned short, unsigned char, uint32_t, void *, unsigned short) { return 255; }
IFACERESULT SenseConfiguration(unsigned short, unsigned char, void *) { return 255; }
IFACERESULT SetConfiguration(unsigned short, unsigned char, void *) { return 255; }
IFACERESULT ChangeConfiguration(unsigned short, unsigned char, void *) { return 255; }
IFACERESULT SetControllerParams(unsigned short, void *) { return 255; }
IFACERESULT SenseControllerParams(unsigned short, void *) { return 255; }
IFACERESULT SetCacheConfiguration(unsigned short, void *) { return 255; }
IFACERESULT SenseCacheStatus(unsigned short, void *) { return 255; }
IFACERESULT SenseMnPAttributes(unsigned short, unsigned char, unsigned char, unsigned char, void *) { return 255; }
IFACERESULT ManageMnPParameters(unsigned short, unsigned char, unsigned char, void *) { return 255; }
IFACERESULT ReadPhysicalBlock(unsigned short, unsigned char, unsigned char, uint32_t, void *, unsigned short) { return 255; }
IFACERESULT WritePhysicalBlock(unsigned short, unsigned char, unsigned char, uint32_t, void *, unsigned short) { return 255; }
// The number comes back without a separate status, so a caller can recognise this answer only by
// comparing with 255.
uint32_t DeviceSlot(unsigned short) { return 255; }
uint32_t DeviceInterface(unsigned short) { return 255; }
uint32_t DeviceBus(unsigned short) { return 255; }
uint32_t MakeHost(unsigned short, unsigned short) { return 255; }
uint32_t GetTarget(unsigned short, unsigned short, ControllerContext *, unsigned char) { return 255; }
// The context is neither read nor updated, and the two 32-bit arguments do not affect the result.
uint32_t FindPciIdX(unsigned short, ControllerContext *, unsigned char, uint32_t, uint32_t) { return 255; }
IFACERESULT SenseBusParameters(unsigned short, unsigned char, unsigned char, void *) { return 255; }
IFACERESULT SenseSubsystemInfo(unsigned short, void *) { return 255; }
IFACERESULT SenseSurfaceStatus(unsigned short, void *) { return 255; }
IFACERESULT SetDriveTrayLEDs(unsigned short, void *) { return 255; }
IFACERESULT SenseDriveTrayLEDs(unsigned short, void *) { return 255; }
IFACERESULT LockManagement(unsigned short, int32_t, unsigned char, void *) { return 255; }
// 255 is nonzero, so a plain truth test takes this answer as yes; compare with 255 to tell it
// apart.
uint32_t isActive(unsigned short) { return 255; }
IFACERESULT VendorId(unsigned short, void *) { return 255; }
IFACERESULT ProductId(unsigned short, void *) { return 255; }
IFACERESULT ProductRevisionLevel(unsigned short, void *) { return 255; }
uint32_t DeviceALPA(unsigned short) { return 255; }
// No terminator is written either, so the buffer must not be treated as a string after this call
// unless the caller filled it first.
IFACERESULT GetWorldWideName(unsigned short, char *) { return 255; }
IFACERESULT IdentifyLogicalDriveExtended(unsigned short, unsigned char, void *) { return 255; }
IFACERESULT IdentifyPhysicalDrive2(unsigned short, unsigned char, void *) { return 255; }
IFACERESULT SenseRedControllerParams(unsigned short, void *) { return 255; }
IFACERESULT SetRedControllerParams(unsigned short, void *) { return 255; }
// Neither the inquiry record nor the device status is filled in, so the status record says nothing
// about this call.
IFACERESULT PassThroughSpecialInquiry(unsigned short, unsigned char, SPECIAL_INQUIRY_RECORD *, ESCSIDEVICESTATUS *) { return 255; }
IFACERESULT SenseExpansionConfiguration(unsigned short, void *) { return 255; }
IFACERESULT BackgroundActivityControl(unsigned short, signed char) { return 255; }
IFACERESULT ReportACL(unsigned short, unsigned char, const unsigned char *, unsigned char *, ACL_ENTRY *, unsigned char *) { return 255; }
IFACERESULT ManageACL(unsigned short, unsigned char, const unsigned char *, const unsigned char *, unsigned char, const ACL_ENTRY *, signed char) { return 255; }
IFACERESULT ReadServerNameMapping(unsigned short, void *, uint32_t) { return 255; }
IFACERESULT WriteServerNameMapping(unsigned short, void *, uint32_t) { return 255; }
IFACERESULT GetWorldWideNameList(unsigned short, void *) { return 255; }
IFACERESULT BMICReadLogDrv(unsigned short, unsigned char, uint32_t, void *, unsigned short) { return 255; }
IFACERESULT BMICWriteLogDrv(unsigned short, unsigned char, uint32_t, void *, unsigned short) { return 255; }
IFACERESULT RescanSCSIBus(unsigned short) { return 255; }
// As with isActive, a truth test sees a nonzero value here.
uint32_t isWEXAFCDaughterBoardInstalled(unsigned short) { return 255; }
IFACERESULT VLP2ReportACL(unsigned short, const unsigned char *, unsigned char *, VLP2_ACLENTRY *, uint32_t *) { return 255; }
IFACERESULT VLP2ManageACL(unsigned short, const unsigned char *, const unsigned char *, unsigned char, const VLP2_ACLENTRY *, uint32_t) { return 255; }
IFACERESULT VLP2Disable(unsigned short, const unsigned char *) { return 255; }
IFACERESULT ReadSwitchConfiguration(unsigned short, void *) { return 255; }
IFACERESULT WriteSwitchConfiguration(unsigned short, void *) { return 255; }
// This is the one call here without a controller handle; its answer is a plain uint32_t, not an
// IFACERESULT.
uint32_t RescanSystem(void) { return 255; }
IFACERESULT ReorderLogicalDrives(unsigned short, void *) { return 255; }
uint32_t SubsystemID(unsigned short) { return 255; }
IFACERESULT ReadLogDrvInfo(unsigned short, unsigned char, void *) { return 255; }
IFACERESULT SCSIInquiry(unsigned short, SCSI_INQUIRY_RECORD *) { return 255; }
IFACERESULT SetSurfaceDelay(unsigned short, void *) { return 255; }
IFACERESULT ReportHostModes(unsigned short, const unsigned char *, uint32_t *, HOST_MODE_ENTRY *, uint32_t *) { return 255; }
IFACERESULT ReportHostAttributes(unsigned short, const unsigned char *, uint32_t *, HOST_MODE_ATTRIBUTE *, uint32_t *) { return 255; }
IFACERESULT MaintainHostAttributes(unsigned short, const unsigned char *, const unsigned char *, uint32_t, const HOST_MODE_ATTRIBUTE *, uint32_t) { return 255; }
IFACERESULT ManageOSRegistration(unsigned short, unsigned char, int32_t) { return 255; }
}
