// The call table: its template V0200, LoadCallTable, and the places that do no work of their own.
#include "lcalltbl.h"
#include "command_transport.h"

#include <cstring>

// Shared by the whole library and set by functions such as ReadLogDrvInfo and ManageOSRegistration
// when they fail. Their success paths do not reset it, so it is meaningful only right after a
// failure.
COMMANDRESULT crLastError = COMMANDRESULT_SUCCESS;

namespace {

// The one table layout. Places 111-113 stay null.
const CallTable V0200 = [] {
  // Value-initialisation makes every place null first, so one the list does not fill can be
  // recognised by its null pointer.
  CallTable t{};
// Expands to one assignment per entry of YSKA_PLACES. Each listed name must therefore exist as a
// global function whose signature fits its table member, or the build fails; that is why even
// operations without work are defined below.
#define YSKA_FILL_PLACE(place, ret, name, args) t.name = &::name;
  YSKA_PLACES(YSKA_FILL_PLACE)
#undef YSKA_FILL_PLACE
  return t;
}();

} // namespace

extern "C" {

// Returns 1 when the table was filled and 0 when it was not; on 0 the caller's table is untouched.
uint32_t LoadCallTable(uint16_t version, CallTable *table) {
  if (table == nullptr)
    return 0;
  if (version != YSKA_VERSION_256 && version != YSKA_VERSION_512)
    return 0;
  // Both accepted versions receive the same full layout, so the caller's buffer must hold a whole
  // CallTable even when it asks for YSKA_VERSION_256.
  std::memcpy(table, &V0200, sizeof V0200);
  return 1;
}

// Reading the code does not clear it.
COMMANDRESULT GetErrorResultCode(void) { return crLastError; }
uint32_t GetYSKAVersion(void) { return YSKA_VERSION_512; }

// Stubs: each answers its constant and touches neither its arguments nor crLastError.
IFACERESULT GetEisaId(unsigned short, ControllerContext *, unsigned char) { return 0; }
IFACERESULT FindPciId(unsigned short, ControllerContext *, unsigned char) { return 0; }
// Only this form is refused; IdentifyPhysicalDrive2 in the command set sends a real command.
IFACERESULT IdentifyPhysicalDrive(unsigned short, unsigned char, void *) {
  return IFACE_NOT_SUPPORTED;
}
IFACERESULT PassThroughOperation(unsigned short, unsigned char, unsigned char, unsigned char,
                                 void *, unsigned char, void *, uint32_t, uint32_t, void *) {
  return IFACE_NOT_SUPPORTED;
}
IFACERESULT FlushCache(unsigned short, unsigned short) { return IFACE_NOT_SUPPORTED; }
// No event is ever registered here, so CancelEventNotify has nothing to undo and refuses as well.
IFACERESULT NotifyOnEvent(unsigned short, void *) { return IFACE_NOT_SUPPORTED; }
IFACERESULT CancelEventNotify(unsigned short) { return IFACE_NOT_SUPPORTED; }
IFACERESULT SetMnPThresholds(unsigned short, unsigned char, void *) { return IFACE_NOT_SUPPORTED; }
IFACERESULT SenseMnPThresholds(unsigned short, unsigned char, void *) {
  return IFACE_NOT_SUPPORTED;
}
IFACERESULT SenseMnPViolations(unsigned short, void *) { return IFACE_NOT_SUPPORTED; }
// From here to GetControllerOrder the answer is 0 although the buffer keeps what the caller had in
// it, so 0 must not be taken to mean that data was filled in.
IFACERESULT GetBootDriveSettings(unsigned short, void *) { return 0; }
IFACERESULT SetBootDriveSettings(unsigned short, void *) { return 0; }
IFACERESULT GetLocaleSettings(unsigned short, void *) { return 0; }
IFACERESULT GetPrimaryOS(unsigned short, void *) { return 0; }
IFACERESULT GetSystemId(unsigned short, void *) { return 0; }
IFACERESULT GetSystemRomDate(unsigned short, void *) { return 0; }
IFACERESULT GetFailSafeSettings(unsigned short, void *) { return 0; }
IFACERESULT GetControllerOrder(unsigned short, void *) { return 0; }
IFACERESULT GetErrorLog(unsigned short, void *, uint32_t) { return IFACE_NOT_SUPPORTED; }
// The three slot calls share a code of their own, which lets a caller tell them from the
// IFACE_NOT_SUPPORTED group.
IFACERESULT ReadSlotConfiguration(unsigned short) { return IFACE_SLOT_STUB; }
IFACERESULT ReadFunctionConfiguration(unsigned short, unsigned short) { return IFACE_SLOT_STUB; }
IFACERESULT ReadPhysicalSlot(unsigned char) { return IFACE_SLOT_STUB; }
// The library keeps no fibre-host or root-wrapper objects: a clone is null, a delete does nothing.
void *pCloneFcHostContext(unsigned short, void *) { return nullptr; }
void *pCloneFcRootWrapper(unsigned short, void *) { return nullptr; }
// Accepts the null that the clone calls return, so clone and delete can be paired without a check.
void DeleteFcHostContext(unsigned short, void *) {}
void DeleteFcRootWrapper(unsigned short, void *) {}
IFACERESULT StartInactiveDeviceIteration(void) { return IFACE_NOT_SUPPORTED; }
IFACERESULT GetNextInactiveDevice(void) { return IFACE_NOT_SUPPORTED; }
IFACERESULT GetFcEventCounter(unsigned short) { return IFACE_NOT_SUPPORTED; }
IFACERESULT TurnOffLaser(unsigned short) { return IFACE_NOT_SUPPORTED; }
IFACERESULT DropHandled(unsigned short) { return IFACE_NOT_SUPPORTED; }
IFACERESULT ResetLoop(unsigned short) { return IFACE_NOT_SUPPORTED; }
// No buffer is handed out, so FreeCollectBuffer has none to release.
IFACERESULT CollectBuffer(unsigned short, void *, uint32_t, void *) { return IFACE_NOT_SUPPORTED; }
IFACERESULT FreeCollectBuffer(unsigned short) { return IFACE_NOT_SUPPORTED; }
IFACERESULT GetFcLinkErrorCounter(unsigned short) { return IFACE_NOT_SUPPORTED; }
IFACERESULT GetResidentFCMNGRVersion(void) { return IFACE_NOT_SUPPORTED; }
IFACERESULT GetRemoteFCMNGRVersion(unsigned short) { return IFACE_NOT_SUPPORTED; }
// Start, sample and stop all refuse, so no monitoring state exists between the calls.
IFACERESULT StartCtlrPerfMonitoring(unsigned short) { return IFACE_NOT_SUPPORTED; }
IFACERESULT SampleCtlrPerf(unsigned short) { return IFACE_NOT_SUPPORTED; }
IFACERESULT StopCtlrPerfMonitoring(unsigned short) { return IFACE_NOT_SUPPORTED; }
IFACERESULT GetSystemProductId(void *) { return 0; }
IFACERESULT PassThroughFCSCSI3(unsigned short, void *, unsigned char, void *, uint32_t, uint32_t,
                               void *) {
  return IFACE_NOT_SUPPORTED;
}
// No firmware is sent by this library, so a flash is never reported done.
IFACERESULT FlashFirmware(unsigned short, void *, uint32_t) { return IFACE_NOT_SUPPORTED; }
// Returns 0 without contacting the controller.
IFACERESULT ResetController(unsigned short) { return 0; }
// Gives 0 for every handle; GetWorldWideName does not rely on it and tests the context's interface
// itself.
uint32_t isFibreHost(unsigned short) { return 0; }

} // extern "C"
