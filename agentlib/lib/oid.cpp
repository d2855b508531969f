// Object identifiers, octet strings, typed MIB values and MIB definition codes.
#include "zrvagent/oid.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Longest dotted text, without its terminator, that may result from expanding the "enterprises"
// prefix.
constexpr size_t kMaxRewritten = 255;

// Gives a zeroed OID, or null for a count that the 16-bit count field cannot hold. A count of 0
// still gets one element, so subids is non-null in every OID returned.
zrvoid *newOid(int count) {
  if (count < 0 || count > INT16_MAX)
    return nullptr;
  auto *oid = static_cast<zrvoid *>(std::calloc(1, sizeof(zrvoid)));
  if (!oid)
    return nullptr;
  oid->subids = static_cast<uint32_t *>(std::calloc(count ? count : 1, sizeof(uint32_t)));
  if (!oid->subids) {
    std::free(oid);
    return nullptr;
  }
  oid->count = static_cast<int16_t>(count);
  return oid;
}

// The decimal number at s as atoi reads it (leading blanks, sign, digits), kept to 32 bits.
uint32_t atoiBits(const char *s) { return static_cast<uint32_t>(std::strtol(s, nullptr, 10)); }

// A row of a code table, where the row's position is the code. Row 0 stands for unknown and has no
// word to match.
struct Word {
  const char *word;
  const char *display;
};

// Positions are the data type codes, so Counter is 2. Inserting or moving a row changes the codes
// that get_mib_defs stores in each definition.
constexpr Word kDataTypes[] = {
    {nullptr, "UNKNOWN"},         {"Aggregate", "AGGREGATE"}, {"Counter", "COUNTER"},
    {"DisplayString", "DISPLAYSTRING"}, {"Gauge", "GAUGE"},   {"INTEGER", "INTEGER"},
    {"IpAddress", "IPADDRESS"},   {"NetworkAddress", "NETWORKADDRESS"}, {"ObjectID", "OBJECTID"},
    {"OctetString", "OCTETSTRING"}, {"PhysAddress", "PHYSADDRESS"}, {"TimeTicks", "TIMETICKS"}};
constexpr Word kAccess[] = {{nullptr, "UNKNOWN"},
                            {"not-accessible", "NOT-ACCESSIBLE"},
                            {"read-only", "READ-ONLY"},
                            {"read-write", "READ-WRITE"}};
constexpr Word kStatus[] = {{nullptr, nullptr}, {"deprecated", nullptr}, {"mandatory", nullptr}, {"optional", nullptr}};

// Matches without regard to case. Starts at 1 because row 0 has a null word, which strcasecmp must
// not get; null and unknown words give 0.
template <size_t N> int codeOf(const Word (&table)[N], const char *word) {
  if (!word)
    return 0;
  for (size_t i = 1; i < N; ++i)
    if (strcasecmp(table[i].word, word) == 0)
      return static_cast<int>(i);
  return 0;
}

// Codes outside the table fall back to the display text of row 0.
template <size_t N> const char *displayOf(const Word (&table)[N], int code) {
  if (code <= 0 || static_cast<size_t>(code) >= N)
    return table[0].display;
  return table[code].display;
}

// Letters, digits and spaces are printed as they are and other bytes as two hex digits without a
// separator, so "A.b" comes out as A2Eb.
void printBytes(const zrvoctetstring *s) {
  if (!s)
    return;
  for (int i = 0; i < s->len; ++i) {
    unsigned char c = s->data[i];
    if (std::isalnum(c) || c == ' ')
      std::printf("%c", c);
    else
      std::printf("%02X", c);
  }
  std::printf("\n");
}

} // namespace

