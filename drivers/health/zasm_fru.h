/* Field-replaceable-unit records: checksums and the IPMI FRU strings and multi-records. */
#ifndef ZASM_FRU_H
#define ZASM_FRU_H

#include "zasm_core.h"

/* ------------------------------------------------------------------ FRU readers */
uint8_t IPMIFRUGetModelNumberString(const uint8_t *fru, char *buf, uint32_t size);
uint8_t IPMIFRUGetSerialNumberString(const uint8_t *fru, char *buf, uint32_t size);
uint8_t IPMIFRUGetProductVersionString(const uint8_t *fru, char *buf, uint32_t size);
#define FRU_IMAGE_SIZE 256u

#endif
