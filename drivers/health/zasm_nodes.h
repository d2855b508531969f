/* Node commands: the ioctl handlers of the ASR, ECC, CSM, machine-check and ROM nodes, and the
 * copies from and to the caller's memory. */
#ifndef ZASM_NODES_H
#define ZASM_NODES_H

#include "zasm_core.h"

/* ------------------------------------------------------------------ node commands */
uint8_t zasmc_asr_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst);
uint8_t zasmc_ecc_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst);
uint8_t zasmc_csm_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst);
uint8_t zasmc_mca_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst);
uint8_t zasmc_zrom_ioctl(uint32_t cmd, uint64_t arg, ZasmInstance *inst);
uint8_t zasmc_ecc_threshold(ZasmInstance *inst, uint64_t arg, uint8_t write);
uint8_t zasmc_copy_in(uint64_t user, void *kernel, uint32_t n, uint8_t from_kernel);
uint8_t zasmc_copy_out(uint64_t user, const void *kernel, uint32_t n, uint8_t from_kernel);

#endif
