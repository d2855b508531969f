/* Information-manager client routines shared by the fibre-array agent, the array-controller agent
 * and the event-log daemon.
 *
 * The information manager's calls, classes, relations, information types and request records are
 * those of infomgr.h (libzrvimgr.so). These routines open class roots, enumerate children, read
 * object information with the right size word, forward control requests, close handles, build
 * the list of a class's controllers with their targets, and print the text of a status.
 *
 * Handles live in 4-byte cells allocated and zero-filled for the purpose (zalloc_handle); every
 * routine that opens a handle closes it and frees its cell on every path out. Texts go to standard
 * error. The routines keep no state of their own: a list belongs to its caller.
 */
#ifndef ZRV_AGENTS_COMMON_INFOMGR_CLIENT_H
#define ZRV_AGENTS_COMMON_INFOMGR_CLIENT_H

#include "infomgr.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Classes the client routines open (the short ids of infomgr.h). */
#define IMC_CLASS_FIBRE 1
#define IMC_CLASS_ARRAY 2

/* Size words of the two information records. */
#define IMC_HOST_DEVICE_INFO_SIZE 84u
#define IMC_FIBRE_DEVICE_INFO_SIZE 20u

typedef struct target_node {
  struct target_node *next;
  int32_t index;
} target_node;

typedef struct ctlr_node {
  struct ctlr_node *next;
  uint16_t pci_vendor_id;
  uint16_t pci_device_id;
  uint32_t pci_subsystem_id;
  uint16_t slot_number;
  int32_t index;
  int32_t position;
  target_node *targets;
} ctlr_node;

/* Every number -1 (all bits set), no links. */
void init_ctlr_node(ctlr_node *node);

/* Fills `first` and appends further nodes for the controllers of `cls` (1 fibre, 2 array), each
 * with its targets (relation 0x8007). 0 when the enumeration ended normally, -1 on a failure. */
int build_host_ctlr_list(ctlr_node *first, int cls);

/* Index of the last node plus one; 0 for no node or a first node whose index is -1. */
int count_ctlr_nodes(const ctlr_node *first);

/* Frees the nodes after `first` and every target list (the first node belongs to the caller and
 * is reset). */
void free_ctlr_list(ctlr_node *first);

/* InfoMgrGetObjectInfo with the size word 84 for type 1, 20 for type 2, 0 otherwise. */
IM_STATUS get_object_info(IM_HANDLE handle, uint32_t info_type, void *buffer);

IM_STATUS infomgr_control(IM_HANDLE handle, uint32_t control, uint32_t direction, void *request,
                          uint32_t *size, uint32_t reserved5, uint32_t reserved6);

IM_STATUS infomgr_close(IM_HANDLE handle);

/* With a parent cell: InfoMgrEnumObject(parent, relation, index, result, 0, 0). Without: only
 * classes 1 and 2 are accepted (-1 otherwise, without calling the information manager), then
 * InfoMgrOpenObject(0, class, result, 0, 0). Returns the status (or -1 as said). */
int64_t open_or_enum_object(const IM_HANDLE *parent, uint32_t class_or_relation,
                            IM_HANDLE *result, uint32_t index);

/* A zero-filled block of `size` bytes stored in *result; 0, or -1 when memory is exhausted. */
int zalloc_handle(size_t size, void **result);

/* Frees the block when it is not null; 0. */
int free_if_set(void *block);

/* The status text print_infomgr_status writes after "ERROR: " (written into `out`, at most
 * `size` bytes with the terminating zero). */
void infomgr_status_text(IM_STATUS status, char *out, size_t size);

/* Writes "ERROR: " and the status text to standard error. */
void print_infomgr_status(IM_STATUS status);

#ifdef __cplusplus
}
#endif

#endif
