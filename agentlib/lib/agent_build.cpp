// The build a program runs as: family directory, registry root, served trees, and the compiled-in
// MIB definition and pairs tables of the foundation and storage builds. The table rows live in the
// data files of agentlib/data, one macro call per row.
#include "zrvagent/agent_build.h"

#include <cstring>

#include "host_path.h"
#include "zrvagent/mibdefs.h"

namespace {

constexpr zrv_served_tree kFoundationTrees[] = {{10, 1, 3, 1}, {11, 1, 19, 1}, {21, 1, 0, 1}};
constexpr zrv_served_tree kStorageTrees[] = {{3, 1, 17, 1}, {5, 1, 18, 1}, {7, 1, 1, 1},
                                             {8, 1, 11, 1}, {14, 1, 4, 1}, {16, 1, 7, 1}};
constexpr zrv_served_tree kNicTrees[] = {{18, 1, 2, 1}};
constexpr zrv_served_tree kServerTrees[] = {{1, 1, 13, 1}, {2, 1, 21, 1}, {6, 1, 17, 1}, {9, 1, 6, 1}, {22, 1, 2, 1}};

#define ZRV_MIB_ROW(name, oid, type, access, status) {name, oid, type, access, status},
constexpr zrv_mib_row kFoundationMib[] = {
#include "foundation_mib.def"
};
constexpr zrv_mib_row kStorageMib[] = {
#include "storage_mib.def"
};
#undef ZRV_MIB_ROW

// Item numbers are learned at run time, so the pairs tables are writable.
#define ZRV_MIB_PAIR(name, path, kind, index_count) {name, -1, index_count, path, kind},
pair_entry foundationPairs[] = {
#include "foundation_pairs.def"
};
pair_entry storagePairs[] = {
#include "storage_pairs.def"
};
#undef ZRV_MIB_PAIR

template <typename T, size_t N> constexpr int countOf(T (&)[N]) { return static_cast<int>(N); }

struct Build {
  const char *familyDir;
  const char *registryRoot;
  const zrv_served_tree *trees;
  int treeCount;
  const zrv_mib_row *mib; // the MIB definition and pairs tables (none for the NIC and server builds)
  int mibCount;
  pair_entry *pairs;
  int pairCount;
};

const Build kBuilds[] = {
    {nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0},
    {"/opt/zorvan/foundation", "/var/spool/zorvan/foundation/registry", kFoundationTrees, countOf(kFoundationTrees),
     kFoundationMib, countOf(kFoundationMib), foundationPairs, countOf(foundationPairs)},
    {"/opt/zorvan/storage", "/var/spool/zorvan/storage/registry", kStorageTrees, countOf(kStorageTrees),
     kStorageMib, countOf(kStorageMib), storagePairs, countOf(storagePairs)},
    {"/opt/zorvan/NIC", "/var/spool/zorvan/NIC/registry", kNicTrees, countOf(kNicTrees), nullptr, 0, nullptr, 0},
    {nullptr, "/var/spool/zorvan/server/registry", kServerTrees, countOf(kServerTrees), nullptr, 0, nullptr, 0},
};

int selected = ZRV_BUILD_NONE;

} // namespace

extern "C" {

int zrv_select_agent_build(int build) {
  if (build < ZRV_BUILD_NONE || build > ZRV_BUILD_SERVER)
    return -1;
  zrv_free_mib_defs();
  selected = build;
  // The item numbers of the build's pairs are learned afresh.
  for (int i = 0; i < kBuilds[build].pairCount; ++i)
    zrv_pair_set_item(&kBuilds[build].pairs[i], -1);
  return 0;
}

int zrv_agent_build(void) { return selected; }

const char *zrv_family_directory(void) { return kBuilds[selected].familyDir; }

const char *zrv_registry_root_path(void) { return kBuilds[selected].registryRoot; }

int zrv_registry_root(char *out, int size) {
  const char *root = zrv_registry_root_path();
  if (!root || size <= 0)
    return -1;
  size_t n = zrv_host_path(root, out, static_cast<size_t>(size));
  return n < static_cast<size_t>(size) ? 0 : -1;
}

const zrv_served_tree *zrv_served_trees(int *count) {
  if (count)
    *count = kBuilds[selected].treeCount;
  return kBuilds[selected].trees;
}

const zrv_mib_row *zrv_mib_table(int *count) {
  if (count)
    *count = kBuilds[selected].mibCount;
  return kBuilds[selected].mib;
}

pair_entry *zrv_pairs_table(int *count) {
  if (count)
    *count = kBuilds[selected].pairCount;
  return kBuilds[selected].pairs;
}

} // extern "C"
