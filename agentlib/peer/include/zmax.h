/* The zmaX link between the SNMP master agent and the peer managers: one 404-byte UDP datagram per
 * record on the loopback address. Integers are 32-bit little-endian; the kind is written as a 32-bit
 * word and read from its first byte.
 *
 *   offset  size  field                                  kinds
 *        0     4  kind                                   all
 *        4     4  set by the master (the peer's port)    request
 *        4     4  the answer's place in its chain        response
 *        8    84  description, zero-terminated           register
 *        8     4  tree number                            unregister
 *        8     4  request kind                           request
 *       92     4  the peer's UDP port                    register
 *       96     4  tree number                            register
 *      100     4  the peer's process id                  register
 *       12   120  OID: up to 30 sub-identifiers          request, response
 *      132     4  number of sub-identifiers              request, response
 *      136     4  integer value                          request, response
 *      140   256  value bytes                            request, response
 *      396     4  value length in bytes                  request, response
 *      400     4  value type                             response
 *
 * The kind is read from byte 0 alone, so bytes 1-3 of a request may carry the master's tag: a peer
 * copies them into its response, and the master pairs each response with its request by it (a
 * response with tag 0 comes from a peer that does not copy it and is paired by its OID).
 *
 * The answers to one getnext (the first, then those read ahead, all under the request's tag) are
 * numbered 1, 2, ... in bytes 4-7 as the peer sends them; 0 there means not numbered (an older
 * peer, or the answer to another kind of request). A master that sees a number other than the one
 * it expects next knows an answer of the chain was lost and keeps none from that point on.
 *
 * The error answer (count 0, first OID word 0, type 0) may carry in its integer field the SNMP
 * error the master is to report for it (8: wrongLength, for a value the object cannot keep);
 * 0 leaves the error to the master.
 *
 * zmax_check() is the one validation every receiver applies before reading a record. */
#ifndef ZRV_ZMAX_H
#define ZRV_ZMAX_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZMAX_RECORD_SIZE 404
#define ZMAX_MAX_OID 30
#define ZMAX_MAX_VALUE 256
#define ZMAX_DESCRIPTION_SIZE 84
#define ZMAX_MAX_DATAGRAM 1500
/* The further answers a getnext may ask for in its integer field (a chain of 1 + this answers at
 * most); a peer answers fewer only at the end of its tree. */
#define ZMAX_MAX_READ_AHEAD 127

enum zmax_kind { ZMAX_REGISTER = 1, ZMAX_UNREGISTER = 2, ZMAX_RESPONSE = 8, ZMAX_REQUEST = 135, ZMAX_RESTARTED = 138 };
enum zmax_request_kind { ZMAX_GET = 1, ZMAX_GETNEXT = 2, ZMAX_RESERVE1 = 10, ZMAX_RESERVE2 = 11, ZMAX_ACTION = 12,
                         ZMAX_COMMIT = 13, ZMAX_UNDO = 14, ZMAX_FREE = 15 };
enum zmax_value_type { ZMAX_NO_VALUE = 0, ZMAX_INTEGER = 1, ZMAX_OCTETS = 2, ZMAX_OID = 3, ZMAX_BYTES = 5,
                       ZMAX_COUNTER = 6, ZMAX_IPADDRESS = 7, ZMAX_GAUGE = 8 };

enum zmax_offset { ZMAX_OFF_KIND = 0, ZMAX_OFF_MASTER = 4, ZMAX_OFF_DESCRIPTION = 8, ZMAX_OFF_TREE = 8,
                   ZMAX_OFF_REQUEST_KIND = 8, ZMAX_OFF_OID = 12, ZMAX_OFF_PORT = 92, ZMAX_OFF_REG_TREE = 96,
                   ZMAX_OFF_PID = 100, ZMAX_OFF_COUNT = 132, ZMAX_OFF_INTEGER = 136, ZMAX_OFF_VALUE = 140,
                   ZMAX_OFF_LENGTH = 396, ZMAX_OFF_TYPE = 400 };

