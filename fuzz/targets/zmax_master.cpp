// zmaX datagrams as the master end (zma.so inside snmpd) reads them from its link socket: which
// it takes, the fields of a registration, and a response's OID and value as a variable binding.
// Input: two bytes of the sender's port, then the datagram.
#include "zmax_datagram.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  from.sin_port = htons(static_cast<uint16_t>(data[0] | data[1] << 8));
  const unsigned char *datagram = data + 2;
  const zma::LinkDatagram d = zma::decodeDatagram(datagram, static_cast<ssize_t>(size - 2), from);
  switch (d.kind) {
  case zma::LinkDatagram::Register: (void)zma::registrationOf(d.record); break;
  case zma::LinkDatagram::Unregister: (void)zma::unregisteredTree(d.record); break;
  case zma::LinkDatagram::Response: {
    zmax_record request{};
    zmax_set_kind(&request, ZMAX_REQUEST);
    zmax_put(&request, ZMAX_OFF_REQUEST_KIND, (datagram[4] & 1) ? ZMAX_GETNEXT : ZMAX_GET);
    zmax_put(&request, ZMAX_OFF_COUNT, 3);
    zmax_set_oid_word(&request, 0, 1);
    zmax_set_oid_word(&request, 1, 3);
    zmax_set_oid_word(&request, 2, 6);
    (void)zma::answers(request, d.record);
    (void)zma::refused(d.record);
    std::vector<oid> name = zma::answerName(d.record);
    netsnmp_variable_list *vb = nullptr;
    const oid prefix[] = {1, 3, 6, 1, 4, 1};
    snmp_varlist_add_variable(&vb, prefix, 6, ASN_NULL, nullptr, 0);
    if (vb != nullptr) {
      if (!name.empty()) snmp_set_var_objid(vb, name.data(), name.size());
      zma::setValue(vb, d.record);
      snmp_free_varbind(vb);
    }
    break;
  }
  default: break;
  }
  return 0;
}
