/*
 * Carries out SNMP requests through the net-snmp library and manages the identifiers and bindings
 * they use. A caller opens a session, fills a binding list and passes both to SnmpMgrRequest,
 * which sends each valid binding in a PDU of its own, waits for the answer and, except for a set,
 * writes it back into the same binding. Name arrays are allocated with room for kMaxSubIds parts
 * whatever their current length, because an answer may bring a longer identifier than the request.
 * Values and arrays live on the C heap and are released by the matching free functions.
 */
#include "snmp_api.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The types whose value is held in value.string; freeing and copying both rely on this list to
// know that there is a buffer to handle.
bool isOctets(uint8_t type) {
  return type == ASN_TYPE_BITSTRING || type == ASN_TYPE_OCTETSTRING || type == ASN_TYPE_IPADDRESS ||
         type == ASN_TYPE_OPAQUE;
}

// The identifier in the library's form.
size_t toLibrary(const AsnObjectIdentifier &id, oid *out) {
  // Copied one by one because the library's oid type may be wider than 32 bits. The length is not
  // checked here: SnmpMgrRequest turns away longer names first.
  for (uint32_t i = 0; i < id.idLength; ++i) out[i] = id.ids[i];
  return id.idLength;
}

// The type decides which pointer is released, so this has to run before the type changes. String
// bytes are freed only when dynamic is 1. Clearing the value makes a second call harmless.
void freeValue(vb *b) {
  if (isOctets(b->type) && b->value.string.dynamic == 1) std::free(b->value.string.stream);
  if (b->type == ASN_TYPE_OBJECTIDENTIFIER) std::free(b->value.object.ids);
  std::memset(&b->value, 0, sizeof b->value);
}

// Copies an answer's variable into a binding: the identifier into the binding's existing array
// (room for 40), then the type and the value. False when the answer does not fit.
bool copyAnswer(const netsnmp_variable_list *var, vb *b) {
  if (var->name_length > kMaxSubIds || b->name.ids == nullptr) return false;
  for (size_t i = 0; i < var->name_length; ++i) b->name.ids[i] = static_cast<uint32_t>(var->name[i]);
  b->name.idLength = static_cast<uint32_t>(var->name_length);
  // Releases the old value while b->type still describes it.
  freeValue(b);
  b->type = var->type;
  switch (var->type) {
  case ASN_TYPE_INTEGER:
    b->value.number = static_cast<int32_t>(*var->val.integer);
    break;
  case ASN_TYPE_COUNTER:
  case ASN_TYPE_GAUGE:
  case ASN_TYPE_TIMETICKS:
    // The library holds the number in a signed long; the cast keeps the low 32 bits, so 4294967295
    // survives even where long has 32 bits.
    b->value.unsigned32 = static_cast<uint32_t>(*var->val.integer);
    break;
  case ASN_TYPE_BITSTRING:
  case ASN_TYPE_OCTETSTRING:
  case ASN_TYPE_IPADDRESS:
  case ASN_TYPE_OPAQUE: {
    // The extra byte holds a terminating zero that the stored length does not count.
    auto *bytes = static_cast<unsigned char *>(std::malloc(var->val_len + 1));
    // The old value is already cleared, so the binding can still be freed after this failure.
    if (bytes == nullptr) return false;
    std::memcpy(bytes, var->val.string, var->val_len);
    bytes[var->val_len] = 0;
    b->value.string = {bytes, static_cast<uint32_t>(var->val_len), 1};
    break;
  }
  case ASN_TYPE_OBJECTIDENTIFIER: {
    // val_len counts bytes: with an 8-byte oid, 80 bytes are 10 parts.
    size_t n = var->val_len / sizeof(oid);
    auto *ids = static_cast<uint32_t *>(std::calloc(n + 1, sizeof(uint32_t)));
    if (ids == nullptr) return false;
    for (size_t i = 0; i < n; ++i) ids[i] = static_cast<uint32_t>(var->val.objid[i]);
    b->value.object = {static_cast<uint32_t>(n), ids};
    break;
  }
  default:
    break;
  }
  return true;
}

} // namespace

// The two unnamed integers are not used, so the session keeps the timeout and retry settings from
// snmp_sess_init. The result is null when the library cannot open the session; the caller closes
// it with SnmpMgrClose.
LPSNMP_MGR_SESSION SnmpMgrOpen(const char *host, const char *community, int, int) {
  // The library copies the peer name and the community into the session it opens, so both go
  // whole: a community cut to a fixed buffer would open a session that no agent ever answers.
  netsnmp_session session;
  snmp_sess_init(&session);
  session.version = SNMP_VERSION_1;
  std::string peer = host ? host : "";
  std::string secret = community ? community : "";
  session.peername = peer.data();
  session.community = reinterpret_cast<u_char *>(secret.data());
  session.community_len = secret.size();
  return snmp_open(&session);
}

