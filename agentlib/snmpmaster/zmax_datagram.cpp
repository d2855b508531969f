// Reading zmaX datagrams at the master end (zmax_datagram.h).
#include "zmax_datagram.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

namespace zma {

LinkDatagram decodeDatagram(const unsigned char *datagram, ssize_t length, const sockaddr_in &from) {
  LinkDatagram d;
  if (from.sin_family != AF_INET || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return d;
  d.port = ntohs(from.sin_port);
  if (zmax_check(datagram, static_cast<size_t>(length)) != 0) {
    d.kind = LinkDatagram::Malformed;
    return d;
  }
  // This copies a whole record whatever `length` says, so it must stay behind the zmax_check()
  // above.
  std::memcpy(d.record.bytes, datagram, sizeof d.record.bytes);
  switch (zmax_kind_of(&d.record)) {
  case ZMAX_REGISTER:
    if (static_cast<int>(zmax_get(&d.record, ZMAX_OFF_PORT)) == d.port) d.kind = LinkDatagram::Register;
    break;
  case ZMAX_UNREGISTER: d.kind = LinkDatagram::Unregister; break;
  case ZMAX_RESPONSE: d.kind = LinkDatagram::Response; break;
  default: break;
  }
  return d;
}

// The tree and the process id are read back as signed numbers, and the description up to its first
// zero byte.
Registration registrationOf(const zmax_record &r) {
  return {static_cast<int32_t>(zmax_get(&r, ZMAX_OFF_REG_TREE)), static_cast<int32_t>(zmax_get(&r, ZMAX_OFF_PID)),
          reinterpret_cast<const char *>(r.bytes + ZMAX_OFF_DESCRIPTION)};
}

int unregisteredTree(const zmax_record &r) { return static_cast<int32_t>(zmax_get(&r, ZMAX_OFF_TREE)); }

bool answers(const zmax_record &request, const zmax_record &response) {
  const size_t count = zmax_get(&response, ZMAX_OFF_COUNT);
  if (count == 0 || zmax_oid_word(&response, 0) == 0) return true;
  std::vector<oid> asked(zmax_get(&request, ZMAX_OFF_COUNT)), got(count);
  for (size_t i = 0; i < asked.size(); ++i) asked[i] = zmax_oid_word(&request, static_cast<unsigned>(i));
  for (size_t i = 0; i < got.size(); ++i) got[i] = zmax_oid_word(&response, static_cast<unsigned>(i));
  const int order = snmp_oid_compare(got.data(), got.size(), asked.data(), asked.size());
  return zmax_get(&request, ZMAX_OFF_REQUEST_KIND) == ZMAX_GETNEXT ? order > 0 : order == 0;
}

bool refused(const zmax_record &r) { return zmax_oid_word(&r, 0) == 0; }

std::vector<oid> answerName(const zmax_record &response) {
  const size_t count = zmax_get(&response, ZMAX_OFF_COUNT);
  std::vector<oid> answer(count);
  for (size_t i = 0; i < count; ++i) answer[i] = zmax_oid_word(&response, static_cast<unsigned>(i));
  return answer;
}

void setValue(netsnmp_variable_list *vb, const zmax_record &response) {
  const uint32_t type = zmax_get(&response, ZMAX_OFF_TYPE);
  const uint32_t integerField = zmax_get(&response, ZMAX_OFF_INTEGER);
  const size_t valueLength = zmax_get(&response, ZMAX_OFF_LENGTH);
  switch (type) {
  case ZMAX_COUNTER:
  case ZMAX_GAUGE: {
    // net-snmp takes integer values as longs. Widening without a sign keeps a counter of
    // 4294967295 as it is; the signed default case below would turn the same bits into -1.
    u_long unsignedValue = integerField;
    snmp_set_var_typed_value(vb, type == ZMAX_COUNTER ? ASN_COUNTER : ASN_GAUGE, &unsignedValue, sizeof unsignedValue);
    return;
  }
  case ZMAX_OID: {
    oid oidValue[ZMAX_MAX_VALUE / 4];
    // The length counts bytes, four to a sub-identifier: 12 bytes give n = 3. Each word is widened
    // singly because net-snmp's oid may be wider than 32 bits, and the length passed on is counted
    // in oids for the same reason.
    size_t n = valueLength / 4;
    for (size_t i = 0; i < n; ++i) {
      uint32_t w;
      std::memcpy(&w, response.bytes + ZMAX_OFF_VALUE + 4 * i, 4);
      oidValue[i] = w;
    }
    snmp_set_var_typed_value(vb, ASN_OBJECT_ID, oidValue, n * sizeof(oid));
    return;
  }
  case ZMAX_OCTETS:
  case ZMAX_BYTES:
  case ZMAX_IPADDRESS:
    snmp_set_var_typed_value(vb, type == ZMAX_IPADDRESS ? ASN_IPADDRESS : ASN_OCTET_STR,
                             response.bytes + ZMAX_OFF_VALUE, valueLength);
    return;
  default: {
    long integer = static_cast<int32_t>(integerField);
    snmp_set_var_typed_value(vb, ASN_INTEGER, &integer, sizeof integer);
  }
  }
}

} // namespace zma
