// The compiled-in MIB definition and pairs tables of the foundation and storage builds. The rows
// live in the data files of agentlib/data, one macro call per row.
#include "build_tables.h"
#include "zrvagent/agent_build.h"
#include "zrvagent/mibdefs.h"

namespace {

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

const zrv_mib_row *currentMib = nullptr;
int currentMibCount = 0;
pair_entry *currentPairs = nullptr;
int currentPairCount = 0;

} // namespace

namespace zrv::agent {

void selectMibTables(int build) {
  currentMib = nullptr;
  currentMibCount = 0;
  currentPairs = nullptr;
  currentPairCount = 0;
  if (build == ZRV_BUILD_FOUNDATION) {
    currentMib = kFoundationMib;
    currentMibCount = countOf(kFoundationMib);
    currentPairs = foundationPairs;
    currentPairCount = countOf(foundationPairs);
  } else if (build == ZRV_BUILD_STORAGE) {
    currentMib = kStorageMib;
    currentMibCount = countOf(kStorageMib);
    currentPairs = storagePairs;
    currentPairCount = countOf(storagePairs);
  }
  for (int i = 0; i < currentPairCount; ++i)
    zrv_pair_set_item(&currentPairs[i], -1);
}

} // namespace zrv::agent

extern "C" {

const zrv_mib_row *zrv_mib_table(int *count) {
  if (count)
    *count = currentMibCount;
  return currentMib;
}

pair_entry *zrv_pairs_table(int *count) {
  if (count)
    *count = currentPairCount;
  return currentPairs;
}

} // extern "C"