bool SnmpMgrClose(LPSNMP_MGR_SESSION session) { return session != nullptr && snmp_close(session) == 1; }

// Gives the value as text and returns the type letter by which snmp_add_var parses that text, so
// letter and text have to stay in step.
char GetSetValue(const vb *b, std::string &text) {
  char buffer[16];
  switch (b->type) {
  case ASN_TYPE_INTEGER:
    text = std::to_string(b->value.number);
    return 'i';
  case ASN_TYPE_BITSTRING:
  case ASN_TYPE_OCTETSTRING:
    text.assign(reinterpret_cast<const char *>(b->value.string.stream), b->value.string.length);
    if (text.find('\0') == std::string::npos) return 's';
    // The library reads a plain text only up to its first zero byte: octets that hold one (a text
    // with its terminating zero byte) go as hexadecimal digits.
    text.clear();
    for (uint32_t i = 0; i < b->value.string.length; ++i) {
      // Two digits per byte, with a leading zero where needed: the bytes 41 00 become "4100".
      std::snprintf(buffer, sizeof buffer, "%02X", b->value.string.stream[i]);
      text += buffer;
    }
    return 'x';
  case ASN_TYPE_NULL:
    text = "NULL";
    return 's';
  case ASN_TYPE_OBJECTIDENTIFIER:
    text.clear();
    for (uint32_t i = 0; i < b->value.object.idLength; ++i) text += "." + std::to_string(b->value.object.ids[i]);
    return 'o';
  case ASN_TYPE_IPADDRESS:
    // The library reads an address in dotted decimal.
    text.clear();
    for (uint32_t i = 0; i < b->value.string.length && i < 4; ++i)
      text += (i ? "." : "") + std::to_string(b->value.string.stream[i]);
    return 'a';
  case ASN_TYPE_COUNTER:
  case ASN_TYPE_GAUGE:
    text = std::to_string(b->value.unsigned32);
    return 'u';
  case ASN_TYPE_TIMETICKS:
    text = std::to_string(b->value.unsigned32);
    return 't';
  case ASN_TYPE_OPAQUE:
    text.clear();
    for (uint32_t i = 0; i < b->value.string.length; ++i) {
      std::snprintf(buffer, sizeof buffer, "%02X", b->value.string.stream[i]);
      text += buffer;
    }
    return 'x';
  default:
    text = "Invalid Type";
    return '0';
  }
}

// An error status reported by the agent does not make the result false, so callers have to look at
// errorStatus as well. Both error fields are rewritten by each answer and describe the last one
// received. A missing answer ends the call at once: earlier bindings keep their results and later
// ones are not sent.
bool SnmpMgrRequest(LPSNMP_MGR_SESSION session, int requestType, RFC1157VarBindList *list, int *errorStatus,
                    int *errorIndex) {
  if (session == nullptr || list == nullptr) return false;
  bool ok = true;
  *errorStatus = 0;
  *errorIndex = 0;
  for (uint32_t i = 0; i < list->len; ++i) {
    vb *b = &list->list[i];
    // This also protects the fixed name array below; the binding is skipped and the remaining ones
    // are still sent.
    if (b->name.idLength == 0 || b->name.idLength > kMaxSubIds) {
      ok = false;
      continue;
    }
    oid name[kMaxSubIds];
    size_t length = toLibrary(b->name, name);
    netsnmp_pdu *pdu = snmp_pdu_create(requestType);
    if (requestType == SNMP_REQ_SET) {
      std::string text;
      char letter = GetSetValue(b, text);
      // The set buffer holds the value's bytes (hexadecimal digits count two to a byte).
      if ((letter == 'x' ? text.size() / 2 : text.size()) > kMaxSetText) {
        // Longer than the set buffer: refused, not cut.
        snmp_free_pdu(pdu);
        ok = false;
        continue;
      }
      if (snmp_add_var(pdu, name, length, letter, text.c_str()) != 0) ok = false;
    } else {
      snmp_add_null_var(pdu, name, length);
    }
    netsnmp_pdu *answer = nullptr;
    // The library takes over the request PDU, whatever the outcome, so only the answer is freed
    // here.
    int status = snmp_synch_response(session, pdu, &answer);
    if (status != STAT_SUCCESS || answer == nullptr) {
      if (status == STAT_TIMEOUT) {
        *errorStatus = 2;
        std::printf("Timeout: No Response from%s\n", session->peername ? session->peername : "");
        std::fflush(stdout);
      } else {
        snmp_sess_perror("snmp request", session);
      }
      if (answer != nullptr) snmp_free_pdu(answer);
      return false;
    }
    if (answer->errstat == SNMP_ERR_NOERROR) {
      // The request held one variable, so only the first one is read. After a set the binding
      // keeps the caller's value.
      if (requestType != SNMP_REQ_SET && answer->variables != nullptr && !copyAnswer(answer->variables, b)) ok = false;
      *errorStatus = 0;
      *errorIndex = 0;
    } else {
      *errorStatus = static_cast<int>(answer->errstat);
      *errorIndex = static_cast<int>(answer->errindex);
      // Without the failing variable the one-variable PDU is empty: nothing is sent again and the
      // binding keeps its request.
    }
    // Possible only now, because copyAnswer reads from the answer's memory and keeps its own
    // copies.
    snmp_free_pdu(answer);
  }
  return ok;
}

