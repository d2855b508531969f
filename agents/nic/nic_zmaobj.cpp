// Writes the NIC MIB's objects for the master end of the zmaX link from the agent's own variable
// table: <out>/opt/zorvan/mibs/nic.zmaobj, "<OID below 1.3.6.1.4.1.52807> <type> <access>" per line.
//
// Usage: nic_zmaobj <out directory>
#include "nic_mib.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

const char *typeWord(u_char type) {
  switch (type) {
  case ASN_OCTET_STR: return "OCTET";
  case ASN_COUNTER: return "COUNTER";
  case ASN_GAUGE: return "GAUGE";
  case ASN_IPADDRESS: return "IPADDRESS";
  case ASN_OBJECT_ID: return "OID";
  default: return "INTEGER";
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nic_zmaobj <out directory>\n");
    return 2;
  }
  const std::string root = argv[1];
  for (const char *dir : {"/opt", "/opt/zorvan", "/opt/zorvan/mibs"}) mkdir((root + dir).c_str(), 0755);
  std::ofstream out(root + "/opt/zorvan/mibs/nic.zmaobj");
  for (const struct variable7 &v : zrvNic_variables) {
    out << 18;
    for (int i = 0; i < v.namelen; ++i) out << '.' << v.name[i];
    out << ' ' << typeWord(v.type) << ' ' << (v.acl == NETSNMP_OLDAPI_RWRITE ? "READWRITE" : "READONLY") << '\n';
  }
  return out ? 0 : 1;
}
