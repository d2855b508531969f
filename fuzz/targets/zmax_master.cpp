// zmaX datagrams as the master end (zma.so inside snmpd) takes them from its link socket: the
// module's own code is built into this target, so its internal receiver is fed directly.
// Input: two bytes of the sender's port, then the datagram.
#include "zma_module.cpp"

namespace {
// The sender's port, owned by root in the socket table the module reads.
int g_senderPort = 0;
std::string senderTable(const char *) {
  char line[160];
  std::snprintf(line, sizeof line, "  sl  local_address\n   0: 0100007F:%04X 00000000:0000 07 00000000:00000000 00:00000000 00000000     0\n",
                g_senderPort);
  return line;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  g_owners.setTableReader(senderTable);
  g_owners.setRecheck(std::chrono::milliseconds(0));
  g_owners.received();
  g_senderPort = data[0] | data[1] << 8;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  from.sin_port = htons(static_cast<uint16_t>(data[0] | data[1] << 8));
  const unsigned char *datagram = data + 2;
  const ssize_t length = static_cast<ssize_t>(size - 2);

  // Outside a request: registrations and unregistrations only.
  handleDatagram(datagram, length, from, nullptr, nullptr);
  // While a request waits: a response is taken from a registered peer's port and its value put
  // into a variable binding.
  if (std::none_of(g_subagents.begin(), g_subagents.end(), [&](const zma_subagent &s) { return s.port == g_senderPort; }))
    g_subagents.push_back({g_senderPort, "fuzz", 3, 0});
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