// Allocates the full kMaxSubIds parts so that copyAnswer can later store a longer name. An empty
// source returns false but still leaves an array for the caller to free.
bool SnmpUtilOidCpy(AsnObjectIdentifier *destination, const AsnObjectIdentifier *source) {
  destination->idLength = source->idLength;
  destination->ids = static_cast<uint32_t *>(std::calloc(kMaxSubIds, sizeof(uint32_t)));
  if (destination->ids == nullptr || source->idLength == 0 || source->idLength > kMaxSubIds) {
    // Keeps the length from claiming more parts than the array holds.
    if (source->idLength > kMaxSubIds) destination->idLength = 0;
    return false;
  }
  std::memcpy(destination->ids, source->ids, source->idLength * sizeof(uint32_t));
  return true;
}

// Returns 0 for equal and 1 for different; it gives no order to sort by.
int SnmpUtilOidCmp(const AsnObjectIdentifier *a, const AsnObjectIdentifier *b) {
  // Identifiers of different lengths are different.
  if (a->idLength != b->idLength) return 1;
  for (uint32_t i = 0; i < a->idLength; ++i)
    if (a->ids[i] != b->ids[i]) return 1;
  return 0;
}

int SnmpUtilOidNCmp(const AsnObjectIdentifier *a, const AsnObjectIdentifier *b, uint32_t n) {
  if (n > a->idLength || n > b->idLength) return 1;
  return std::memcmp(a->ids, b->ids, n * sizeof(uint32_t)) == 0 ? 0 : 1;
}

// Leaves idLength alone, so a caller that keeps the identifier has to reset it, as
// SnmpUtilVarBindFree does.
void SnmpUtilOidFree(AsnObjectIdentifier *oid) {
  std::free(oid->ids);
  oid->ids = nullptr;
}

bool SnmpUtilVarBindCpy(vb *destination, const vb *source) {
  *destination = *source;
  // After the structure copy this pointer still belongs to the source.
  destination->name.ids = nullptr;
  if (!SnmpUtilOidCpy(&destination->name, &source->name)) return false;
  if (isOctets(source->type)) {
    destination->value.string.stream = static_cast<unsigned char *>(std::malloc(source->value.string.length + 1));
    if (destination->value.string.stream == nullptr) return false;
    if (source->value.string.length)
      std::memcpy(destination->value.string.stream, source->value.string.stream, source->value.string.length);
    destination->value.string.stream[source->value.string.length] = 0;
    // The copy owns its bytes even if the source's were not dynamic, so freeValue will release
    // them.
    destination->value.string.dynamic = 1;
  } else if (source->type == ASN_TYPE_OBJECTIDENTIFIER) {
    size_t n = source->value.object.idLength;
    destination->value.object.ids = static_cast<uint32_t *>(std::calloc(n + 1, sizeof(uint32_t)));
    if (destination->value.object.ids == nullptr) return false;
    if (n) std::memcpy(destination->value.object.ids, source->value.object.ids, n * 4);
  }
  return true;
}

bool SnmpUtilVarBindListCpy(RFC1157VarBindList *destination, const RFC1157VarBindList *source) {
  destination->len = source->len;
  // An empty list still gets one entry, so a null pointer can only mean that memory ran out.
  destination->list = static_cast<vb *>(std::calloc(source->len ? source->len : 1, sizeof(vb)));
  if (destination->list == nullptr) return false;
  for (uint32_t i = 0; i < source->len; ++i)
    if (!SnmpUtilVarBindCpy(&destination->list[i], &source->list[i])) return false;
  return true;
}

