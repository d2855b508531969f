/* Readers of IPMI FRU images (power-supply EEPROMs): product-area fields and multi-records. Every
 * offset taken from the image is checked against the image before it is read. */
#include "zasm_core.h"
#include "zasm_fru.h"

uint8_t VerifyZeroCheckSum(const uint8_t *bytes, uint32_t length) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < length; i++) sum = (uint8_t)(sum + bytes[i]);
  return sum == 0;
}

void CleanUpString(char *buf, uint32_t length) {
  for (uint32_t i = 0; i < length; i++)
    if ((uint8_t)buf[i] < 32 || (uint8_t)buf[i] > 126) buf[i] = '.';
}

static uint8_t IPMIFRUGetProductInformation(uint8_t field, const uint8_t *fru, uint32_t *len,
                                            const uint8_t **data) {
  *len = 0;
  *data = 0;
  if (!VerifyZeroCheckSum(fru, 8)) return 0;
  uint32_t start = (uint32_t)fru[4] * 8;
  if (start == 0 || start + 2 > FRU_IMAGE_SIZE) return 0;
  uint32_t area = (uint32_t)fru[start + 1] * 8;
  if (area == 0 || start + area > FRU_IMAGE_SIZE) return 0;
  if (!VerifyZeroCheckSum(fru + start, area)) return 0;
  if ((fru[start] & 0x0F) != 1) return 0;
  uint32_t p = start + 3, end = start + area;
  for (uint8_t i = 0; p < end; i++) {
    uint8_t tl = fru[p];
    if (tl == 0xC1) return 0;
    uint32_t n = tl & 0x3F;
    if (p + 1 + n > end) return 0;
    /* Fields of other types (binary, BCD, 6-bit) before the wanted one are stepped over; the
     * wanted one must be text. */
    if (i == field) {
      if (tl < 0xC0) return 0;
      *len = n;
      *data = fru + p + 1;
      return 1;
    }
    p += 1 + n;
  }
  return 0;
}

static uint8_t product_string(uint8_t field, const uint8_t *fru, char *buf, uint32_t size) {
  if (!fru || !buf || !size) return 1;
  uint32_t len;
  const uint8_t *data;
  zasmw_memzero(buf, size);
  if (!IPMIFRUGetProductInformation(field, fru, &len, &data)) return 1;
  if (len > size - 1) len = size - 1;
  zasmw_memcpy(buf, data, len);
  buf[len] = 0;
  CleanUpString(buf, len);
  return 0;
}

uint8_t IPMIFRUGetModelNumberString(const uint8_t *fru, char *buf, uint32_t size) {
  return product_string(2, fru, buf, size);
}
uint8_t IPMIFRUGetSerialNumberString(const uint8_t *fru, char *buf, uint32_t size) {
  return product_string(4, fru, buf, size);
}
uint8_t IPMIFRUGetProductVersionString(const uint8_t *fru, char *buf, uint32_t size) {
  return product_string(3, fru, buf, size);
}

uint8_t IPMIFRUGetMultiRecord(uint8_t type, uint8_t occurrence, const uint8_t *fru, uint32_t len,
                              const uint8_t **data) {
  *data = 0;
  if (!fru || len <= 8 || !VerifyZeroCheckSum(fru, 8)) return 1;
  uint32_t p = (uint32_t)fru[5] * 8;
  if (p == 0) return 1;
  uint8_t seen = 0;
  while (p + 5 <= len) {
    const uint8_t *h = fru + p;
    uint32_t n = h[2];
    uint8_t last = (h[1] & 0x80) != 0;
    if (VerifyZeroCheckSum(h, 5) && p + 5 + n <= len && h[0] == type) {
      /* the data bytes and the record's data checksum (byte 3) sum to zero */
      uint8_t sum = h[3];
      for (uint32_t i = 0; i < n; i++) sum = (uint8_t)(sum + h[5 + i]);
      if (seen == occurrence && sum == 0) {
        *data = h + 5;
        return 0;
      }
      seen++;
    }
    if (last) break;
    p += 5 + n;
  }
  return 1;
}
