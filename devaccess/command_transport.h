// Command transport: every controller command ends in a BMIC request or a SCSI request to the
// information manager, retried while the device asks for it, with its answer mapped to an
// IFACERESULT and the last-error word.
#ifndef ZRV_DEVACCESS_COMMAND_TRANSPORT_H
#define ZRV_DEVACCESS_COMMAND_TRANSPORT_H

#include "infomgr.h"
#include "lcalltbl.h"

// Class of the last mapped failure (read by GetErrorResultCode). Nothing guards it: callers
// serialise their use of the library.
extern COMMANDRESULT crLastError;

// Retry limits. The pause between attempts is DELAY_SEC_BETWEEN_RETRIES seconds unless the
// environment variable YSKA_RETRY_DELAY_MS_ENV gives it in milliseconds.
constexpr unsigned MAX_BMIC_RETRY_TIMES = 60;
constexpr unsigned MAX_SCSI_RETRY_TIMES = 60;
constexpr unsigned DELAY_SEC_BETWEEN_RETRIES = 2;

// Host-SCSI flags of a request.
constexpr uint32_t kHostScsiFlagsData = 2; // READ/WRITE(10), READ/WRITE BUFFER, TEST UNIT READY
constexpr uint32_t kHostScsiFlagsNone = 0; // INQUIRY and vendor commands

IFACERESULT Iface_BmicCommand(unsigned short h, unsigned char code, unsigned long blockWord,
                              unsigned char unit, void *buffer, unsigned long length,
                              unsigned long direction, unsigned short blockCount);

IFACERESULT SendScsiCommandToDevice(IM_HANDLE object, InterfaceType type, void *cdb,
                                    unsigned char cdbLength, void *buffer, unsigned long length,
                                    unsigned long hostScsiFlags, unsigned long direction,
                                    SCSIRETURNINFO *info);
IFACERESULT Iface_SendSCSICommandToController(IM_HANDLE object, InterfaceType type, void *cdb,
                                              unsigned char cdbLength, void *buffer,
                                              unsigned long length, unsigned long hostScsiFlags,
                                              unsigned long direction, SCSIRETURNINFO *info);
IFACERESULT Iface_SendSCSICommandToPhysicalDevice(IM_HANDLE controllerObject, InterfaceType type,
                                                  unsigned char bus, unsigned char target,
                                                  void *cdb, unsigned char cdbLength,
                                                  void *buffer, unsigned long length,
                                                  unsigned long hostScsiFlags,
                                                  unsigned long direction, SCSIRETURNINFO *info);
IFACERESULT Iface_SendSCSICommandToLogicalDrive(IM_HANDLE controllerObject, InterfaceType type,
                                                unsigned char drive, void *cdb,
                                                unsigned char cdbLength, void *buffer,
                                                unsigned long length, unsigned long hostScsiFlags,
                                                unsigned long direction, SCSIRETURNINFO *info);

// INQUIRY for 40 bytes to an object; the answer goes to `answer` (40 bytes).
extern "C" YSKA_API IFACERESULT SCSIInquiryData(IM_HANDLE object, unsigned short type,
                                                void *answer);

// The drive number itself behind a fibre-channel host, else the number in the top byte.
unsigned long blockNumberFromDriveNumber(unsigned short h, unsigned char drive);

unsigned long ChangeDWordOrder(unsigned long value);
unsigned short ChangeWordOrder(unsigned short value);
// Stores value into the n bytes at p, most significant byte first.
void ConvertValueToLittleEndian(unsigned char *p, int n, int value);

// Result of parsing a device answer: status, whether the failure is of the hard class, retry.
struct ScsiParse {
  IFACERESULT result;
  bool classFlag;
  bool retry;
};
ScsiParse ParseScsiStatus(unsigned char deviceStatus, const unsigned char *sense);
// Maps an information-manager status other than 0 and 2; writes crLastError where it says so.
IFACERESULT mapInfoManagerStatusToIfaceResult(IM_STATUS status);
// Device status of one special-inquiry section; true when the section is good.
bool PassThroughSpecialInquirySCSISenseToDeviceStatus(unsigned char command,
                                                      unsigned char scsiStatus,
                                                      unsigned char senseKey,
                                                      ESCSIDEVICESTATUS &status);

#endif