// Frees what the binding points to, not the binding itself, which may be an element of a list
// array.
void SnmpUtilVarBindFree(vb *binding) {
  if (binding->name.idLength != 0 || binding->name.ids != nullptr) SnmpUtilOidFree(&binding->name);
  binding->name.idLength = 0;
  freeValue(binding);
}

void SnmpUtilVarBindListFree(RFC1157VarBindList *list) {
  for (uint32_t i = 0; i < list->len; ++i) SnmpUtilVarBindFree(&list->list[i]);
  std::free(list->list);
  list->list = nullptr;
  list->len = 0;
}

// A size of 0 is raised to 1, so null means failure; the memory comes back zeroed.
void *SnmpUtilMemAlloc(size_t size) { return std::calloc(1, size ? size : 1); }
void SnmpUtilMemFree(void *p) { std::free(p); }
void ZeroMemory(void *p, size_t size) { std::memset(p, 0, size); }

// The caller supplies an array with room for kMaxSubIds parts. An empty part reads as 0, so
// "1.3.6" gives 1, 3, 6 but ".1.3" gives 0, 1, 3. idLength changes only on success.
bool SnmpMgrStrToOid(const char *text, AsnObjectIdentifier *oid, bool) {
  if (text == nullptr || *text == '\0' || oid->ids == nullptr) return false;
  uint32_t n = 0;
  const char *p = text;
  while (true) {
    // Checked before the write, so exactly kMaxSubIds parts are accepted and one more is refused.
    if (n == kMaxSubIds) return false;
    oid->ids[n++] = static_cast<uint32_t>(std::strtoul(p, nullptr, 10));
    p = std::strchr(p, '.');
    if (p == nullptr) break;
    ++p;
  }
  oid->idLength = n;
  return true;
}

// The array stays allocated when parsing fails, with idLength 0, so the caller frees it in either
// case.
bool SnmpMgrStrToOid(const std::string &text, AsnObjectIdentifier *oid) {
  oid->ids = static_cast<uint32_t *>(std::calloc(kMaxSubIds, sizeof(uint32_t)));
  oid->idLength = 0;
  return oid->ids != nullptr && SnmpMgrStrToOid(text.c_str(), oid, true);
}

// The caller owns the text and releases it with free. An empty identifier gives an empty string.
void SnmpMgrOidToStr(const AsnObjectIdentifier *oid, char **text) {
  *text = static_cast<char *>(std::calloc(512, 1));
  if (*text == nullptr) return;
  size_t at = 0;
  // A part takes at most 11 characters, a dot and ten digits. Starting at 499 at the latest, it
  // ends by 510, so the 512 bytes never cut a part and still hold the final zero.
  for (uint32_t i = 0; i < oid->idLength && at < 500; ++i)
    at += static_cast<size_t>(std::snprintf(*text + at, 512 - at, ".%u", oid->ids[i]));
}

bool SnmpMgrStrToIP(const char *text, unsigned char octets[4]) {
  // Exactly four parts of one to three digits, each an octet (0-255); nothing else in the text.
  unsigned v[4];
  const char *p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != '.') return false;
    unsigned value = 0;
    int digits = 0;
    // Reads up to four digits so that "1234" is seen as too long, while the limit keeps value from
    // overflowing.
    for (; *p >= '0' && *p <= '9' && digits < 4; ++p, ++digits) value = value * 10 + static_cast<unsigned>(*p - '0');
    if (digits == 0 || digits > 3 || value > 255) return false;
    v[i] = value;
  }
  if (*p != '\0') return false;
  // Written only once the whole text has passed, so a refused text leaves octets unchanged.
  for (int i = 0; i < 4; ++i) octets[i] = static_cast<unsigned char>(v[i]);
  return true;
}

void GetOidLen(const char *text, size_t *length, size_t *dots) {
  *length = std::strlen(text);
  *dots = 0;
  for (const char *p = text; *p; ++p)
    if (*p == '.') ++*dots;
}

// Reads up to two digits: "4F" gives 4 * 16 + 15 = 79. A lone "A" counts as the high digit and
// gives 160; a character that is no hexadecimal digit counts as 0.
int HexToAscii(const char *text) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
  };
  // The second character is read only if the first is not the terminating zero, so an empty text
  // gives 0 without reading past its end.
  return digit(text[0]) * 16 + (text[0] ? digit(text[1]) : 0);
}
