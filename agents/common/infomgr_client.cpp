// Information-manager client routines: class roots, children, object information, control
// requests, the controller list of a class and the status texts.
#include "infomgr_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Wraps the information manager's handle calls and uses them to build a linked list of a class's
// controllers with their targets. build_host_ctlr_list opens the class root, enumerates
// controllers by rising index, copies each one's PCI data into a node and has collectTargets walk
// one level further down. Handles sit in heap cells that closeCell closes and frees, with zero
// meaning no open handle. Status codes are turned into text through a table. The caller supplies
// the first node and releases the rest with free_ctlr_list.
struct StatusText {
  IM_STATUS status;
  const char *text;
};

const StatusText kStatusTexts[] = {
    {IM_STATUS_BUFFER_TOO_SMALL, "Buffer size too small\n"},
    {IM_STATUS_BUFFER_TOO_BIG, "Buffer size too big\n"},
    {IM_STATUS_NO_MORE_OBJECTS, "No More Objects\n"},
    {IM_STATUS_NOT_IMPLEMENTED, "Not Implemented\n"},
    {IM_STATUS_OBJECT_IN_USE, "Object Still In Use\n"},
    {IM_STATUS_RESOURCE_ALLOC, "Resource Alloc\n"},
    {IM_STATUS_INTERNAL, "Internal\n"},
    {IM_STATUS_UNSUPPORTED, "Unsupported\n"},
    {IM_STATUS_INVALID_PARAMETER, "Invalid Paramater\n"},
    {IM_STATUS_TIMEOUT, "Timeout\n"},
    {IM_STATUS_NOT_PRESENT, "Not Present\n"},
    {IM_STATUS_INVALID_HANDLE, "Invalid Handle\n"},
    {IM_STATUS_DRIVER_ERROR, "Driver Error\n"},
    {IM_STATUS_INSUFFICIENT_RIGHTS, "Insufficient Rights\n"},
};

// A handle cell: allocated zero-filled, closed (when it holds a handle) and freed together.
IM_HANDLE *newCell(const char *failureText) {
  void *cell = nullptr;
  if (zalloc_handle(sizeof(IM_HANDLE), &cell) != 0) {
    std::fputs(failureText, stderr);
    return nullptr;
  }
  return static_cast<IM_HANDLE *>(cell);
}

void closeCell(IM_HANDLE *cell) {
  if (cell == nullptr) return;
  // A zero cell skips the close, so the same call cleans up both before and after a successful
  // open.
  if (*cell != 0) infomgr_close(*cell);
  free_if_set(cell);
}

void freeTargets(target_node *t) {
  while (t != nullptr) {
    target_node *next = t->next;
    std::free(t);
    t = next;
  }
}

// The targets of one controller (relation 0x8007), appended to its node. False on a failure
// (the text is written; the caller closes the controller and the root).
bool collectTargets(IM_HANDLE *controller, ctlr_node *node) {
  // tail addresses the link to fill next, so targets keep enumeration order without a search for
  // the end.
  target_node **tail = &node->targets;
  for (uint32_t j = 0;; ++j) {
    IM_HANDLE *target = newCell("Unable to allocate handle for phRDHandle \n");
    if (target == nullptr) return false;
    // A non-zero result ends the walk: if indexes 0 and 1 open and 2 does not, the node keeps two
    // targets.
    if (open_or_enum_object(controller, IM_RELATION_TARGETS, target, j) != 0) {
      *target = 0; // a failed enumeration hands out no handle
      closeCell(target);
      return true;
    }
    auto *t = static_cast<target_node *>(std::calloc(1, sizeof(target_node)));
    if (t == nullptr) {
      closeCell(target);
      return false;
    }
    // Only the index is kept; the handle served to show that the target exists and is closed in
    // the same round.
    t->index = int32_t(j);
    *tail = t;
    tail = &t->next;
    closeCell(target);
  }
}

} // namespace

