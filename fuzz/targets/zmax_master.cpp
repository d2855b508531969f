// zmaX datagrams as the master end (zma.so inside snmpd) takes them from its link socket: the
// module's own code is built into this target, so its internal receiver is fed directly.
// Input: two bytes of the sender's port, then the datagram.
#include "zma_module.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  from.sin_port = htons(static_cast<uint16_t>(data[0] | data[1] << 8));
  const unsigned char *datagram = data + 2;
  const ssize_t length = static_cast<ssize_t>(size - 2);

  // Outside a request: registrations and unregistrations only.
  handleDatagram(datagram, length, from, nullptr, nullptr);
  // While a request waits: a response is taken and its value put into a variable binding.
  zmax_record response;
  int port = -1;
  if (handleDatagram(datagram, length, from, &port, &response)) {
    zmax_record request{};
    zmax_set_kind(&request, ZMAX_REQUEST);
    zmax_put(&request, ZMAX_OFF_REQUEST_KIND, (datagram[4] & 1) ? ZMAX_GETNEXT : ZMAX_GET);
    zmax_put(&request, ZMAX_OFF_COUNT, 3);
    zmax_set_oid_word(&request, 0, 1);
    zmax_set_oid_word(&request, 1, 3);
    zmax_set_oid_word(&request, 2, 6);
    (void)answers(request, response);
    (void)refused(response);
    std::vector<oid> name = answerName(response);
    netsnmp_variable_list *vb = nullptr;
    const oid prefix[] = {1, 3, 6, 1, 4, 1};
    snmp_varlist_add_variable(&vb, prefix, 6, ASN_NULL, nullptr, 0);
    if (vb != nullptr) {
      if (!name.empty()) snmp_set_var_objid(vb, name.data(), name.size());
      setValue(vb, response);
      snmp_free_varbind(vb);
    }
  }
  // The registrations live as long as the module; keep the table from growing across inputs.
  if (g_subagents.size() > 64) g_subagents.clear();
  return 0;
}
