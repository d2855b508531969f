/*
 * Turns values into registry objects whose data block is laid out by a class table. A caller names
 * an object with objectPath, fills an FcaValues in the order of the class's items, and hands both
 * to fca_update_object, which finds or creates the object and logs it when its bytes changed or a
 * write is forced. The last four bytes of each object's data hold a mark instead of values.
 * Updates set the mark while the list's force_write is on, and fca_sweep_objects then removes the
 * objects left without one, so a sweep belongs after a forced pass over everything that should
 * stay.
 */
#include "fca_objects.h"

#include "fca_agent.h"

#include "registry_object.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fca {

// The classes, their items in order: MIB name, length, type, access.
constexpr FcaItem kMiscItems[] = {
    {"zrvFcaMibRevMajor", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaMibRevMinor", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaMibCondition", 4, 1, ZRV_ACCESS_RD},
};
// The two numbers after the item table are the item count and the data size, written by hand, so a
// change to the table has to change them too. The size covers the item lengths, any filler and 4
// bytes for the mark. Here the items take 3 * 4 = 12 bytes and the value block is 20 - 4 = 16, so
// bytes 12 to 15 belong to no item and only raw() can fill them.
const FcaClass kMiscClass{"misc", kMiscItems, 3, 20};
constexpr FcaItem kHostItems[] = {
    {"zrvFcaHostCntlrIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaHostCntlrSlot", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaHostCntlrModel", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaHostCntlrStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaHostCntlrCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaHostCntlrWorldWideName", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcaHostCntlrStorBoxList", 72, 3, ZRV_ACCESS_RD},
    {"zrvFcaHostCntlrOverallCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaHostCntlrTapeCntlrList", 62, 3, ZRV_ACCESS_RD},
    {"zrvFcaHostCntlrSerialNumber", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcaHostCntlrWorldWidePortName", 256, 2, ZRV_ACCESS_RD},
};
// The items end at byte 926, because the 62-byte list breaks the multiple of four. Two filler
// bytes bring the value block to 928, which keeps the mark word at an offset divisible by 4; with
// the mark the size is 932.
const FcaClass kHostClass{"host", kHostItems, 11, 932};
constexpr FcaItem kArrayItems[] = {
    {"zrvFcaCntlrBoxIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaCntlrBoxIoSlot", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaCntlrModel", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaCntlrFWRev", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcaCntlrStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaCntlrCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaCntlrProductRev", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcaCntlrWorldWideName", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcaCntlrSerialNumber", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcaCntlrCurrentRole", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaCntlrRedundancyType", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaCntlrRedundancyError", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaCntlrBlinkTime", 4, 0, ZRV_ACCESS_RDWR},
    {"zrvFcaCntlrWorldWideNodeName", 256, 2, ZRV_ACCESS_RD},
};
// Five items of 256 bytes and nine of 4 make 1316, plus the mark 1320. The blink time is one of
// the three writable items in these tables; the log and phy classes have the others.
const FcaClass kArrayClass{"array", kArrayItems, 14, 1320};
constexpr FcaItem kAccelItems[] = {
    {"zrvFcaAccelBoxIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaAccelBoxIoSlot", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaAccelStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaAccelBadData", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaAccelErrCode", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaAccelBatteryStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaAccelReadErrs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaAccelWriteErrs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaAccelCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaAccelWriteCache", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaAccelReadCache", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaAccelSerialNumber", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcaAccelTotalMemory", 4, 1, ZRV_ACCESS_RD},
};
// Twelve items of 4 bytes and one of 256 make 304, plus the mark 308.
const FcaClass kAccelClass{"accel", kAccelItems, 13, 308};
constexpr FcaItem kLogItems[] = {
    {"zrvFcaLogDrvBoxIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvFaultTol", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvAutoRel", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvPercentRebuild", 4, 6, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvHasAccel", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvAvailSpares", 256, 3, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvSize", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvPhyDrvIDs", 256, 3, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvStripeSize", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvOsName", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvBlinkTime", 4, 0, ZRV_ACCESS_RDWR},
    {"zrvFcaLogDrvSpareReplaceMap", 256, 3, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvRebuildingPhyDrv", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvSnapshotResourceDrvIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaLogDrvSnapshotSourceDrvIndex", 4, 1, ZRV_ACCESS_RD},
};
// Four items of 256 bytes and fourteen of 4 make 1080, plus the mark 1084. Three of the long items
// are octet maps or lists, for octets(); the OS name is a text, for text().
const FcaClass kLogClass{"log", kLogItems, 18, 1084};
constexpr FcaItem kSnapshotItems[] = {
    {"zrvExtArrSnapshotBoxIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvExtArrSnapshotRsrcVolIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvExtArrSnapshotIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvExtArrSnapshotInstance", 4, 1, ZRV_ACCESS_RD},
    {"zrvExtArrSnapshotUsedSpace", 4, 0, ZRV_ACCESS_RD},
    {"zrvExtArrSnapshotDateTime", 256, 3, ZRV_ACCESS_RD},
    {"zrvExtArrSnapshotType", 4, 1, ZRV_ACCESS_RD},
    {"zrvExtArrSnapshotMounted", 4, 1, ZRV_ACCESS_RD},
    {"zrvExtArrSnapshotAccess", 4, 1, ZRV_ACCESS_RD},
};
const FcaClass kSnapshotClass{"snapshot", kSnapshotItems, 9, 292};
constexpr FcaItem kRsrcVolItems[] = {
    {"zrvExtArrRsrcVolBoxIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvExtArrRsrcVolIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvExtArrRsrcVolActiveInstances", 4, 1, ZRV_ACCESS_RD},
    {"zrvExtArrRsrcVolDisabledInstances", 4, 1, ZRV_ACCESS_RD},
    {"zrvExtArrRsrcVolAllowCreation", 4, 1, ZRV_ACCESS_RD},
    {"zrvExtArrRsrcVolVolumeId", 256, 2, ZRV_ACCESS_RD},
    {"zrvExtArrRsrcVolSourceVolumeId", 256, 2, ZRV_ACCESS_RD},
    {"zrvExtArrRsrcVolTotalSpace", 4, 0, ZRV_ACCESS_RD},
    {"zrvExtArrRsrcVolFreeActiveSpace", 4, 0, ZRV_ACCESS_RD},
    {"zrvExtArrRsrcVolFreeNewSpace", 4, 0, ZRV_ACCESS_RD},
    {"zrvExtArrRsrcVolStatus", 4, 1, ZRV_ACCESS_RD},
};
// Two texts of 256 bytes and nine items of 4 make 548, plus the mark 552.
const FcaClass kRsrcVolClass{"rsrcvol", kRsrcVolItems, 11, 552};
constexpr FcaItem kPhyItems[] = {
    {"zrvFcaPhyDrvBoxIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvModel", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvFWRev", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvBay", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvUsedReallocs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvRefHours", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvHReads", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvReads", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvHWrites", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvWrites", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvHSeeks", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvSeeks", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvHardReadErrs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvRecvReadErrs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvHardWriteErrs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvRecvWriteErrs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvHSeekErrs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvSeekErrs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvSpinupTime", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvFunctTest1", 4, 6, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvFunctTest2", 4, 6, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvFunctTest3", 4, 6, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvOtherTimeouts", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvBadRecvReads", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvBadRecvWrites", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvFormatErrs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvNotReadyErrs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvHasMonInfo", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvHotPlugs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvMediaErrs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvHardwareErrs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvAbortedCmds", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvSpinUpErrs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvBadTargetErrs", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvSize", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvBusFaults", 4, 0, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvHotPlug", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvPlacement", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvBusNumber", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvSerialNum", 256, 2, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvPreFailMonitoring", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvCurrentWidth", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvCurrentSpeed", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvFailureCode", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvBlinkTime", 4, 0, ZRV_ACCESS_RDWR},
    {"zrvFcaPhyDrvSmartStatus", 4, 1, ZRV_ACCESS_RD},
};
// Three texts of 256 bytes and 46 items of 4 make 952, plus the mark 956. With 49 values set
// purely by position, one call left out shifts all the later values into the wrong items; use
// skip() for a value that is not available.
const FcaClass kPhyClass{"phy", kPhyItems, 49, 956};
constexpr FcaItem kThresholdItems[] = {
    {"zrvFcaPhyDrvThrBoxIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvThrIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvThrUsedReallocs", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvThrSpinupTime", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvThrFunctTest1", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvThrFunctTest2", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvThrFunctTest3", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvThrViUsedReallocs", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvThrViSpinupTime", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvThrViFunctTest1", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvThrViFunctTest2", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaPhyDrvThrViFunctTest3", 4, 1, ZRV_ACCESS_RD},
};
const FcaClass kThresholdClass{"threshold", kThresholdItems, 12, 52};
constexpr FcaItem kSpareItems[] = {
    {"zrvFcaSpareBoxIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaSparePhyDrvIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaSpareStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaSpareReplacedDrvBay", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaSparePercentRebuild", 4, 6, ZRV_ACCESS_RD},
    {"zrvFcaSpareCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaSpareBusNumber", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaSpareBay", 4, 1, ZRV_ACCESS_RD},
    {"zrvFcaSpareReplacedDrvBusNumber", 4, 1, ZRV_ACCESS_RD},
};
const FcaClass kSpareClass{"spare", kSpareItems, 9, 40};
constexpr FcaItem kChassisItems[] = {
    {"zrvSsChassisIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisConnectionType", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisSerialNumber", 256, 2, ZRV_ACCESS_RD},
    {"zrvSsChassisName", 256, 2, ZRV_ACCESS_RD},
    {"zrvSsChassisSystemBoardSerNum", 256, 2, ZRV_ACCESS_RD},
    {"zrvSsChassisSystemBoardRev", 256, 2, ZRV_ACCESS_RD},
    {"zrvSsChassisPowerBoardSerNum", 256, 2, ZRV_ACCESS_RD},
    {"zrvSsChassisPowerBoardRev", 256, 2, ZRV_ACCESS_RD},
    {"zrvSsChassisScsiBoardSerNum", 256, 2, ZRV_ACCESS_RD},
    {"zrvSsChassisScsiBoardRev", 256, 2, ZRV_ACCESS_RD},
    {"zrvSsChassisOverallCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisPowerSupplyCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisFanCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisTemperatureCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisFcaCntlrCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisFcaLogicalDriveCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisFcaPhysDrvCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisTime", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisModel", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisBackplaneCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisFcaTapeDrvCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisRsoStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisRsoCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsChassisScsiIoModuleType", 4, 1, ZRV_ACCESS_RD},
};
// Eight texts of 256 bytes and sixteen items of 4 make 2112, plus the mark 2116.
const FcaClass kChassisClass{"chassis", kChassisItems, 24, 2116};
constexpr FcaItem kIoSlotItems[] = {
    {"zrvSsIoSlotChassisIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsIoSlotIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsIoSlotControllerType", 4, 1, ZRV_ACCESS_RD},
};
const FcaClass kIoSlotClass{"ioslot", kIoSlotItems, 3, 16};
constexpr FcaItem kPwrBayItems[] = {
    {"zrvSsPowerSupplyChassisIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsPowerSupplyIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsPowerSupplyBay", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsPowerSupplyStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsPowerSupplyUpsStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsPowerSupplyCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsPowerSupplySerialNumber", 256, 2, ZRV_ACCESS_RD},
    {"zrvSsPowerSupplyBoardRevision", 256, 2, ZRV_ACCESS_RD},
    {"zrvSsPowerSupplyFirmwareRevision", 256, 2, ZRV_ACCESS_RD},
};
const FcaClass kPwrBayClass{"pwrbay", kPwrBayItems, 9, 796};
constexpr FcaItem kFanItems[] = {
    {"zrvSsFanModuleChassisIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsFanModuleIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsFanModuleStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsFanModuleCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsFanModuleLocation", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsFanModuleSerialNumber", 24, 2, ZRV_ACCESS_RD},
    {"zrvSsFanModuleBoardRevision", 8, 2, ZRV_ACCESS_RD},
};
// The two texts are short here: 5 * 4 + 24 + 8 = 52, plus the mark 56. After the closing NUL, the
// serial number has room for 23 characters, the same width as subsys::kBoardTextWidth, and the
// revision for 7.
const FcaClass kFanClass{"fan", kFanItems, 7, 56};
constexpr FcaItem kTempItems[] = {
    {"zrvSsTempSensorChassisIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsTempSensorIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsTempSensorStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsTempSensorCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsTempSensorLocation", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsTempSensorCurrentValue", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsTempSensorLimitValue", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsTempSensorHysteresisValue", 4, 1, ZRV_ACCESS_RD},
};
const FcaClass kTempClass{"temp", kTempItems, 8, 36};
constexpr FcaItem kBackplaneItems[] = {
    {"zrvSsBackplaneChassisIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsBackplaneIndex", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsBackplaneFWRev", 256, 2, ZRV_ACCESS_RD},
    {"zrvSsBackplaneDriveBays", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsBackplaneDuplexOption", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsBackplaneCondition", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsBackplaneVersion", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsBackplaneVendor", 256, 2, ZRV_ACCESS_RD},
    {"zrvSsBackplaneModel", 256, 2, ZRV_ACCESS_RD},
    {"zrvSsBackplaneFanStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsBackplaneTempStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsBackplaneFtpsStatus", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsBackplaneSerialNumber", 256, 2, ZRV_ACCESS_RD},
    {"zrvSsBackplanePlacement", 4, 1, ZRV_ACCESS_RD},
    {"zrvSsBackplaneBoardRevision", 4, 1, ZRV_ACCESS_RD},
};
// Four texts of 256 bytes and eleven items of 4 make 1068, plus the mark 1072.
const FcaClass kBackplaneClass{"backplane", kBackplaneItems, 15, 1072};
constexpr FcaItem kFibreAttachItems[] = {
    {"zrvSsFibreAttachmentIndex", 4, 0, ZRV_ACCESS_RD},
    {"zrvSsFibreAttachmentHostControllerIndex", 4, 0, ZRV_ACCESS_RD},
    {"zrvSsFibreAttachmentHostControllerPort", 4, 0, ZRV_ACCESS_RD},
    {"zrvSsFibreAttachmentDeviceType", 4, 0, ZRV_ACCESS_RD},
    {"zrvSsFibreAttachmentDeviceIndex", 4, 0, ZRV_ACCESS_RD},
    {"zrvSsFibreAttachmentDevicePort", 4, 0, ZRV_ACCESS_RD},
};
const FcaClass kFibreAttachClass{"fibreattach", kFibreAttachItems, 6, 28};
constexpr FcaItem kScsiAttachItems[] = {
    {"zrvSsScsiAttachmentIndex", 4, 0, ZRV_ACCESS_RD},
    {"zrvSsScsiAttachmentControllerIndex", 4, 0, ZRV_ACCESS_RD},
    {"zrvSsScsiAttachmentControllerPort", 4, 0, ZRV_ACCESS_RD},
    {"zrvSsScsiAttachmentControllerTarget", 4, 0, ZRV_ACCESS_RD},
    {"zrvSsScsiAttachmentControllerLun", 4, 0, ZRV_ACCESS_RD},
    {"zrvSsScsiAttachmentChassisIndex", 4, 0, ZRV_ACCESS_RD},
    {"zrvSsScsiAttachmentChassisIoSlot", 4, 0, ZRV_ACCESS_RD},
    {"zrvSsScsiAttachmentPathStatus", 4, 0, ZRV_ACCESS_RD},
    {"zrvSsScsiAttachmentPathCondition", 4, 0, ZRV_ACCESS_RD},
};
const FcaClass kScsiAttachClass{"scsattach", kScsiAttachItems, 9, 40};

// The numbers follow the class word, each after a dot, so kPhyClass with {1, 5} gives "phy.1.5"
// under fca_dir and an empty list gives the bare word. The path is the object's identity:
// fca_update_object looks it up, and the sweep unlinks it.
std::string objectPath(const FcaClass &cls, std::initializer_list<int> numbers) {
  std::string path = std::string(fca_dir) + "/" + cls.word;
  for (int n : numbers) path += "." + std::to_string(n);
  return path;
}

// The block leaves out the 4 mark bytes, so it has exactly the size fca_update_object compares.
// Bytes and lengths start at zero, which is what skipped items, filler and the unused ends of
// texts keep.
FcaValues::FcaValues(const FcaClass &cls)
    : cls_(cls), data_(static_cast<size_t>(cls.data_size - 4), 0), lengths_(static_cast<size_t>(cls.count), 0) {}

// Gives the place of the current item and moves on by that item's full length, however few bytes
// the caller then writes. This is the same running sum createObject uses, so both agree on where
// an item lies. The type is not checked against the table: the caller must pick the setter that
// fits the item.
uint8_t *FcaValues::next(int type) {
  if (item_ >= cls_.count) return nullptr; // more values than items: a fault of the caller, dropped
  const FcaItem &it = cls_.items[item_];
  (void)type;
  uint8_t *place = data_.data() + offset_;
  offset_ += it.length;
  ++item_;
  return place;
}

FcaValues &FcaValues::i32(int32_t value) {
  // The index is taken before next() moves item_ on, since the length below belongs to the item
  // just filled.
  int n = item_;
  if (uint8_t *p = next(ZRV_ITEM_SIGNED)) {
    std::memcpy(p, &value, std::min<size_t>(4, cls_.items[n].length));
    lengths_[static_cast<size_t>(n)] = 4;
  }
  return *this;
}

// Cuts the text to the item's length less one, so the zeroed block always leaves a closing NUL.
// The recorded length does not count that NUL: "abc" in an 8-byte item gives 3, and a text of ten
// characters is cut to 7.
FcaValues &FcaValues::text(const std::string &value) {
  int n = item_;
  if (uint8_t *p = next(ZRV_ITEM_STRING)) {
    // A zero length is handled apart because 0 - 1u would wrap to a huge room.
    size_t room = cls_.items[n].length ? cls_.items[n].length - 1u : 0;
    size_t len = std::min(value.size(), room);
    len = strnlen(value.c_str(), len); // a text ends at its first NUL
    std::memcpy(p, value.data(), len);
    lengths_[static_cast<size_t>(n)] = static_cast<uint16_t>(len);
  }
  return *this;
}

// Stores bytes as they are, NULs included, with no closing NUL. A negative length counts as 0 and
// a longer one is cut to the item, so 80 bytes for the 62-byte tape controller list become 62.
FcaValues &FcaValues::octets(const void *bytes, int length) {
  int n = item_;
  if (uint8_t *p = next(ZRV_ITEM_RAW)) {
    int len = std::clamp(length, 0, static_cast<int>(cls_.items[n].length));
    // With nothing to copy the pointer is not touched, so it may be null for an empty value.
    if (len > 0) std::memcpy(p, bytes, static_cast<size_t>(len));
    lengths_[static_cast<size_t>(n)] = static_cast<uint16_t>(len);
  }
  return *this;
}

// Writes at a byte offset of the block without moving the item position or recording a length, so
// it can fill bytes outside the items or overwrite one already set.
FcaValues &FcaValues::raw(size_t offset, const void *bytes, size_t length) {
  // Comparing the length with the space left, rather than adding offset and length, cannot
  // overflow. A range that does not fit is dropped whole: in a 16-byte block, offset 12 takes 4
  // bytes but not 5.
  if (offset <= data_.size() && length <= data_.size() - offset) std::memcpy(data_.data() + offset, bytes, length);
  return *this;
}

// Leaves the item zero with length 0 and keeps the following values in step with the table.
FcaValues &FcaValues::skip() {
  next(0);
  return *this;
}

namespace {

// The mark is the last word of the data, behind the part that updates compare and copy, so new
// values never disturb it. For a host object it lies at offset 932 - 4 = 928.
uint32_t &markWord(obj *o) {
  return *reinterpret_cast<uint32_t *>(obj_data(o) + o->data_size - 4);
}

// The writable item of a class, or -1.
int blinkItemOf(const FcaClass &cls) {
  // Classes are told apart by address, so the caller must pass the class constant itself; a copy
  // would get -1 and its item no set handler. Counted from 0, the writable items stand at 47 in
  // phy, 13 in log and 12 in array.
  if (&cls == &kPhyClass) return kPhyBlinkItem;
  if (&cls == &kLogClass) return kLogBlinkItem;
  if (&cls == &kArrayClass) return kArrayBlinkItem;
  return -1;
}

// Creates the object under the class's data size and item count, then describes each item from the
// table. Returns null when the object cannot be created.
obj *createObject(const std::string &path, const FcaClass &cls) {
  obj *o = create_obj(&agent_obj_Q, static_cast<uint32_t>(get_id()), path.c_str(), 1, cls.data_size, cls.count);
  if (o == nullptr) return nullptr;
  char *data = obj_data(o);
  int offset = 0;
  const int blink = blinkItemOf(cls);
  for (int i = 0; i < cls.count; ++i) {
    const FcaItem &it = cls.items[i];
    // Each item is given an address inside the object's own data, so a later copy of a whole value
    // block updates all the items at once. Only the blink item gets a set handler.
    init_info(get_id(), obj_item(o, i), it.name, it.length, it.type, it.access, ZRV_STATE_ENABLED, data + offset,
              i == blink ? fca_blink_set : nullptr);
    offset += it.length;
  }
  return o;
}

} // namespace

// Returns 0 when the object is up to date or was logged, and -1 when it cannot be created, the
// block does not fit it or logging fails. Without values it only makes sure that the object exists
// and, in a forced pass, marks it; nothing is logged then.
int fca_update_object(const std::string &path, const FcaValues *values, const FcaClass &cls) {
  FcaList &list = fcaList();
  obj *o = zrv::agents::findObject(path);
  if (o == nullptr) {
    o = createObject(path, cls);
    if (o == nullptr) {
      std::fprintf(stderr, "do_fca_init can't create_obj \n  path=%s\n", path.c_str());
      std::fprintf(stderr, "\nCannot create object with path = %s\n", path.c_str());
      return -1;
    }
  }
  // The mark is set before any of the returns below, so a call without values also saves the
  // object from the next sweep.
  if (list.force_write) markWord(o) |= 1u;
  if (values == nullptr) return 0;
  const std::vector<uint8_t> &block = values->data();
  char *data = obj_data(o);
  const size_t compared = static_cast<size_t>(o->data_size - 4);
  // The sizes must agree before the comparison, which reads the object's full value size from the
  // block and would run past the end of a shorter one.
  if (block.size() != compared) return -1; // a block of another class
  // Unchanged values end here, so a refresh logs only the objects that differ. A forced write goes
  // on even when the bytes are equal.
  if (std::memcmp(data, block.data(), compared) == 0 && !list.force_write) return 0;
  std::memcpy(data, block.data(), compared);
  // The items point into the data just copied, but their current lengths are kept apart and have
  // to be set one by one.
  const std::vector<uint16_t> &lengths = values->lengths();
  for (int i = 0; i < o->item_count && static_cast<size_t>(i) < lengths.size(); ++i)
    if (item_info *info = obj_item(o, i)) info->length = lengths[static_cast<size_t>(i)];
  return log_data(o) == 0 ? 0 : -1;
}

// Removes every object that has not been marked since the last sweep and clears the mark of the
// others, so each sweep needs a new forced pass before it. A second sweep straight after the first
// would find no marks and remove them all.
void fca_sweep_objects() {
  std::vector<obj *> gone;
  qnode *cursor = agent_obj_Q;
  while (obj *o = static_cast<obj *>(peek_Q(&agent_obj_Q, &cursor, Q_PEEK_FORWARD))) {
    // Clearing the mark here makes the object prove itself again before the next sweep.
    if (markWord(o) & 1u)
      markWord(o) &= ~1u;
    else
      gone.push_back(o);
  }
  // Removal waits until the walk is over, so the queue does not change under the cursor. The file
  // is unlinked first, while the object that holds its path still exists.
  for (obj *o : gone) {
    unlink(o->path);
    zrv::agents::dropObject(o);
  }
}

} // namespace fca
