/* Internal interface of the memory hot-plug core: the memory information block, the register map
 * of the controller, and the operations the core's units share. Freestanding C11. */
#ifndef ZMHP_CORE_H
#define ZMHP_CORE_H

#include "zmhp.h"
#include "byte_order.h"
#include "zmhp_glue.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define _Static_assert static_assert
extern "C" {
#endif

#define NO_CART 0xDEADBEEFu
#define NUM_CARTS 5
#define NUM_DIMMS 8

/* Internal results. */
enum { MHP_OK = 0, MHP_FAIL = 1, MHP_BADARG = 3, MHP_NOEVENT = 4, MHP_NOMEM = 5, MHP_BADSTATE = 6,
       MHP_NOTALLOWED = 7 };

/* gMhpInfo.flags */
#define MHP_FLAG_ALARM_MUTED 0x1u
#define MHP_FLAG_DELAY_ADD 0x2u
#define MHP_FLAG_SMBIOS_DIRTY 0x4u
#define MHP_FLAG_USER_VERIFY 0x8u

typedef struct {
  uint32_t count;
  uint32_t start;
} MhpCounter;

typedef struct {
  uint8_t spd[256];
  uint32_t status;
  MhpCounter sbe;
  MhpCounter mbe;
} MhpDimmInfo;

typedef struct {
  MhpDimmInfo dimm[NUM_DIMMS];
  uint32_t dimmCount;
  uint32_t spdState;
  uint32_t state;
  uint32_t softNrCount;
  uint32_t nrFlags;
  uint32_t failMask;
  uint32_t degradeMask;
  uint32_t verifyMask;
  uint32_t savedErrEnable;
  MhpCounter linkErr[9];
} MhpCartInfo;

typedef struct {
  uint16_t start;
  uint16_t size;
} MhpRange;

typedef struct {
  uint32_t rangeCount;
  MhpRange range[6];
  uint32_t partner;
  uint16_t oldSize;
  uint32_t newCount;
  uint32_t upgradeCount;
} MhpBankInfo;

typedef struct {
  uint32_t systemType;
  uint32_t flags;
  MhpCartInfo cart[NUM_CARTS];
  MhpBankInfo bank[NUM_DIMMS];
  int32_t curCart;
  uint32_t memState;
  uint32_t sdramFreq;
  uint32_t buzzerMask;
  /* alphaRegs through topOfMemory travel to the firmware as one 2,308-byte image. */
  uint8_t alphaRegs[256];
  uint8_t alphaSpd[NUM_DIMMS][256];
  uint16_t alphaTop;
  uint16_t topOfMemory;
  uint32_t logLevel;
  uint16_t pendingTop;
  uint8_t *smbiosTable;
  uint16_t smbiosLength;
  uint16_t smbiosCount;
  int32_t smbiosCart;
  int32_t smbiosDimm;
  uint16_t holeStart;
  uint16_t holeSize;
} MhpInfo;

#define MHP_ALPHA_BLOCK_SIZE 2308
_Static_assert(offsetof(MhpInfo, topOfMemory) + 2 - offsetof(MhpInfo, alphaRegs) == MHP_ALPHA_BLOCK_SIZE,
               "alpha block is contiguous");

typedef struct {
  uint32_t code;
  uint32_t flags;
  uint32_t cart;
  uint32_t dimm;
  uint32_t syndrome;
  uint32_t address;
  uint32_t alert;
} MhpEvent;
_Static_assert(sizeof(MhpEvent) == 28, "event record is 28 bytes");

/* Alert codes an event carries to the alert handlers (other values come from their producers: a
 * module's status, a link's number). */
#define MHP_ALERT_SPD_READ_FAILED 520u
#define MHP_ALERT_NOT_REDUNDANT 1281u /* a user action while the memory is not redundant */
#define MHP_ALERT_CLEARED 1282u       /* that condition is cleared */

/* Event codes. */
enum {
  EV_PIRNLCK = 0, EV_PIRNULK = 1, EV_IRSIN = 2, EV_IRSRM = 3, EV_PF = 4, EV_CF = 5, EV_CFS = 6,
  EV_PU = 7, EV_PD = 8, EV_IICRD = 9, EV_DONE = 10, EV_SOFTRD = 11, EV_SOFTNR = 12, EV_DIMMER = 13,
  EV_RSYNC = 14, EV_VD = 15, EV_RD = 16, EV_ADD = 17, EV_ID = 18, EV_UA = 19, EV_DIS = 20,
  EV_ENB = 21, EV_FATAL = 22, EV_CMEM = 23, EV_HANDLED = 24, EV_TIMER = 25, EV_TUNE = 26,
  EV_I2C = 27, EV_INJECT = 28, EV_NONE = 29
};

/* Cartridge states. */
enum {
  CS_LRV = 0, CS_LNR, CS_UNR, CS_NMI, CS_UPD, CS_LPD, CS_LPDF, CS_UOFF, CS_LOFF, CS_UPU, CS_LPU,
  CS_LPUF, CS_UPUF, CS_LRD, CS_URD, CS_LRS, CS_URS, CS_LRSF, CS_URSF, CS_LRSPF, CS_URSPF, CS_GONE,
  CS_UAR, CS_LRB, CS_LCF, CS_PFD, CS_COUNT
};

/* Memory states. */
enum { MS_C5 = 0, MS_C4, MS_IN, MS_VN, MS_RB, MS_VR, MS_FATAL, MS_CMEM, MS_COUNT };

/* State-transition tables: an action index and a next state per (state, event). */
typedef struct {
  uint8_t action; /* 0 = none (event ignored) */
  uint8_t next;
} MhpTransition;

#define CART_EVENTS 16
#define MEM_EVENTS 9
extern const MhpTransition cartStateTable[CS_COUNT * CART_EVENTS];
extern const MhpTransition memStateTable[MS_COUNT * MEM_EVENTS];

/* ---- Function-0 registers ---- */
#define F0_SYSTEM_TYPE 46
#define F0_PROGRESS 122
#define F0_TOP_OF_MEMORY 124
#define F0_INIT_START 126
#define F0_INT_CONTROL 134
#define F0_MEM_CONFIG 140
#define F0_COMMAND 144
#define F0_CMD_STATUS 146
#define F0_CART_LED(c) (148 + 2 * (c))
#define F0_REG158 158
#define F0_SYS_CONTROL 160
#define F0_CHANGE_STATUS(c) (164 + 2 * (c))
#define F0_REG180 180
#define F0_REG184 184
#define F0_CART_STATUS(c) (188 + 2 * (c))
#define F0_DIMM_LED(c) (200 + (c))
#define F0_POWER_OFF 208
#define F0_POWER_OFF_DONE 209
#define F0_POWER_ON 210
#define F0_POWER_ON_DONE 211
#define F0_CART_MODE(c) (212 + (c))
#define F0_REG228 228
#define F0_REBUILD_RATE 229
#define F0_POLL_INTERVAL 234
#define F0_TIMER_COUNT 236
#define F0_TIMER_STATUS 237
#define F0_TIMER_CONTROL 238
#define F0_REG239 239
#define F0_SCRATCH_A 240
#define F0_SCRATCH_B 244
#define F0_INT_SOURCE 248
#define F0_SW_EVENT 251
#define F0_SW_CODE 252
#define F0_MEM_CONTROL 320
#define F0_LINK_STATE(c) (352 + (c))
#define F0_VERIFY_MODE(c) (354 + 4 * (c))
#define F0_ERROR 384
#define F0_SCRATCH_C 508

/* Command register bits. */
#define CMD_REBUILD 0x01u
#define CMD_INIT 0x02u
#define CMD_VERIFY 0x04u
#define CMD_ABORT 0x08u
#define CMD_RESYNC 0x10u
#define CMD_LINKTEST 0x20u

/* Function-0 riser registers (offset in the riser block). */
#define RISER(c) (512 + 256 * (c))
#define R0_RBA_START0(h) (64 + 4 * (h))
#define R0_RBA_END0(h) (66 + 4 * (h))
#define R0_RBA_START1(h) (96 + 4 * (h))
#define R0_RBA_END1(h) (98 + 4 * (h))
#define R0_MAP0(h) (128 + 4 * (h))
#define R0_MAP1(h) (160 + 4 * (h))
#define R0_DRIVE1 192
#define R0_DRIVE2 196
#define R0_CONTROL 200
#define R0_TOP 202
#define R0_TIMING1 204
#define R0_TIMING2 208
#define R0_BURST 212
#define R0_LINK_ATTR 214
#define R0_MEM_ATTR 216
#define R0_IDENTITY 221
#define R0_LIMIT 222
#define R0_REFRESH 224
#define R0_BROADCAST 248
#define R0_SCRATCH 252

/* ---- Function-1 registers ---- */
#define F1_DP_STATUS 64
#define F1_DP_MASK 68
#define F1_NEWMEM_ENABLE 72
#define F1_NMI_ROUTING 76
#define F1_XOR_ADDRESS 104
#define F1_INT_SOURCE 248
#define F1_SCRATCH 252
#define F1_SBUE_LOC_FIRST 384
#define F1_MBUE_LOC_FIRST 392
#define F1_CE_STATUS 400
#define F1_UE_DETAIL 401
#define F1_LINK_STATUS 402
#define F1_LINK_MODE 404
#define F1_LINK_MASK 406
#define F1_REG408 408
#define F1_REG410 410
#define F1_REG412 412
#define F1_NEWMEM_INTMASK 413
#define F1_NMI_MASK 414
#define F1_SBUE_LOC_LATEST 432
#define F1_MBUE_LOC_LATEST 440
#define F1_XORCE_MASK1 448
#define F1_XORCE_MASK2 449
#define F1_XORUE_MASK1 450
#define F1_XORUE_MASK2 451
#define F1_LINKERR_MASK(k) (456 + (k))
#define F1_LINKTRAIN_MASK 459
#define F1_LINK_BUS 480
#define F1_CART_LINKERR(c) (499 + (c))

/* Function-1 riser registers. */
#define R1_INT_STATUS 64
#define R1_INT_MASK 66
#define R1_NMI_MASK 68
#define R1_REG70 70
#define R1_ERR_DISABLE 72
#define R1_LINK_CONTROL 78
#define R1_SBE_ADDRESS 80
#define R1_SBE_SYNDROME 84
#define R1_READ_CTL1 86
#define R1_READ_CTL2 87
#define R1_MBE_ADDRESS 88
#define R1_MBE_SYNDROME 92
#define R1_I2C_INT 216
#define R1_SPD_ENABLE 217
#define R1_REG218 218
#define R1_REG220 220
#define R1_I2C_COMMAND 224
#define R1_I2C_CONTROL 228
#define R1_I2C_KIND 231
#define R1_I2C_TIMING 232
#define R1_I2C_STATUS 236
#define R1_I2C_BUSY 237
#define R1_I2C_DATA0 240
#define R1_I2C_DATA1 244
#define R1_SCRATCH 252

/* Register windows handed over by the glue. */
extern volatile uint8_t *pmhp_f0;
extern volatile uint8_t *pmhp_f1;
extern volatile uint8_t *pmhp_f2;

#define F0R8(o) zmhpReadReg8(pmhp_f0 + (o))
#define F0R16(o) zmhpReadReg16(pmhp_f0 + (o))
#define F0R32(o) zmhpReadReg32(pmhp_f0 + (o))
#define F0W8(o, v) zmhpWriteReg8(pmhp_f0 + (o), (uint8_t)(v))
#define F0W16(o, v) zmhpWriteReg16(pmhp_f0 + (o), (uint16_t)(v))
#define F0W32(o, v) zmhpWriteReg32(pmhp_f0 + (o), (uint32_t)(v))
#define F1R8(o) zmhpReadReg8(pmhp_f1 + (o))
#define F1R16(o) zmhpReadReg16(pmhp_f1 + (o))
#define F1R32(o) zmhpReadReg32(pmhp_f1 + (o))
#define F1W8(o, v) zmhpWriteReg8(pmhp_f1 + (o), (uint8_t)(v))
#define F1W16(o, v) zmhpWriteReg16(pmhp_f1 + (o), (uint16_t)(v))
#define F1W32(o, v) zmhpWriteReg32(pmhp_f1 + (o), (uint32_t)(v))

/* ---- Shared state ---- */
extern MhpInfo gMhpInfo;
extern uint32_t zmhp_rebuild_rate;
extern int f0_irq, f1_irq, f2_irq;
typedef struct {
  uint32_t count;
  uint32_t window;
} MhpThreshold;
extern MhpThreshold thresholdTable[11];
extern uint8_t SupportedDimmTable[24][16];
extern uint32_t previousCAState[NUM_CARTS];

/* ---- Byte and string routines (no library) ---- */
void unixMemCpy(void *dst, const void *src, uint32_t n);
void unixMemSet(void *buf, int value, uint32_t n);
void unixMemZero(void *buf, uint32_t n);
char *unixStrCpy(char *dst, const char *src);
uint32_t unixStrLen(const char *s);
char *unixStrCat(char *dst, const char *src);
int unixStrnCmp(const char *a, const char *b, uint32_t n);

/* ---- Information block (zmhp_info_block.c) ---- */
uint32_t MhpGetChannelNumber(uint32_t d);
uint32_t MhpGetCSFromDimmNumber(uint32_t d);
uint32_t MhpGetInterleaveDimmNumber(uint32_t d);
uint32_t MhpGetNextBankPair(uint32_t b);
uint32_t MhpGetDimmNumberFromCS(uint32_t cs);
uint32_t GetCartCurrentState(uint32_t c);
void SetCartCurrentState(uint32_t c, uint32_t s);
uint32_t GetMemCurrentState(void);
void SetMemCurrentState(uint32_t s);
int dimm_slot_is_populated(uint8_t c, uint8_t d);
int dimm_is_good(uint8_t c, uint8_t d);
int MhpCartPoweredOffOrEmpty(uint32_t c); /* states 7, 8, 19, 20, 21, 25 */
int MhpDimmStatusIsFault(uint32_t s);     /* 5, 6, 7, 8, 10 */

/* ---- Registers (zmhp_regs.c) ---- */
uint32_t MrmBroadcast(int on);
uint32_t MhpLED(uint32_t code, uint32_t kind, uint32_t c, uint32_t d);
uint32_t MhpGetLED(uint32_t kind, uint32_t c, uint32_t d);
void MhpBuzzer(uint32_t on, uint32_t c);
void HardwareControlBuzzer(int on);
int MhpPowerCart(uint32_t mode, uint32_t c);
int MhpGenSWInt(uint32_t code, uint32_t value, int force);
int SendI2cCommand(uint32_t c, uint32_t type, uint32_t commandWord, uint8_t *data, uint32_t length,
                   int wait, uint32_t *statusOut);
int I2cGetData(uint32_t c, uint32_t status, uint8_t *buffer, uint32_t length);
void I2cPutData(uint32_t c, const uint8_t *data, uint32_t length);
int RegisterStructToAddress(const ZmhpRegisterHeader *request, volatile uint8_t **out);
int MhpReadRegister(const ZmhpRegisterHeader *request, volatile uint8_t *address, uint8_t *buffer);
int MhpWriteRegister(const ZmhpRegisterHeader *request, volatile uint8_t *address,
                     const uint8_t *buffer);

/* ---- Cartridge machine (zmhp_cart.c) ---- */
uint32_t ProcessCartridgeEvent(MhpEvent *event);
uint32_t DiscoverCartState(uint32_t c);
void SendSoftNr(uint32_t c, uint32_t reason);
void NmiAction(MhpEvent *event);
void QueueCartEvent(uint32_t code, uint32_t c);

/* ---- Memory machine (zmhp_mem.c) ---- */
uint32_t ProcessMemEvent(MhpEvent *event);
void DiscoverMemoryState(void);
uint32_t MhpRebuild(uint32_t mode, int32_t c);
uint32_t MhpVerify(uint32_t mode);
void MhpVerifyMode(int on, uint32_t c);
int MhpAbortVerify(void);
void AbortCmdX(uint32_t c, uint32_t mask, int wait);
void VerifyNewMemIntGen(int on);
void SetNmiGen(int on);
int DoHotAdd(void);
void SaveAlphaConfig(uint32_t mode);
void zmhpChangeTopOfMemory(uint32_t top);

/* ---- SPD (zmhp_spd.c) ---- */
int GetDimmTableIndex(const uint8_t *spd);
int IsDimmSupported(const uint8_t *spd);
uint32_t GetDimmFrequency(const uint8_t *spd);
uint32_t GetBestCASLatency(const uint8_t *spd);
uint32_t MhpGetDimmRowDensity(uint32_t b);
uint16_t MhpGetDimmSize(const uint8_t *spd);
uint32_t MhpGetDimmTechnology(uint32_t rowBits, uint32_t colBits, uint32_t width, uint32_t banks);
int Are2DimmsSimilar(const uint8_t *a, const uint8_t *b);
int SpdZrvDimmPNToAscii(const uint8_t *code, char *text);
int ReadSPD(uint32_t c, uint32_t i2cStatus, MhpCartInfo *cart);
void PollReadSPDAllCartridges(void);
uint32_t SupportedDimmRows(void);

/* ---- SDRAM timing (zmhp_timing.c) ---- */
uint32_t GetSystemSDRAMFrequency(void);
uint32_t NsToClocks(uint32_t ns, uint32_t mhz);
uint32_t CalcMemCtlrAttrib(uint32_t channels);
/* The timing word's fields from the DIMMs of the inclusion masks (bit j of entry c = socket j of
 * cartridge c), each already in its place in the word. */
uint32_t CalcCAS(const uint8_t masks[NUM_CARTS]);
uint32_t CalctRCD(const uint8_t masks[NUM_CARTS]);
uint32_t CalctRAS(const uint8_t masks[NUM_CARTS]);
uint32_t CalctRRD(const uint8_t masks[NUM_CARTS]);
uint32_t CalcREFR(const uint8_t masks[NUM_CARTS]);
uint32_t CalctRP(const uint8_t masks[NUM_CARTS]);

/* ---- Configuration rules (zmhp_config.c) ---- */
int CheckDimmConfiguration(uint32_t c, int atInit);
void SetDimmLED(uint32_t c);

/* ---- Riser programming (zmhp_riser.c) ---- */
void MhpProgramMrm(uint32_t c);
void MhpPipelinedMode(int on);
uint32_t addr2Dimm(uint32_t c, uint32_t address);
int MhpGetDimmNumber(ZmhpAddressToDimm *request);
uint32_t DetermineChipTechnology(const uint8_t *spd);

/* ---- Events (zmhp_event.c) ---- */
void InitializeEventQueue(void);
int InsertEventQueue(const MhpEvent *event);
int RemoveEventQueue(MhpEvent *out);
void ProcessEvents(void);
void SetupThresholdTable(void);
int ThresholdDimmError(uint32_t index, uint32_t c, uint32_t syndrome, uint32_t *dimm);
int ThresholdMnetError(uint32_t index, uint32_t c);

/* ---- Alerts (zmhp_alert.c) ---- */
void DoAlert(int level, MhpEvent *event);
void MinorAlert(MhpEvent *event);
void MajorAlert(MhpEvent *event);
void CleanUpLogList(void);

/* ---- Hand-over and initialisation (zmhp_init.c) ---- */
int InitFunc0And1(volatile uint8_t *f0, volatile uint8_t *f1, int warm);
void ReturnResources(void);
void RequestTransitionToSMI(void);
int GetParameters(uint32_t type, uint32_t *out);
int SaveParameters(uint32_t type, uint32_t value);

/* ---- SMBIOS (zmhp_smbios.c) ---- */
void FindSMBIOSTableInfo(void);
void UpdateSMBIOSTableMemRecs(int32_t cart1, int32_t dimm1);
/* Among the SMBIOS structures of `type`, the n-th (n >= 1), or the first with the handle. */
uint8_t *GetSMBIOSRecord(uint32_t type, uint32_t n, uint32_t handle);
void MhpRequestSmbiosUpdate(int32_t cart1, int32_t dimm1);

/* ---- Information records (zmhp_info.c) ---- */
/* Formats the record a request names and answers it as dt_reply.h says: 0, or MHP_BADARG for a
 * missing argument, a header of at most one byte or an unknown type, MHP_NOMEM without scratch
 * room. (The health core's data-table DtAcquireBuffer shares the name and answers other items:
 * each core is a module of its own and neither sees the other's.) */
int DtAcquireBuffer(MhpInfo *info, uint8_t *request, uint32_t headerLength, uint8_t *answer,
                    uint32_t answerSize);

/* Handlers no ioctl command reaches: a simulated removal and re-insertion of a powered-off
 * cartridge, and a raw SPD transfer. Cartridges and DIMMs are 0-based here. */
typedef struct {
  uint32_t type; /* 0 write, 1 read */
  uint32_t cart;
  uint32_t dimm;
  uint32_t offset;
  uint32_t length; /* at most 8 */
  uint32_t result;
  uint8_t data[8];
} MhpI2cRequest;
int IoctlCartInOut(uint32_t c);
int IoctlReadWriteI2C(MhpI2cRequest *request);

/* ---- Shared with the ioctl entry and the tests ---- */
int MhpSetDeviceAlarm(uint32_t flags);
uint32_t *MhpSbeThresholdCount(void);
uint32_t MhpPollingMode(void);
uint32_t CheckMnetBusCE(MhpEvent *ev);

#ifdef __cplusplus
}
#endif

#endif
