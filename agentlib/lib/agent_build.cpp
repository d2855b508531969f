// The build a program runs as: family directory, registry root and served trees.
#include "zrvagent/agent_build.h"

#include <cstring>

#include "build_tables.h"
#include "host_path.h"
#include "zrvagent/mibdefs.h"

namespace {

constexpr zrv_served_tree kFoundationTrees[] = {{10, 1, 3, 1}, {11, 1, 19, 1}, {21, 1, 0, 1}};
constexpr zrv_served_tree kStorageTrees[] = {{3, 1, 17, 1}, {5, 1, 18, 1}, {7, 1, 1, 1},
                                             {8, 1, 11, 1}, {14, 1, 4, 1}, {16, 1, 7, 1}};
constexpr zrv_served_tree kNicTrees[] = {{18, 1, 2, 1}};
constexpr zrv_served_tree kServerTrees[] = {{1, 1, 13, 1}, {2, 1, 21, 1}, {6, 1, 17, 1}, {9, 1, 6, 1}, {22, 1, 2, 1}};

struct Build {
  const char *familyDir;
  const char *registryRoot;
  const zrv_served_tree *trees;
  int treeCount;
};

template <size_t N> constexpr int countOf(const zrv_served_tree (&)[N]) { return static_cast<int>(N); }

const Build kBuilds[] = {
    {nullptr, nullptr, nullptr, 0},
    {"/opt/zorvan/foundation", "/var/spool/zorvan/foundation/registry", kFoundationTrees, countOf(kFoundationTrees)},
    {"/opt/zorvan/storage", "/var/spool/zorvan/storage/registry", kStorageTrees, countOf(kStorageTrees)},
    {"/opt/zorvan/NIC", "/var/spool/zorvan/NIC/registry", kNicTrees, countOf(kNicTrees)},
    {nullptr, "/var/spool/zorvan/server/registry", kServerTrees, countOf(kServerTrees)},
};

int selected = ZRV_BUILD_NONE;

} // namespace

extern "C" {

int zrv_select_agent_build(int build) {
  if (build < ZRV_BUILD_NONE || build > ZRV_BUILD_SERVER)
    return -1;
  zrv_free_mib_defs();
  selected = build;
  zrv::agent::selectMibTables(build);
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

} // extern "C"
