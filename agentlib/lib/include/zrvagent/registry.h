/* Registry object files: one file per MIB object group instance (a scalar group or one table row).
 *
 * An object lies in memory exactly as in its file: a 252-byte header, 80-byte item records and the
 * data area with the items' values; all integers are 32-bit little-endian. The two address words of
 * the header hold offsets from the start of the object (never pointers), and an item's value offset
 * counts from its own record, so a file needs no relocation. Objects are allocated as one block and
 * released with a single free().
 *
 * get_obj validates a file before handing it out: the header's sizes must agree (total = 252 + 80 ×
 * items + data), texts must be terminated, and every item whose value lies outside the data area (or a
 * text value without its terminator) is logged and disabled so that no reader can use it. */
#ifndef ZRVAGENT_REGISTRY_H
#define ZRVAGENT_REGISTRY_H

#include <stdint.h>
#include <stdio.h>

#include "queue.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZRV_OBJ_PATH_SIZE 100
#define ZRV_OBJ_NAME_SIZE 60
#define ZRV_OBJ_MAX_INDEX 15
#define ZRV_ITEM_NAME_SIZE 60

typedef struct obj {
  int32_t owner;                   /*   0 the owning agent's mailbox (its pid) */
  char path[ZRV_OBJ_PATH_SIZE];    /*   4 path given at creation, relative to the registry root */
  char name[ZRV_OBJ_NAME_SIZE];    /* 104 last two path components, e.g. host/cpu.3 */
  uint32_t key;                    /* 164 ordering key chosen by the agent */
  int32_t index[ZRV_OBJ_MAX_INDEX];/* 168 instance numbers parsed from the name */
  int32_t index_count;             /* 228 valid entries of index */
  int32_t total_size;              /* 232 header + items + data; the file's length */
  int32_t item_count;              /* 236 */
  int32_t data_size;               /* 240 */
  uint32_t item_table;             /* 244 offset of the first item record (252) */
  uint32_t data_area;              /* 248 offset of the data area (252 + 80 × item count) */
} obj;

/* Item types, access codes and states. */
enum { ZRV_ITEM_UNSIGNED = 0, ZRV_ITEM_SIGNED = 1, ZRV_ITEM_STRING = 2, ZRV_ITEM_RAW = 3, ZRV_ITEM_OID = 4,
       ZRV_ITEM_IPADDR = 5, ZRV_ITEM_GAUGE = 6 };
enum { ZRV_ACCESS_RDWR = 0, ZRV_ACCESS_WR = 1, ZRV_ACCESS_RD = 2 };
enum { ZRV_STATE_DISABLED = 0, ZRV_STATE_ENABLED = 1 };

typedef struct item_info {
  char name[ZRV_ITEM_NAME_SIZE]; /*  0 MIB object name, zero-padded (60 characters: no terminator) */
  uint16_t max_length;           /* 60 bytes available for the value */
  uint16_t length;               /* 62 the value's length (raw bytes, IP addresses) */
  uint8_t type;                  /* 64 ZRV_ITEM_* */
  uint8_t access;                /* 65 ZRV_ACCESS_* */
  uint8_t state;                 /* 66 ZRV_STATE_*; a disabled item refuses sets */
  uint8_t pad;                   /* 67 */
  uint32_t set_handler;          /* 68 the owner's set handler number (zrv_item_set_handler); 0 = copy */
  int32_t value_offset;          /* 72 offset of the value from this record */
  int32_t id;                    /* 76 from get_id */
} item_info;

/* A set handler of the owning agent: (phase 1 validate / 2 commit, object, item, value, length). The
 * item records a process-local handler number, so the handler is meaningful only in its agent. */
typedef int (*zrv_set_handler)(int phase, obj *object, item_info *item, const void *value, int length);

/* The owner stamped into new objects (-1 until register_mbox), and the agent's object queue. */
extern int agent_mbox;
extern Q agent_obj_Q;

int register_mbox(int pid);
int get_id(void); /* 1, 2, 3 ... */

/* Allocates a zeroed object of data_size data bytes and item_count items for path (relative to the
 * registry root; at most 99 characters, a name of at most 59, at most 15 instance numbers). With
 * parse_index the name's numeric suffix fills index and index_count. With a queue, refuses (null) a
 * name already queued and otherwise inserts in ascending key order (equal keys after the existing
 * ones). Creates the directories of the path. Null on refusal or when memory is short. */
obj *create_obj(Q *queue, uint32_t key, const char *path, int parse_index, int data_size, int item_count);
/* Fills one item record; value must lie in the data area of info's object. */
int init_info(int id, item_info *info, const char *name, int length, int type, int access, int state,
              void *value, zrv_set_handler handler);
/* Writes the object whole to its path (mode 02640), relative to the working directory. */
int log_data(obj *object);
/* Reads and validates an object file whole (21 attempts while it is short or inconsistent); null when
 * it cannot be opened or stays unusable. Release with free(). */
obj *get_obj(const char *path);
obj *find_obj(Q *queue, uint32_t key, const char *name);
int delete_obj(Q *queue, obj *object, uint32_t key);
int obj_scmp(const void *name, const void *object);   /* 0 when name equals the object's name */
int obj_vcmp(const void *key, const void *object);    /* key (uint32_t *) against the object's key */
int obj_ncmp(const void *object_a, const void *object_b);
int get_item_num(const char *name, const obj *object);
const char *get_index_num(const char *name); /* the instance suffix after its '.', or null */
/* The name up to its instance suffix, in a static buffer of 14 bytes (longer names are cut, logged). */
char *get_index_name(const char *name);
/* Splits name's instance suffix (in place) into at most 15 ints; -1 without a suffix. */
int cvt_str_to_int_array(int *ints, char *name, int *count);
int update_all_obj_mbox(const char *directory);
void print_obj(FILE *stream, const obj *object, int with_items);

/* The item records, the data area, item n (null when out of range) and item n's value: null when the
 * item does not exist or its value does not lie inside the data area. */
item_info *obj_items(const obj *object);
char *obj_data(const obj *object);
item_info *obj_item(const obj *object, int n);
void *item_value(const obj *object, int n);
/* The set handler recorded in an item (null for none). */
zrv_set_handler zrv_item_set_handler(const item_info *item);

#ifdef __cplusplus
}
#endif
#endif
