// The sorted MIB definition array of the build.
#include "zrvagent/mibdefs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zrvagent/agentlog.h"

extern "C" {
// One entry for each MIB row that has a pairs entry, sorted by OID. The array, each def and its
// oid are heap memory owned here, while def->pairs and the dot text are borrowed from the
// compiled-in tables.
mibdefs_entry *mibdefsarray = nullptr;
int max_mibdefs = 0;
}

namespace {

constexpr int kInitialCapacity = 1024;
constexpr int kGrowth = 128;

// Frees definitions along with the array, so it also serves a half-built array in get_mib_defs.
// The dot strings belong to the MIB table and stay.
void freeEntries(mibdefs_entry *entries, int count) {
  for (int i = 0; i < count; ++i)
    delete_mibdefs(entries[i].def);
  std::free(entries);
}

} // namespace

extern "C" {

// Item numbers go through relaxed atomics: a reader on another thread sees a whole old or new
// value, but nothing about the order of other memory. A value of -1 means that no item number has
// been learned yet.
int zrv_pair_item(const pair_entry *pair) { return __atomic_load_n(&pair->item_number, __ATOMIC_RELAXED); }

void zrv_pair_set_item(pair_entry *pair, int item) { __atomic_store_n(&pair->item_number, item, __ATOMIC_RELAXED); }

void delete_mibdefs(mibdefs *def) {
  if (!def)
    return;
  zrv_delete_oid(def->oid);
  std::free(def);
}

// Resetting pointer and count makes a second call harmless, and get_mib_defs relies on that when
// it starts.
void zrv_free_mib_defs(void) {
  freeEntries(mibdefsarray, max_mibdefs);
  mibdefsarray = nullptr;
  max_mibdefs = 0;
}

// Linear, case-sensitive search in which the first match wins. A null name, or a build without
// tables (count 0), gives null.
pair_entry *locate_pair_entry(const char *name) {
  int count = 0;
  pair_entry *pairs = zrv_pairs_table(&count);
  for (int i = 0; name && i < count; ++i)
    if (std::strcmp(pairs[i].name, name) == 0)
      return &pairs[i];
  return nullptr;
}

// Joins the selected MIB table with the pairs table by name and publishes the sorted result. The
// old array goes first, so a failure returns -1 and leaves an empty table, and pointers into the
// old one are dead after any call. selectMibTables has to run before this, or there are no rows to
// join.
int get_mib_defs(void) {
  zrv_free_mib_defs();
  int rows = 0;
  const zrv_mib_row *table = zrv_mib_table(&rows);
  int capacity = kInitialCapacity;
  auto *entries = static_cast<mibdefs_entry *>(std::malloc(sizeof(mibdefs_entry) * capacity));
  if (!entries) {
    agentlog_fprintf(stderr, "Failed to create initial mibdefsarray\n");
    return -1;
  }
  int count = 0;
  for (int r = 0; r < rows; ++r) {
    pair_entry *pair = locate_pair_entry(table[r].name);
    if (!pair)
      continue;
    if (count == capacity) {
      // Room goes from 1024 to 1152, then 1280, and so on.
      capacity += kGrowth;
      auto *grown = static_cast<mibdefs_entry *>(std::realloc(entries, sizeof(mibdefs_entry) * capacity));
      if (!grown) {
        agentlog_fprintf(stderr, "Failed to realloc mibdefsarray to %d\n", capacity);
        // When realloc fails the old block is still valid, so it must be freed with the
        // definitions it holds.
        freeEntries(entries, count);
        return -1;
      }
      entries = grown;
    }
    auto *def = static_cast<mibdefs *>(std::calloc(1, sizeof(mibdefs)));
    zrvoid *oid = def ? zrv_make_oid_from_dot(table[r].oid) : nullptr;
    if (!oid) {
      std::free(def);
      agentlog_fprintf(stderr, "Failed to realloc mibdefsarray to %d\n", capacity);
      freeEntries(entries, count);
      return -1;
    }
    def->oid = oid;
    def->pairs = pair;
    def->data_type = zrv_mib_datatype(table[r].datatype);
    def->access = zrv_mib_access(table[r].access);
    def->status = zrv_mib_status(table[r].status);
    // Sorting loses the table position, so it is kept here for print_mibdefs_table_all.
    def->row = r;
    // The entry is counted only once its def is complete, so the error paths never free a
    // half-made one.
    entries[count++] = {def, table[r].oid};
  }
  // Realloc to zero bytes may free the block, so an empty result keeps its initial one. A failed
  // trim just keeps the larger block.
  if (count > 0) {
    if (auto *trimmed = static_cast<mibdefs_entry *>(std::realloc(entries, sizeof(mibdefs_entry) * count)))
      entries = trimmed;
  }
  // Stable, so rows with equal OIDs stay in table order.
  std::stable_sort(entries, entries + count, [](const mibdefs_entry &a, const mibdefs_entry &b) {
    return zrv_compare_oids(a.def->oid, b.def->oid) < 0;
  });
  mibdefsarray = entries;
  max_mibdefs = count;
  return 0;
}

// Returns a malloc copy of the dotted OID that the caller frees. The kind is written only on
// success; on a null or unknown name it is left alone.
char *get_oid_from_mibname(const char *name, int *kind) {
  for (int i = 0; name && i < max_mibdefs; ++i) {
    const mibdefs *def = mibdefsarray[i].def;
    if (std::strcmp(def->pairs->name, name) != 0)
      continue;
    char *copy = static_cast<char *>(std::malloc(std::strlen(mibdefsarray[i].dot) + 1));
    if (!copy)
      return nullptr;
    std::strcpy(copy, mibdefsarray[i].dot);
    if (kind)
      *kind = def->pairs->kind;
    return copy;
  }
  return nullptr;
}

void print_mibdefs_table(void) {
  for (int i = 0; i < max_mibdefs; ++i) {
    const mibdefs *d = mibdefsarray[i].def;
    const pair_entry *p = d->pairs;
    agentlog_fprintf(stderr, "%5d oid_length =%2d asn_dot = %s\n", i, d->oid->count, mibdefsarray[i].dot);
    agentlog_fprintf(stderr, "%5d  data_type =%2d, access =%2d, status =%2d, pairs_ptr=%ul\n", i, d->data_type,
                     d->access, d->status, static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
    agentlog_fprintf(stderr, "%5d  pairs info: %s %d %d %s %d\n", i, p->name, zrv_pair_item(p), p->index_count,
                     p->path, p->kind);
  }
}

void print_mibdefs_table_nor(void) {
  for (int i = 0; i < max_mibdefs; ++i) {
    const mibdefs *d = mibdefsarray[i].def;
    agentlog_fprintf(stderr, "%-30s %-30s %-20s\n", d->pairs->name, mibdefsarray[i].dot, d->pairs->path);
  }
}

void print_mibdefs_table_all(void) {
  for (int i = 0; i < max_mibdefs; ++i) {
    const mibdefs *d = mibdefsarray[i].def;
    const pair_entry *p = d->pairs;
    // Index 7 is the number after the enterprise: 3 in 1.3.6.1.4.1.9.3. With row 12 the line
    // starts with #003012; shorter OIDs show tree 0.
    int tree = d->oid->count > 7 ? static_cast<int>(d->oid->subids[7]) : 0;
    agentlog_fprintf(stderr, "#%03d%03d %-30s %-30s %-20s %-16s %-16s %-8s %d\n", tree, d->row, p->name,
                     mibdefsarray[i].dot, p->path, zrv_mib_datatype_str(d->data_type), zrv_mib_access_str(d->access),
                     p->kind == ZRV_PAIR_SCALAR ? "SCALAR" : "TABLE", p->index_count);
  }
}

// Reads the pairs table directly, so it works before get_mib_defs has run and also lists pairs
// that have no MIB row.
void print_registry_table(void) {
  int count = 0;
  const pair_entry *pairs = zrv_pairs_table(&count);
  for (int i = 0; i < count; ++i)
    agentlog_fprintf(stderr, "%d %s %d %d %s %d\n", i, pairs[i].name, zrv_pair_item(&pairs[i]), pairs[i].index_count,
                     pairs[i].path, pairs[i].kind);
}

} // extern "C"
