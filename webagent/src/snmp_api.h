// A small SNMP management interface in the style of a management API (sessions, requests on lists
// of variable bindings, copies of identifiers and bindings) carried out over net-snmp's sessions
// and PDUs. SNMPv1 only; one PDU per binding. Identifiers hold at most 40 sub-identifiers and a
// set value at most 127 characters: longer ones are refused.
#ifndef ZRV_WEBAGENT_SNMP_API_H
#define ZRV_WEBAGENT_SNMP_API_H

#include <cstddef>
#include <cstdint>
#include <string>

struct snmp_session;

constexpr uint32_t kMaxSubIds = 40;
constexpr size_t kMaxSetText = 127;

struct AsnObjectIdentifier {
  uint32_t idLength;
  uint32_t *ids;
};

struct AsnOctetString {
  unsigned char *stream;
  uint32_t length;
  int dynamic; // 1 when the binding owns the octets
};

// ASN.1 tags of the value types.
enum : uint8_t {
  ASN_TYPE_INTEGER = 2,
  ASN_TYPE_BITSTRING = 3,
  ASN_TYPE_OCTETSTRING = 4,
  ASN_TYPE_NULL = 5,
  ASN_TYPE_OBJECTIDENTIFIER = 6,
  ASN_TYPE_IPADDRESS = 64,
  ASN_TYPE_COUNTER = 65,
  ASN_TYPE_GAUGE = 66,
  ASN_TYPE_TIMETICKS = 67,
  ASN_TYPE_OPAQUE = 68,
};

struct vb {
  AsnObjectIdentifier name;
  uint8_t type;
  union {
    int32_t number;
    uint32_t unsigned32;
    AsnOctetString string;
    AsnObjectIdentifier object;
  } value;
};

struct RFC1157VarBindList {
  vb *list;
  uint32_t len;
};

enum : int { SNMP_REQ_GET = 0xA0, SNMP_REQ_GETNEXT = 0xA1, SNMP_REQ_SET = 0xA3 };

using LPSNMP_MGR_SESSION = snmp_session *;

LPSNMP_MGR_SESSION SnmpMgrOpen(const char *host, const char *community, int timeout, int retries);
bool SnmpMgrClose(LPSNMP_MGR_SESSION session);
bool SnmpMgrRequest(LPSNMP_MGR_SESSION session, int requestType, RFC1157VarBindList *list, int *errorStatus,
                    int *errorIndex);
char GetSetValue(const vb *binding, std::string &text);

bool SnmpUtilOidCpy(AsnObjectIdentifier *destination, const AsnObjectIdentifier *source);
int SnmpUtilOidCmp(const AsnObjectIdentifier *a, const AsnObjectIdentifier *b);
int SnmpUtilOidNCmp(const AsnObjectIdentifier *a, const AsnObjectIdentifier *b, uint32_t n);
void SnmpUtilOidFree(AsnObjectIdentifier *oid);
bool SnmpUtilVarBindCpy(vb *destination, const vb *source);
bool SnmpUtilVarBindListCpy(RFC1157VarBindList *destination, const RFC1157VarBindList *source);
void SnmpUtilVarBindFree(vb *binding);
void SnmpUtilVarBindListFree(RFC1157VarBindList *list);
void *SnmpUtilMemAlloc(size_t size);
void SnmpUtilMemFree(void *p);
void ZeroMemory(void *p, size_t size);

// Dotted decimal into a new identifier (a part without digits counts as 0); false for an empty
// text or more than 40 parts.
bool SnmpMgrStrToOid(const std::string &text, AsnObjectIdentifier *oid);
// The same into the identifier's existing array (room for 40).
bool SnmpMgrStrToOid(const char *text, AsnObjectIdentifier *oid, bool fillExisting);
// ".1.3.6.1": a new 512-byte text (release with SnmpUtilMemFree).
void SnmpMgrOidToStr(const AsnObjectIdentifier *oid, char **text);
bool SnmpMgrStrToIP(const char *text, unsigned char octets[4]);
void GetOidLen(const char *text, size_t *length, size_t *dots);
int HexToAscii(const char *text);

#endif
