/* The system ROM: the interface record the core fills at load (SHAFT, patch, event and ROM-
 * utility services, SMBIOS entry), the BIOS32 directory, the SHAFT parser, and the ROM-utility
 * (KVT) requests. */
#ifndef ZASM_ROM_H
#define ZASM_ROM_H

#include "zasm_core.h"

/* ------------------------------------------------------------------ ROM interface record */
typedef struct Bios32Dir {
  uint8_t header[16];
  uint32_t page, offset, length;
  uint8_t *mapping;
  const uint8_t *entry;
} Bios32Dir;

typedef struct RomInfo {
  uint32_t system_id;
  uint8_t *shaft; uint32_t shaft_size;
  uint8_t *patch; uint32_t patch_len;
  const uint8_t *int15; uint32_t int15_len;
  uint8_t *clm_map; uint32_t clm_len;
  uint8_t *pci_map; uint32_t pci_len;
  const uint8_t *evs_entry; uint32_t evs_len;
  /* The copy and the mapping are separate memory with different release calls, zasmw_free and
     zasmw_unmap32_bit_phys. Both calls need a size, so keep the length until both are released. */
  uint8_t *evt_copy; uint8_t *evt_map; uint32_t evt_len;
  uint8_t *kvt_copy; uint8_t *kvt_map; uint32_t kvt_len;
  uint8_t *evs_map;
  uint32_t ext_table;
  uint8_t *f000_map;
  uint32_t pci_selector;
  /* 31 bytes is the size of the 32-bit SMBIOS entry point structure. */
  uint8_t smbios_entry[31];
  uint32_t sit_addr, sit_len; uint8_t sit_from_ext;
  uint32_t ddc_addr, ddc_len;
  uint8_t rom_env[5];
  uint8_t int15_clm;
  uint8_t flags;                   /* bit 3 SHAFT, bit 4 patch, bit 5 SMBIOS */
} RomInfo;

/* Masks for RomInfo.flags. Several can be set together: 0x28 means SHAFT and SMBIOS without a
   patch, so test with & and not with ==. */
#define ROM_SHAFT  0x08
#define ROM_PATCH  0x10
#define ROM_SMBIOS 0x20

/* Room for two directories, so gulTotalBIOS32SDsFound must not exceed 2 where it bounds a loop
   over this array. */
extern Bios32Dir Bios32SDArray[2];
extern uint32_t gulTotalBIOS32SDsFound;

/* ------------------------------------------------------------------ SHAFT (1 = success) */
uint8_t PatchSHAFT(uint8_t *shaft, uint32_t shaft_size, uint8_t *patch, uint32_t patch_len);
/* Reads the image as const, whereas PatchSHAFT takes it writable. A patch has to be applied before
   parsing, or the parsed features come from the unpatched bytes. */
uint8_t ParseSHAFT(HealthContext *ctx, const uint8_t *shaft, uint32_t shaft_size);
uint8_t ParseSHAFTEnv(HealthContext *ctx, const uint8_t *shaft, uint32_t shaft_size);
uint8_t ParseFeatureData(const uint8_t *data, HealthContext *ctx, uint32_t length);

/* ------------------------------------------------------------------ ROM detection */
uint8_t zasmrom_init_interfaces(ZasmInstance *inst);
uint8_t zasmrom_release_interfaces(ZasmInstance *inst);
uint8_t zasmrom_VerifyChecksum(const uint8_t *bytes, uint32_t count);
/* Both lengths are passed because ROM bytes have no terminating zero to stop a search. */
uint8_t zasmrom_FindSignature(const uint8_t **result, const char *sig, uint32_t siglen,
                              const uint8_t *buf, uint32_t buflen);

/* ------------------------------------------------------------------ ROM-utility (KVT) requests */
typedef struct KvtRequest {
  /* KvtSetRegisterValues takes the request as const and so cannot fill result or status; the
     KvtSetState and KvtGetState signatures allow it. */
  uint8_t kind, function, sub, result, status;
  uint32_t value;
} KvtRequest;

/* Each is a single bit, so they can be combined. KVT_BIT_RESMEM in zasm_recovery.h already uses
   0x0020, and 0x0100 and 0x0400 do not fit in a byte, so a variable holding them needs at least 16
   bits. */
#define KVT_BIT_TEMP_INDC 0x0001
#define KVT_BIT_LED       0x0002
#define KVT_BIT_MEMORY    0x0008
#define KVT_BIT_UID       0x0100
#define KVT_BIT_ENCLOSURE 0x0400

void KvtSetRegisterValues(RomRegs *r, const KvtRequest *q);
uint8_t KvtCallIsSupported(RomRegs *r);
uint8_t KvtSetState(KvtRequest *q, HealthContext *ctx, uint8_t action, uint32_t value);
uint8_t KvtGetState(KvtRequest *q);
uint8_t KvtGetProcessorInfo(KvtRequest *q);
uint8_t KvtIHLEDCheckState(HealthContext *ctx, uint8_t action, uint32_t value);
void OsasmInitKVTStatusBits(HealthContext *ctx);
void OsasmEnclosureCall(HealthContext *ctx, uint8_t sub);

#endif