extern "C" {

// Parses dotted text into a new OID that the caller deletes. The prefix is expanded first:
// "enterprises.5" becomes 1.3.6.1.4.1.5, seven numbers. An empty part counts as 0, so "1..3" gives
// 1, 0, 3 and an empty text gives a single 0.
zrvoid *zrv_make_oid_from_dot(const char *text) {
  if (!text)
    return nullptr;
  char rewritten[kMaxRewritten + 1];
  if (strncasecmp(text, "enterprises", 11) == 0) {
    int n = std::snprintf(rewritten, sizeof rewritten, "1.3.6.1.4.1%s", text + 11);
    // snprintf returns the length it needed, not what it stored, so this catches a cut text before
    // it is parsed as a different OID.
    if (n < 0 || static_cast<size_t>(n) > kMaxRewritten)
      return nullptr;
    text = rewritten;
  }
  long count = 1;
  for (const char *p = text; *p; ++p)
    if (*p == '.')
      ++count;
  // Passing -1 makes newOid refuse a count that is too large, instead of narrowing it.
  zrvoid *oid = newOid(count > INT16_MAX ? -1 : static_cast<int>(count));
  if (!oid)
    return nullptr;
  const char *p = text;
  for (int i = 0; i < oid->count; ++i) {
    oid->subids[i] = atoiBits(p);
    const char *dot = std::strchr(p, '.');
    // After the last part p rests on the terminator, so it never runs past the text.
    p = dot ? dot + 1 : p + std::strlen(p);
  }
  return oid;
}

zrvoid *zrv_make_oid_from_oid(const zrvoid *src) {
  if (!src)
    return nullptr;
  zrvoid *oid = newOid(src->count);
  if (oid && src->count)
    std::memcpy(oid->subids, src->subids, sizeof(uint32_t) * src->count);
  return oid;
}

// Keeps the low 32 bits of each element. A negative count is refused by newOid.
zrvoid *zrv_make_oid_from_ulp_length(const unsigned long *array, int count) {
  zrvoid *oid = newOid(count);
  for (int i = 0; oid && i < count; ++i)
    oid->subids[i] = static_cast<uint32_t>(array[i]);
  return oid;
}

// A negative element keeps its bit pattern: -1 is stored as 4294967295, and zrv_make_dot_from_oid
// prints it as -1 again.
zrvoid *zrv_make_oid_from_intp_length(const int *array, int count) {
  zrvoid *oid = newOid(count);
  for (int i = 0; oid && i < count; ++i)
    oid->subids[i] = static_cast<uint32_t>(array[i]);
  return oid;
}

// Returns the text length, or -1 with an empty buffer when it does not fit. "1.3.6" needs a size
// of 6: with 5, the last ".6" finds two bytes left and no room for the terminator. A null OID
// gives an empty text and 0.
int zrv_make_dot_from_oid(const zrvoid *oid, char *buffer, size_t size) {
  if (!buffer || size == 0)
    return -1;
  buffer[0] = '\0';
  size_t used = 0;
  for (int i = 0; oid && i < oid->count; ++i) {
    int n = std::snprintf(buffer + used, size - used, i ? ".%d" : "%d", static_cast<int32_t>(oid->subids[i]));
    if (n < 0 || static_cast<size_t>(n) >= size - used) {
      buffer[0] = '\0';
      return -1;
    }
    used += static_cast<size_t>(n);
  }
  return static_cast<int>(used);
}

void zrv_delete_oid(zrvoid *oid) {
  if (!oid)
    return;
  std::free(oid->subids);
  std::free(oid);
}

int zrv_compare_oids(const zrvoid *a, const zrvoid *b) {
  int n = a->count < b->count ? a->count : b->count;
  for (int i = 0; i < n; ++i) {
    if (a->subids[i] < b->subids[i])
      return -1;
    if (a->subids[i] > b->subids[i])
      return 1;
  }
  if (a->count == b->count)
    return 0;
  return a->count < b->count ? -1 : 1;
}

// Gives 1 when both OIDs have at least eight numbers, carry ZRV_ENTERPRISE at index 6 and agree at
// index 7, the branch below it.
int zrv_same_branch_oids(const zrvoid *a, const zrvoid *b) {
  return a->count > 7 && b->count > 7 && a->subids[6] == ZRV_ENTERPRISE && b->subids[6] == ZRV_ENTERPRISE &&
                 a->subids[7] == b->subids[7]
             ? 1
             : 0;
}

// Copies the bytes and puts a zero after them that len does not count, so the data can also be
// read as a C string. With a len of 0, bytes is not touched and may be null.
zrvoctetstring *zrv_make_octetstring(const void *bytes, int len) {
  if (len < 0)
    return nullptr;
  auto *s = static_cast<zrvoctetstring *>(std::calloc(1, sizeof(zrvoctetstring)));
  if (!s)
    return nullptr;
  s->data = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(len) + 1));
  if (!s->data) {
    std::free(s);
    return nullptr;
  }
  if (len)
    std::memcpy(s->data, bytes, static_cast<size_t>(len));
  s->data[len] = 0;
  s->len = len;
  return s;
}

zrvoctetstring *zrv_make_octet_from_text(const char *text) {
  return text ? zrv_make_octetstring(text, static_cast<int>(std::strlen(text))) : nullptr;
}

void zrv_delete_octetstring(zrvoctetstring *s) {
  if (!s)
    return;
  std::free(s->data);
  std::free(s);
}

// The zeroed value has no octets, so it can be deleted before anything is filled in.
zrvmibvalue *zrv_make_zrvmibvalue(void) { return static_cast<zrvmibvalue *>(std::calloc(1, sizeof(zrvmibvalue))); }

// The value owns its octets, so an octet string placed in it must not be deleted separately.
void zrv_delete_zrvmibvalue(zrvmibvalue *v) {
  if (!v)
    return;
  zrv_delete_octetstring(v->octets);
  std::free(v);
}

void print_zrvoid_value(const zrvmibvalue *v) {
  if (!v)
    return;
  const zrvoctetstring *o = v->octets;
  switch (v->type) {
  case ZRV_INTEGER_TYPE:
    std::printf("mib type is ZRV_INTEGER_TYPE, value = %ld\n", static_cast<long>(v->ivalue));
    break;
  case ZRV_OCTET_PRIM_TYPE:
    std::printf("mib type is ZRV_OCTET_PRIM_TYPE, length=%d value = \n", o ? o->len : 0);
    printBytes(o);
    break;
  case ZRV_NULL_TYPE:
    std::printf("mib type is ZRV_NULL_TYPE\n");
    break;
  case ZRV_OBJECT_ID_TYPE:
    // Printing as text relies on the zero that zrv_make_octetstring puts after the data.
    std::printf("mib type is ZRV_OBJECT_ID_TYPE, value = %s\n", o ? reinterpret_cast<const char *>(o->data) : "");
    break;
  case ZRV_IP_ADDR_PRIM_TYPE:
    std::printf("mib type is ZRV_IP_ADDR_PRIM_TYPE, length=%d value = \n", o ? o->len : 0);
    printBytes(o);
    break;
  case ZRV_COUNTER_TYPE:
    std::printf("mib type is ZRV_COUNTER_TYPE, value = %lu\n", static_cast<unsigned long>(v->uvalue));
    break;
  default:
    std::printf("ERROR: mib type is not recognized (%d)\n", v->type);
    break;
  }
}

int zrv_mib_datatype(const char *word) { return codeOf(kDataTypes, word); }
int zrv_mib_access(const char *word) { return codeOf(kAccess, word); }
int zrv_mib_status(const char *word) { return codeOf(kStatus, word); }
const char *zrv_mib_datatype_str(int code) { return displayOf(kDataTypes, code); }
const char *zrv_mib_access_str(int code) { return displayOf(kAccess, code); }

} // extern "C"
