/* Registry lookup of MIB objects: get and getnext answered from the registry object files.
 *
 * An OID is mapped through the sorted definition array to a registry object and an item; the file is
 * read whole and the item's value becomes a typed zrvmibvalue. Getnext walks the definitions in OID
 * order and, within a table, the instances present in the registry directory. The version objects of
 * each served tree (<tree>.1.1.0, .1.2.0, .1.3.0) are answered from the build's table when the
 * registry cannot answer for them. */
#ifndef ZRVAGENT_MIB_LOOKUP_H
#define ZRVAGENT_MIB_LOOKUP_H

#include <stddef.h>
#include <stdint.h>

#include "mibdefs.h"
#include "oid.h"
#include "registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Served-tree table of the build. */
int get_mib_branch(int tree);            /* tree when served, else -1 */
int get_mib_major_revision(int tree);    /* -1 for a tree not served */
int get_mib_minor_revision(int tree);
int get_mib_condition(int tree);
int get_smallest_mib_branch(void);
int get_largest_mib_branch(void);
int get_next_mib_branch(int tree);       /* smallest served tree above tree, or -1 */
int is_oid_in_current_package(const zrvoid *oid);
int is_dot_in_current_package(const char *text);

/* Writes the registry path of the object an OID instantiates (registry root resolved under ZRV_ROOT)
 * into path (size bytes); 0 with the definition through *def, or -1. */
int locate_oid_registry_file(const zrvoid *oid, char *path, size_t size, mibdefs **def);
/* Loads the object and finds the item; 0 with the object (free() it) and item number, else -1. */
int get_mib_obj(const zrvoid *oid, obj **object, int *item);
/* A new value from item `item` of the object; null when the item has no usable value. */
zrvmibvalue *zrv_compose_mib_value(const obj *object, int item);
/* 0 with a new value (the caller deletes it), else -1. */
int zrv_mib_get(const zrvoid *oid, zrvmibvalue **value);
/* 0 with a new value and the next OID (both deleted by the caller), else -1. */
int zrv_mib_getnext(const zrvoid *oid, zrvmibvalue **value, zrvoid **next);
/* The getnext of oid as a peer manager answers it, handed to `answer` without a copy: the registry's
 * next object, or the version object that lies before it (or after oid, where the registry has none).
 * `next` and `value` (its octets the object's own bytes, a text's followed by its zero) are good
 * during the call only, which runs while the registry lookup's lock is held: `answer` must not call
 * the lookup. 0 once `answer` was called, -1 when there is no answer. */
typedef void (*zrv_mib_answer_fn)(const zrvoid *next, const zrvmibvalue *value, void *context);
int zrv_mib_getnext_answer(const zrvoid *oid, zrv_mib_answer_fn answer, void *context);
/* The get of oid handed to `answer` in the same way (the OID is oid itself): the registry's object,
 * else the version object it names. 0 once `answer` was called, -1 when there is no answer. */
int zrv_mib_get_answer(const zrvoid *oid, zrv_mib_answer_fn answer, void *context);
/* Between these two calls the calling thread's lookups take the registry's changes once, at the
   first lookup, instead of at every lookup: the answers made for one request (a getnext and those
   it reads ahead) all see the registry as it was when the request was taken. Calls do not nest. */
void zrv_mib_hold_begin(void);
void zrv_mib_hold_end(void);
/* Lets the calling thread's lookups learn of the registry's changes from a signal (SIGIO, sent to
   this thread alone and handled with its system calls restarted) instead of asking the kernel at
   every lookup; they still see every change finished before they began. For the one thread that
   answers a link's requests. 1 when it does; 0 when another thread does or the process handles
   SIGIO itself (the thread's lookups then ask at each lookup, as every other thread's do). */
int zrv_mib_signal_changes(void);
/* The registry's getnext alone: 0 with the loaded object (free() it), its item and the answer OID. */
int getnext_mib_obj(const zrvoid *oid, obj **object, int *item, zrvoid **next);
/* Index of the definition the OID lies at or within, else of the smallest above it; -1 when none. */
int locate_next_geq_oid(const zrvoid *oid);
/* The first object of definition `index` after the request whose item has a usable value: 0 with the
 * object (free() it), its item and the instance numbers (at most 5, *count of them; 0 for a scalar),
 * else -1. Table rows that cannot be read or lack a usable value are passed over. */
int get_first_obj(const zrvoid *oid, int index, obj **object, int *item, int32_t *instance, int *count);
/* The next instance of the table whose objects are path.<n>.<n>... above the *count numbers of bound:
 * first the bound with its last number plus one, else the smallest candidate of the directory. Only
 * instances of at most 5 numbers, each from 0 to 268435454, are chosen; they are compared with the
 * bound in OID order (bound numbers as unsigned sub-identifiers, over the candidate's length, a
 * missing bound number below every number), so the answer always lies above the bound.
 * 0 with the instance in result (5 words) and its length in *count, else -1. */
int get_next_index(const char *path, const int32_t *bound, int *count, int32_t *result);

/* Version objects. */
zrvmibvalue *is_there_mib_revision_or_condition(const zrvoid *oid);
zrvmibvalue *is_there_next_mib_revision_or_condition(const zrvoid *oid, zrvoid **next);
/* For a caller holding the registry's answer *next: when a version object lies after oid and before
 * *next, returns its value and replaces *next by its OID (the old one is deleted); else null. */
zrvmibvalue *donot_skip_mib_revision_or_condition(const zrvoid *oid, zrvoid **next);

/* Tokenizer over the text between bptr and eptr; the token's text is left in `text`. */
enum { TOK_SLASH = 1, TOK_HASH = 2, TOK_MINUS = 3, TOK_COMMA = 4, TOK_SEMI = 5, TOK_QUOTE = 6,
       TOK_DOT = 8, TOK_EQUAL = 9, TOK_COLON = 10, TOK_STRING = 11, TOK_NEWLINE = 12, TOK_ID = 13,
       TOK_NUMBER = 14, TOK_END = -1 };
extern char *bptr;
extern char *eptr;
extern char text[80];
int get_token(void);
int fsize(const char *path); /* a file's size, or -1 */

#ifdef __cplusplus
}
#endif
#endif
