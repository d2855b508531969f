/* Access to Emulex adapters through the lpfcdfc diagnostic driver: start-up, the command record,
 * node lists, FCP and SCSI commands to remote ports, attribute and statistics queries, common
 * transport, and event registration with one watcher process per registration. */
#ifndef ZRV_PLUGINS_EMULEX_DFC_ACCESS_H
#define ZRV_PLUGINS_EMULEX_DFC_ACCESS_H

#include "lpfcdfc_ioctl.h"

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DFC_MAX_REGISTRATIONS 8

typedef struct dfc_registration {
  uint32_t type_mask;
  uint32_t event_id;
  pid_t watcher;
  uint32_t size;
  void *callback;
  void *context;
  void *buffer;
} dfc_registration;

extern int fcfd[LPFCDFC_BOARDS];
extern BRDINFO brdInfo[32];
extern int dfc_brdCnt;
extern int dfc_state[LPFCDFC_BOARDS];
extern int dfc_refresh_timer[LPFCDFC_BOARDS];
extern uint8_t dfc_rststatistics[LPFCDFC_BOARDS][HBA_PORTSTATISTICS_SIZE];
extern dfc_registration dfc_RegEvent[LPFCDFC_BOARDS][DFC_MAX_REGISTRATIONS];
extern int dfc_RegEventCnt[LPFCDFC_BOARDS];
extern int dfc_dbg_printf;
extern int EventMissedCount;

int InitDiagEnv(BRDINFO *info);
int FreeDiagEnv(void);
int runcmd(dfc_cmd *cmd);
int GetNodeInfo(int board, NODEINFO *table);
int SendScsiCmd(int board, const uint8_t *wwn, void *fcp, uint32_t fcpLength, void *data,
                uint32_t *dataLength, void *response, uint32_t *responseLength);
int SendFcpCmd(int board, const uint8_t *wwn, void *fcp, uint32_t fcpLength, void *data,
               uint32_t *dataLength, void *response, uint32_t *responseLength);
int SetBrdEnv(int board, int environment);
int GetCTInfo(int board, uint32_t type, void *request, uint32_t requestLength, void *response,
              uint32_t responseLength);
int SendMgmtCommand(int board, uint32_t type, void *request, uint32_t requestLength,
                    void *response, uint32_t *responseLength, uint16_t flag);
int SendMgmtResponse(int board, uint32_t a, uint32_t b, uint16_t flag);

/* Event registration. Callbacks: type 1 (board, buffer); type 2 (board, buffer, count);
 * type 4 (board, event id, buffer, count, tag, context). */
pid_t RegisterForEvent(int board, uint32_t typeMask, uint32_t eventId, uint32_t size,
                       void *callback, void *context);
void removeRegEvent(int board, int index, int count, int compact);
uint32_t unRegOnId(int board, pid_t watcher);
int unRegOnMask(int board, uint32_t mask);
int unRegisterForEvent(int board, pid_t watcher);
pid_t RegisterForCTEvents(int board, uint32_t eventId, void *callback, void *context,
                          uint32_t *answer);
int unRegisterForCTEvent(int board, pid_t *id);

/* Board commands. The raw accesses answer runcmd's result (0, 9 no board, 22 failed); IssueMbox
 * -1 when the mailbox status comes back non-zero; GetCfgParam the number of parameters (0 on
 * failure); SetDiagEnv the driver's answer (0 on failure); the others 0 or 1. */
int ReadPciCfg(int board, void *buffer, uint32_t offset, uint32_t count);
int WritePciCfg(int board, void *buffer, uint32_t offset, uint32_t count);
int ReadMem(int board, void *buffer, uint32_t offset, uint32_t count);
int WriteMem(int board, void *buffer, uint32_t offset, uint32_t count);
int ReadCtlReg(int board, uint32_t *buffer, uint32_t offset);
int WriteCtlReg(int board, uint32_t *value, uint32_t offset);
int IssueMbox(int board, MAILBOX *mailbox, uint32_t size, uint32_t answerSize);
int GetLinkInfo(int board, LINKINFO *buffer);
int GetIOinfo(int board, IOINFO *buffer);
int GetCfgParam(int board, CFGPARAM *table); /* DFC_CFG_PARAMS entries */
int SetCfgParam(int board, uint32_t index, uint32_t value);
int ReadFcodeFlash(int board, uint8_t *buffer, uint32_t address, uint32_t count);
int WriteFcodeFlash(int board, uint8_t *buffer, uint32_t address, uint32_t count);
int SendElsCmd(int board, uint32_t a, uint32_t b);
int SetDiagEnv(int environment);

/* Attributes, statistics, common transport and SCSI queries. Mappings and bindings start with
 * their 32-bit entry count (HBA_FCPSCSIENTRY / HBA_FCPBINDINGENTRY follow); 7 means the list holds
 * more entries than that. */
int GetAdapterAttributes(int board, void *buffer); /* HBA_ADAPTERATTRIBUTES_SIZE bytes */
int GetPortAttributesByIndex(int board, int port, int index, void *buffer);
int SendRNID(int board, const uint8_t *wwn, uint32_t format, void *buffer, uint32_t *length);
int SetRNIDMgmtInfo(int board, HBA_MGMTINFO *info);
int GetRNIDMgmtInfo(int board, HBA_MGMTINFO *buffer);
int GetFcpTargetMapping(int board, void *mapping);
int GetFcpPersistentBinding(int board, void *binding);
int GetEventBuffer(int board, HBA_EVENTINFO *buffer, uint32_t *count);
int RefreshInformation(int board);
int GetAdapterPortAttributes(int board, int port, void *buffer);
int GetPortStatistics(int board, int port, void *buffer);
int ResetStatistics(int board);
int GetDiscoveredPortAttributes(int board, int port, int index, void *buffer);
int GetPortAttributesByWWN(int board, const uint8_t *wwn, void *buffer);
int SendCTPassThru(int board, void *request, void *response, uint32_t responseLength,
                   uint32_t *length);
int SendScsiRead(int board, const uint8_t *wwn, uint32_t lunHigh, uint32_t lunLow, uint32_t block,
                 void *buffer, uint32_t *length, void *response, uint32_t *responseLength);
int SendScsiWrite(int board, const uint8_t *wwn, uint32_t lunHigh, uint32_t lunLow,
                  uint32_t block, void *buffer, uint32_t *length, void *response,
                  uint32_t *responseLength);
int SendReportLUNs(int board, const uint8_t *wwn, void *buffer, uint32_t *length, void *response,
                   uint32_t *responseLength);
int SendReadCapacity(int board, const uint8_t *wwn, uint32_t lunHigh, uint32_t lunLow,
                     void *buffer, uint32_t *length, void *response, uint32_t *responseLength);
int SendScsiInquiry(int board, const uint8_t *wwn, uint32_t lunHigh, uint32_t lunLow,
                    uint32_t evpd, uint32_t page, void *buffer, uint32_t *length, void *response,
                    uint32_t *responseLength);

#ifdef __cplusplus
}
#endif

#endif
