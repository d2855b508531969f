/* Byte and string routines of the core (it links no library), the memory information block and
 * its numbering helpers. */
#include "zmhp_core.h"

/* Byte and string loops stand in for the C library, while the helpers below convert DIMM,
   chip-select and bank numbers arithmetically. State and status queries read this one shared
   block, and no function here takes a lock around it. */
MhpInfo gMhpInfo;

/* Copies upwards, so an overlapping destination must not lie above the source. */
void unixMemCpy(void *dst, const void *src, uint32_t n) {
  uint8_t *d = (uint8_t *)dst;
  const uint8_t *s = (const uint8_t *)src;
  while (n--) *d++ = *s++;
}

void unixMemSet(void *buf, int value, uint32_t n) {
  /* Volatile keeps every store and stops the compiler turning the loop into a memset call. */
  volatile uint8_t *b = (volatile uint8_t *)buf;
  while (n--) *b++ = (uint8_t)value;
}

void unixMemZero(void *buf, uint32_t n) { unixMemSet(buf, 0, n); }

char *unixStrCpy(char *dst, const char *src) {
  char *d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

uint32_t unixStrLen(const char *s) {
  uint32_t n = 0;
  while (s[n]) n++;
  return n;
}

char *unixStrCat(char *dst, const char *src) {
  unixStrCpy(dst + unixStrLen(dst), src);
  return dst;
}

int unixStrnCmp(const char *a, const char *b, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    /* Compared unsigned, so 0x80 sorts after 0x7F. */
    uint8_t x = (uint8_t)a[i], y = (uint8_t)b[i];
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;
  }
  return 0;
}

/* ---- Numbering helpers ---- */

uint32_t MhpGetChannelNumber(uint32_t d) { return (d & 1) ? 0 : 1; }
uint32_t MhpGetCSFromDimmNumber(uint32_t d) { return (d & 1) ? d - 1 : d; }
uint32_t MhpGetInterleaveDimmNumber(uint32_t d) { return (d & 1) ? d - 1 : d + 1; }
uint32_t MhpGetNextBankPair(uint32_t b) { return (b & 1) ? b + 1 : b + 2; }

/* Bits 1-2 choose the pair and bit 3 its even DIMM: 2 gives DIMM 3, 10 gives DIMM 2. */
uint32_t MhpGetDimmNumberFromCS(uint32_t cs) {
  uint32_t d;
  switch (cs & 7) {
  case 0: case 1: d = 1; break;
  case 2: case 3: d = 3; break;
  case 4: case 5: d = 5; break;
  case 6: case 7: d = 7; break;
  default: return NO_CART;
  }
  return (cs & 8) ? d - 1 : d;
}

/* The index is not range-checked; callers must keep it below NUM_CARTS. */
uint32_t GetCartCurrentState(uint32_t c) { return gMhpInfo.cart[c].state; }
void SetCartCurrentState(uint32_t c, uint32_t s) { gMhpInfo.cart[c].state = s; }
uint32_t GetMemCurrentState(void) { return gMhpInfo.memState; }
void SetMemCurrentState(uint32_t s) { gMhpInfo.memState = s; }

int dimm_slot_is_populated(uint8_t c, uint8_t d) {
  return c < NUM_CARTS && d < NUM_DIMMS && gMhpInfo.cart[c].dimm[d].status != 0;
}

/* Statuses 6, 7, 8 and 10 pass here and also count as faults in MhpDimmStatusIsFault, so neither
   test is the other's negation. */
int dimm_is_good(uint8_t c, uint8_t d) {
  if (c >= NUM_CARTS || d >= NUM_DIMMS) return 0;
  switch (gMhpInfo.cart[c].dimm[d].status) {
  case 1: case 2: case 3: case 4: case 6: case 7: case 8: case 10: return 1;
  default: return 0;
  }
}

int MhpCartPoweredOffOrEmpty(uint32_t c) {
  switch (gMhpInfo.cart[c].state) {
  case CS_UOFF: case CS_LOFF: case CS_LRSPF: case CS_URSPF: case CS_GONE: case CS_PFD: return 1;
  default: return 0;
  }
}

int MhpDimmStatusIsFault(uint32_t s) { return (s >= 5 && s <= 8) || s == 10; }
