/* The reply of a management-information request, as both driver cores (the health core's data
 * table and the memory hot-plug core's records) give it: the item's full length as a
 * little-endian word, then as many of its bytes as the request asks for (the word at offset 2),
 * the item has and the reply's room holds after the length word.
 *
 * Freestanding: the copy is the caller's own (each core copies through its glue), so this header
 * needs nothing but <stdint.h>. */
#ifndef ZRV_DT_REPLY_H
#define ZRV_DT_REPLY_H

#include <stdint.h>

/* Offset of the wanted length in a request. */
#define DT_REQUEST_WANTED 2u

typedef void (*DtCopyFn)(void *dst, const void *src, uint32_t n);

/* Writes `length` at reply[0..1] and copies min(wanted, length, room - 2) bytes of `source`
 * after it; room is at least 2. Returns the number of bytes copied. */
static inline uint32_t DtCopyInfo(const uint8_t *request, uint8_t *reply, uint32_t room,
                                  uint32_t length, const uint8_t *source, DtCopyFn copy) {
  uint32_t n = (uint32_t)request[DT_REQUEST_WANTED] | ((uint32_t)request[DT_REQUEST_WANTED + 1] << 8);
  if (n > length) n = length;
  if (n > room - 2) n = room - 2;
  reply[0] = (uint8_t)length;
  reply[1] = (uint8_t)(length >> 8);
  if (n) copy(reply + 2, source, n);
  return n;
}

#endif
