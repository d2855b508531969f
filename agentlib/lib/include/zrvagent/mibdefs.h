/* The MIB definition table and the pairs table of the build, and the sorted definition array.
 *
 * The definition table names every MIB variable of the build with its OID, type, access and status
 * words; the pairs table tells in which registry object (path, scalar group or table, instance count)
 * each served variable lives and remembers its item number. get_mib_defs joins them into
 * mibdefsarray, sorted by OID; rows without a pairs entry are not served. */
#ifndef ZRVAGENT_MIBDEFS_H
#define ZRVAGENT_MIBDEFS_H

#include <stdint.h>

#include "oid.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row of a compiled-in definition table. */
typedef struct zrv_mib_row {
  const char *name;
  const char *oid; /* dotted, without instance */
  const char *datatype;
  const char *access;
  const char *status;
} zrv_mib_row;

enum { ZRV_PAIR_SCALAR = 1, ZRV_PAIR_TABLE = 2 };

typedef struct pair_entry {
  char name[80];
  int32_t item_number;  /* learned on first use; -1 until then and after an out-of-range answer */
  uint8_t index_count;  /* instance sub-identifiers of a table row (0 for scalars) */
  char path[80];        /* registry object path without instance suffix, e.g. "host/cpu" */
  uint8_t kind;         /* ZRV_PAIR_SCALAR or ZRV_PAIR_TABLE */
} pair_entry;

typedef struct mibdefs {
  zrvoid *oid;
  pair_entry *pairs;
  int data_type;
  int access;
  int status;
  int row; /* position in the definition table */
} mibdefs;

typedef struct mibdefs_entry {
  mibdefs *def;
  const char *dot; /* the row's dotted OID text */
} mibdefs_entry;

extern mibdefs_entry *mibdefsarray;
extern int max_mibdefs;

/* The compiled-in tables of the selected build. */
const zrv_mib_row *zrv_mib_table(int *count);
pair_entry *zrv_pairs_table(int *count);

/* Builds the sorted definition array (replacing an earlier one). 0, or -1 (array empty) when memory
 * is short. */
int get_mib_defs(void);
/* Releases the definition array. */
void zrv_free_mib_defs(void);
pair_entry *locate_pair_entry(const char *name);
/* Heap copy of the dotted OID of name's definition (null when absent); its kind through *kind. */
char *get_oid_from_mibname(const char *name, int *kind);
void delete_mibdefs(mibdefs *def);

/* The remembered item number of a pairs entry (safe to use from several threads). */
int zrv_pair_item(const pair_entry *pair);
void zrv_pair_set_item(pair_entry *pair, int item);

void print_mibdefs_table(void);
void print_mibdefs_table_nor(void);
void print_mibdefs_table_all(void);
void print_registry_table(void);

#ifdef __cplusplus
}
#endif
#endif