extern "C" {

void init_ctlr_node(ctlr_node *node) {
  if (node == nullptr) return;
  node->next = nullptr;
  node->targets = nullptr;
  node->pci_vendor_id = 0xFFFF;
  node->pci_device_id = 0xFFFF;
  node->pci_subsystem_id = 0xFFFFFFFFu;
  node->slot_number = 0xFFFF;
  // An index of -1 marks a node not yet filled, which count_ctlr_nodes relies on to report 0.
  node->index = -1;
  node->position = -1;
}

int count_ctlr_nodes(const ctlr_node *first) {
  if (first == nullptr || first->index == -1) return 0;
  const ctlr_node *last = first;
  while (last->next != nullptr) last = last->next;
  // Indexes rise by one from 0 along the list, so a last index of 2 means three controllers.
  return last->index + 1;
}

void free_ctlr_list(ctlr_node *first) {
  if (first == nullptr) return;
  // The first node is the caller's storage and must not go to free, so the walk starts after it.
  ctlr_node *n = first->next;
  while (n != nullptr) {
    ctlr_node *next = n->next;
    freeTargets(n->targets);
    std::free(n);
    n = next;
  }
  freeTargets(first->targets);
  // The reset clears the links just freed, so a second call on the same list finds nothing to
  // release.
  init_ctlr_node(first);
}

int build_host_ctlr_list(ctlr_node *first, int cls) {
  // This overwrites the links without freeing them, so a list already held in first must go
  // through free_ctlr_list beforehand.
  init_ctlr_node(first);
  IM_HANDLE *root = newCell("Unable to allocate for phHandle \n");
  if (root == nullptr) return -1;
  IM_STATUS s = InfoMgrOpenObject(0, uint32_t(cls), root, 0, 0);
  if (s != IM_STATUS_SUCCESS) {
    std::fputs("Open of Parent Object failed. \n", stderr);
    print_infomgr_status(s);
    *root = 0;
    closeCell(root);
    return -1;
  }
  ctlr_node *last = nullptr;
  for (uint32_t i = 0;; ++i) {
    IM_HANDLE *controller = newCell("Unable to allocate handle for phHCHandle \n");
    if (controller == nullptr) {
      closeCell(root);
      return -1;
    }
    // Running out of controllers is the successful exit. If index 0 already fails, first keeps its
    // index of -1 and the list counts as empty.
    if (open_or_enum_object(root, IM_RELATION_CONTROLLERS, controller, i) != 0) {
      *controller = 0;
      closeCell(controller);
      closeCell(root);
      return 0;
    }
    IM_HOST_DEVICE_INFO info{};
    if (get_object_info(*controller, IM_INFO_HOST_DEVICE, &info) != IM_STATUS_SUCCESS) {
      closeCell(controller);
      closeCell(root);
      // Nodes linked in earlier rounds stay on the list after a failure, so the caller still has
      // to call free_ctlr_list.
      return -1;
    }
    // Controller 0 goes into the caller's node; later ones get heap nodes linked behind the last.
    ctlr_node *node = first;
    if (i != 0) {
      node = static_cast<ctlr_node *>(std::malloc(sizeof(ctlr_node)));
      if (node == nullptr) {
        closeCell(controller);
        closeCell(root);
        return -1;
      }
      // malloc leaves the links undefined, so they are set to null before the node becomes
      // reachable from the list.
      init_ctlr_node(node);
      last->next = node;
    }
    last = node;
    node->pci_vendor_id = info.wPciVendorId;
    node->pci_device_id = info.wPciDeviceId;
    node->pci_subsystem_id = info.dwPciSubsystemId;
    node->slot_number = info.wSlotNumber;
    node->index = int32_t(i);
    node->position = int32_t(i);
    // Targets gathered before a failure are already attached to the node and are released with the
    // list.
    if (!collectTargets(controller, node)) {
      closeCell(controller);
      closeCell(root);
      return -1;
    }
    closeCell(controller);
  }
}

IM_STATUS get_object_info(IM_HANDLE handle, uint32_t info_type, void *buffer) {
  uint32_t size = info_type == IM_INFO_HOST_DEVICE    ? IMC_HOST_DEVICE_INFO_SIZE
                  : info_type == IM_INFO_FIBRE_DEVICE ? IMC_FIBRE_DEVICE_INFO_SIZE
                                                      : 0;
  // The size word is a local, so callers do not see it; the buffer must have room for the record
  // of the chosen type.
  return InfoMgrGetObjectInfo(handle, info_type, 0, buffer, &size);
}

IM_STATUS infomgr_control(IM_HANDLE handle, uint32_t control, uint32_t direction, void *request,
                          uint32_t *size, uint32_t reserved5, uint32_t reserved6) {
  return InfoMgrControlObject(handle, control, direction, request, size, reserved5, reserved6);
}

IM_STATUS infomgr_close(IM_HANDLE handle) { return InfoMgrCloseObject(handle); }

int64_t open_or_enum_object(const IM_HANDLE *parent, uint32_t class_or_relation,
                            IM_HANDLE *result, uint32_t index) {
  if (parent != nullptr)
    return InfoMgrEnumObject(*parent, class_or_relation, index, result, 0, 0);
  // Without a parent, index is not used.
  if (class_or_relation != IMC_CLASS_FIBRE && class_or_relation != IMC_CLASS_ARRAY) return -1;
  IM_HANDLE handle = 0;
  IM_STATUS s = InfoMgrOpenObject(0, class_or_relation, &handle, 0, 0);
  // On a failed open *result keeps its old value. The enumeration branch passes result straight
  // on, which is why the list builders zero their cell after a failure.
  if (s == IM_STATUS_SUCCESS) *result = handle;
  return s;
}

int zalloc_handle(size_t size, void **result) {
  void *block = std::calloc(1, size);
  // *result is left unwritten here, so callers must test the return value before using it.
  if (block == nullptr) return -1;
  *result = block;
  return 0;
}

int free_if_set(void *block) {
  if (block != nullptr) std::free(block);
  return 0;
}

void infomgr_status_text(IM_STATUS status, char *out, size_t size) {
  if (out == nullptr || size == 0) return;
  for (const StatusText &t : kStatusTexts)
    if (t.status == status) {
      std::snprintf(out, size, "%s", t.text);
      return;
    }
  std::snprintf(out, size,
                "Error 0x%x not defined!                               This should not be seen\n",
                status);
}

void print_infomgr_status(IM_STATUS status) {
  // The longest text, the one for an unknown status, stays under 100 characters and fits without
  // being cut.
  char text[160];
  infomgr_status_text(status, text, sizeof text);
  std::fprintf(stderr, "ERROR: %s", text);
}

} // extern "C"
