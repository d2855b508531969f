// Generates the master end's object list from the MIB definition tables of the foundation and
// storage builds:
//
//   <out>/opt/zorvan/zmaobjects.conf           one object-file path (a host path) per line
//   <out>/opt/zorvan/mibs/<build>.zmaobj       "<OID below 1.3.6.1.4.1.52807> <type> <access>" per line
//
// Every served variable of a build (a row with a registry object) is listed, and the version objects
// <tree>.1.1, .1.2 and .1.3 of every served tree but 9. A row whose access the table does not give
// is listed as READWRITE, and one whose data type it does not give as ANY: the registry item's own
// access and type decide a set (its peer manager refuses it at the first set phase).
//
// Object files that other agents generate (the NIC agent's) are listed after the two builds' own.
//
// Usage: zmaobjgen <out directory> [<host path of another object file> ...]
#include "zrvagent/agent_build.h"
#include "zrvagent/mibdefs.h"
#include "zrvagent/oid.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

constexpr const char *kEnterprisePrefix = "1.3.6.1.4.1.52807.";

const char *typeWord(int datatype) {
  switch (datatype) {
  case ZRV_MIB_DT_DISPLAYSTRING: return "STRING";
  case ZRV_MIB_DT_OCTETSTRING:
  case ZRV_MIB_DT_PHYSADDRESS: return "OCTET";
  case ZRV_MIB_DT_OBJECTID: return "OID";
  case ZRV_MIB_DT_IPADDRESS:
  case ZRV_MIB_DT_NETWORKADDRESS: return "IPADDRESS";
  case ZRV_MIB_DT_COUNTER: return "COUNTER";
  case ZRV_MIB_DT_GAUGE: return "GAUGE";
  case ZRV_MIB_DT_UNKNOWN: return "ANY"; // the registry item's own type decides a set
  default: return "INTEGER";
  }
}

const char *accessWord(int access) {
  return access == ZRV_MIB_ACC_READ_ONLY || access == ZRV_MIB_ACC_NOT_ACCESSIBLE ? "READONLY" : "READWRITE";
}

// <tree>.1.1, <tree>.1.2 or <tree>.1.3: the version objects, read-only integers.
bool isVersionObject(const std::string &below) {
  auto dot = below.find('.');
  return dot != std::string::npos && below.size() == dot + 4 && below.compare(dot, 3, ".1.") == 0 &&
         below[dot + 3] >= '1' && below[dot + 3] <= '3';
}

bool writeBuild(int build, const std::string &path) {
  if (zrv_select_agent_build(build) != 0) return false;
  std::ofstream out(path);
  if (!out) return false;
  std::set<std::string> listed;
  int rows = 0;
  const zrv_mib_row *table = zrv_mib_table(&rows);
  for (int i = 0; i < rows; ++i) {
    const zrv_mib_row &row = table[i];
    if (locate_pair_entry(row.name) == nullptr) continue; // not served by this build
    if (std::strncmp(row.oid, kEnterprisePrefix, std::strlen(kEnterprisePrefix)) != 0) continue;
    if (zrv_mib_access(row.access) == ZRV_MIB_ACC_NOT_ACCESSIBLE) continue;
    std::string below = row.oid + std::strlen(kEnterprisePrefix);
    if (!listed.insert(below).second) continue;
    const bool version = isVersionObject(below);
    out << below << ' ' << (version ? "INTEGER" : typeWord(zrv_mib_datatype(row.datatype))) << ' '
        << (version ? "READONLY" : accessWord(zrv_mib_access(row.access))) << '\n';
  }
  int trees = 0;
  const zrv_served_tree *served = zrv_served_trees(&trees);
  for (int t = 0; t < trees; ++t) {
    if (served[t].tree == 9) continue;
    for (int leaf = 1; leaf <= 3; ++leaf) {
      std::string below = std::to_string(served[t].tree) + ".1." + std::to_string(leaf);
      if (listed.insert(below).second) out << below << " INTEGER READONLY\n";
    }
  }
  return static_cast<bool>(out);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zmaobjgen <out directory> [<object file> ...]\n");
    return 2;
  }
  const std::string root = argv[1];
  for (const char *dir : {"/opt", "/opt/zorvan", "/opt/zorvan/mibs"}) mkdir((root + dir).c_str(), 0755);
  struct {
    int build;
    const char *file;
  } const builds[] = {{ZRV_BUILD_FOUNDATION, "/opt/zorvan/mibs/foundation.zmaobj"},
                      {ZRV_BUILD_STORAGE, "/opt/zorvan/mibs/storage.zmaobj"}};
  std::ofstream list(root + "/opt/zorvan/zmaobjects.conf");
  for (const auto &b : builds) {
    if (!writeBuild(b.build, root + b.file)) {
      std::fprintf(stderr, "zmaobjgen: cannot write %s%s\n", root.c_str(), b.file);
      return 1;
    }
    list << b.file << '\n';
  }
  for (int i = 2; i < argc; ++i) list << argv[i] << '\n';
  zrv_free_mib_defs();
  return list ? 0 : 1;
}