typedef struct zmax_record {
  unsigned char bytes[ZMAX_RECORD_SIZE];
} zmax_record;
#ifdef __cplusplus
static_assert(sizeof(zmax_record) == 404, "a zmaX record is one 404-byte datagram");
static_assert(ZMAX_OFF_TYPE + 4 == ZMAX_RECORD_SIZE && ZMAX_OFF_OID + 4 * ZMAX_MAX_OID == ZMAX_OFF_COUNT &&
                  ZMAX_OFF_VALUE + ZMAX_MAX_VALUE == ZMAX_OFF_LENGTH &&
                  ZMAX_OFF_DESCRIPTION + ZMAX_DESCRIPTION_SIZE == ZMAX_OFF_PORT,
              "the zmaX fields follow one another as the link fixes them");
#else
_Static_assert(sizeof(zmax_record) == 404, "a zmaX record is one 404-byte datagram");
#endif

static inline uint32_t zmax_get(const zmax_record *r, unsigned off) {
  uint32_t v;
  memcpy(&v, r->bytes + off, 4);
  return v;
}
static inline void zmax_put(zmax_record *r, unsigned off, uint32_t v) { memcpy(r->bytes + off, &v, 4); }
static inline int zmax_kind_of(const zmax_record *r) { return r->bytes[ZMAX_OFF_KIND]; }
static inline void zmax_set_kind(zmax_record *r, int kind) { zmax_put(r, ZMAX_OFF_KIND, (uint32_t)kind & 0xFF); }
static inline uint32_t zmax_tag_of(const zmax_record *r) { return zmax_get(r, ZMAX_OFF_KIND) >> 8; }
static inline void zmax_set_tag(zmax_record *r, uint32_t tag) {
  zmax_put(r, ZMAX_OFF_KIND, (zmax_get(r, ZMAX_OFF_KIND) & 0xFFu) | ((tag & 0xFFFFFFu) << 8));
}
static inline uint32_t zmax_oid_word(const zmax_record *r, unsigned i) { return zmax_get(r, ZMAX_OFF_OID + 4 * i); }
static inline void zmax_set_oid_word(zmax_record *r, unsigned i, uint32_t w) { zmax_put(r, ZMAX_OFF_OID + 4 * i, w); }

/* Checks a received datagram of `length` bytes: at least one record long, a known kind, and for
 * requests and responses an OID of at most 30 sub-identifiers, a value of at most 256 bytes, a known
 * request kind or value type; a register record's description must end inside its field and its port
 * lie in 1-65535. 0 when it may be read, else -1. */
static inline int zmax_check(const void *datagram, size_t length) {
  const zmax_record *r = (const zmax_record *)datagram;
  if (datagram == NULL || length < ZMAX_RECORD_SIZE) return -1;
  switch (zmax_kind_of(r)) {
  case ZMAX_REGISTER: {
    uint32_t port = zmax_get(r, ZMAX_OFF_PORT);
    if (memchr(r->bytes + ZMAX_OFF_DESCRIPTION, 0, ZMAX_DESCRIPTION_SIZE) == NULL) return -1;
    return port >= 1 && port <= 65535 ? 0 : -1;
  }
  case ZMAX_UNREGISTER:
  case ZMAX_RESTARTED:
    return 0;
  case ZMAX_REQUEST: {
    uint32_t kind = zmax_get(r, ZMAX_OFF_REQUEST_KIND);
    if (kind != ZMAX_GET && kind != ZMAX_GETNEXT && (kind < ZMAX_RESERVE1 || kind > ZMAX_FREE)) return -1;
    break;
  }
  case ZMAX_RESPONSE: {
    uint32_t type = zmax_get(r, ZMAX_OFF_TYPE);
    if (type > ZMAX_GAUGE || type == 4) return -1;
    break;
  }
  default:
    return -1;
  }
  if (zmax_get(r, ZMAX_OFF_COUNT) > ZMAX_MAX_OID) return -1;
  if (zmax_get(r, ZMAX_OFF_LENGTH) > ZMAX_MAX_VALUE) return -1;
  return 0;
}

#ifdef __cplusplus
}
#endif
#endif
