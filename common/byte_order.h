/* Little- and big-endian fields of byte records, read and written one byte at a time, so that any
 * alignment and either host byte order give the same value.
 *
 * Freestanding: no library call and nothing but <stdint.h>, so the C driver cores (built with
 * -ffreestanding -fno-builtin) and the C++ programs share this one header. Records on the wire and
 * in files are little-endian (the layouts' static_asserts); SCSI command blocks and answers, and
 * the fibre storage systems' records, are big-endian. */
#ifndef ZRV_BYTE_ORDER_H
#define ZRV_BYTE_ORDER_H

#include <stdint.h>

static inline uint16_t zrv_le16(const void *at) {
  const uint8_t *p = (const uint8_t *)at;
  return (uint16_t)(p[0] | (p[1] << 8));
}
static inline uint32_t zrv_le32(const void *at) {
  const uint8_t *p = (const uint8_t *)at;
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline uint64_t zrv_le64(const void *at) {
  const uint8_t *p = (const uint8_t *)at;
  return (uint64_t)zrv_le32(p) | ((uint64_t)zrv_le32(p + 4) << 32);
}
static inline uint16_t zrv_be16(const void *at) {
  const uint8_t *p = (const uint8_t *)at;
  return (uint16_t)((p[0] << 8) | p[1]);
}
static inline uint32_t zrv_be32(const void *at) {
  const uint8_t *p = (const uint8_t *)at;
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}
static inline uint64_t zrv_be64(const void *at) {
  const uint8_t *p = (const uint8_t *)at;
  return ((uint64_t)zrv_be32(p) << 32) | (uint64_t)zrv_be32(p + 4);
}

static inline void zrv_put_le16(void *at, uint16_t v) {
  uint8_t *p = (uint8_t *)at;
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static inline void zrv_put_le32(void *at, uint32_t v) {
  uint8_t *p = (uint8_t *)at;
  zrv_put_le16(p, (uint16_t)v);
  zrv_put_le16(p + 2, (uint16_t)(v >> 16));
}
static inline void zrv_put_le64(void *at, uint64_t v) {
  uint8_t *p = (uint8_t *)at;
  zrv_put_le32(p, (uint32_t)v);
  zrv_put_le32(p + 4, (uint32_t)(v >> 32));
}
static inline void zrv_put_be16(void *at, uint16_t v) {
  uint8_t *p = (uint8_t *)at;
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}
static inline void zrv_put_be32(void *at, uint32_t v) {
  uint8_t *p = (uint8_t *)at;
  zrv_put_be16(p, (uint16_t)(v >> 16));
  zrv_put_be16(p + 2, (uint16_t)v);
}

#endif
