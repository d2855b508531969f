// The NIC agent's management-log events through the health driver's event node.
#include "nic_uvl.h"
#include "byte_order.h"

#include "hwio.h"
#include "zasm_ioctl.h"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

// Keeps one event per network adapter in the management log, by sending byte-laid-out requests to
// the health driver's event node. An adapter is known by slot and port; nic_uvl_find searches the
// log for its event, and the other functions read that event, change some fields and write it
// back, or log a new one. Results are 0 for success and 1 for failure, and the repair and reopen
// calls count a missing event as success. The assertion ties the byte offsets used here to the
// driver's structure, so a change of layout stops the build.
static_assert(offsetof(ZasmEventRequest, record) == UVL_RECORD_LENGTH &&
                  offsetof(ZasmEventRequest, record.number) == UVL_RECORD_NUMBER &&
                  offsetof(ZasmEventRequest, record.severity) == UVL_SEVERITY &&
                  offsetof(ZasmEventRequest, record.event_class) == UVL_CLASS &&
                  offsetof(ZasmEventRequest, record.code) == UVL_CODE &&
                  offsetof(ZasmEventRequest, record.update) == UVL_UPDATE_TIME &&
                  offsetof(ZasmEventRequest, record.count) == UVL_COUNT &&
                  offsetof(ZasmEventRequest, record.data) == UVL_DATA,
              "the NIC agent's request follows the event node's request layout");

namespace {

constexpr int kRecordLength = 33;
constexpr int kSearchRecordLength = 2076;
// Buffer size for a single-event request. header clears this many bytes, so a buffer passed to it
// or to nic_uvl_read must be at least this large.
constexpr int kRequestBuffer = 56;
constexpr int kMessageBudget = 16;
// The log holds at most a few hundred events; a search never reads beyond this many.
constexpr int kMaxSearch = 65536;

// Message budgets: searches and single reads' opens, modify, log-or-update, repair.
int g_openBudget = kMessageBudget, g_modifyBudget = kMessageBudget, g_logBudget = kMessageBudget,
    g_repairBudget = kMessageBudget, g_supportBudget = 15;

// Takes one message from a budget and says whether it may be printed. Budgets are not refilled, so
// with 16 the seventeenth message and later ones are dropped while the work itself goes on.
bool spend(int &budget) {
  if (budget <= 0) return false;
  --budget;
  return true;
}

// Returns the negative handle on failure; callers must test it and close a good one themselves.
int openNode(int &budget) {
  int h = hwio_open(ZASM_EVENT_NODE, O_RDWR);
  if (h < 0 && spend(budget)) std::fprintf(stderr, "zmanic: Unable to open /dev/zevt \n");
  return h;
}

// Starts a request from zeros, so fields that the caller does not set go to the driver as 0 and
// nothing is left from earlier use of the buffer.
void header(unsigned char *r, int operation, int number) {
  std::memset(r, 0, kRequestBuffer);
  zrv_put_le32(r + UVL_TOTAL, NIC_UVL_REQUEST);
  zrv_put_le32(r + UVL_OPERATION, static_cast<uint32_t>(operation));
  zrv_put_le32(r + UVL_NUMBER, static_cast<uint32_t>(number));
  zrv_put_le16(r + UVL_RECORD_LENGTH, kRecordLength);
}

// Slot and port count only together with the class, since events of other classes may hold
// different data in those bytes.
bool isAdapters(const unsigned char *r, uint8_t slot, uint8_t port) {
  return zrv_le16(r + UVL_CLASS) == NIC_UVL_CLASS && r[UVL_SLOT] == slot && r[UVL_PORT] == port;
}

// One read on an open node into a 56-byte request.
bool readEvent(int node, int number, unsigned char *r) {
  header(r, ZASM_EVT_OP_READ, number);
  return hwio_ioctl(node, ZASM_EVT_REQUEST, r) == 0;
}

} // namespace

// Walks the log from event 0 and stops at the first event of this adapter. *number is written only
// when the result is 0.
int nic_uvl_find(uint8_t slot, uint8_t port, int *number) {
  int node = openNode(g_openBudget);
  if (node < 0) return 1;
  std::vector<unsigned char> buffer;
  try {
    // The search uses a larger buffer than the single reads, because it meets events of other
    // kinds whose records can be longer.
    buffer.assign(NIC_UVL_SEARCH, 0);
  } catch (...) {
    std::fprintf(stderr, "zmanic: Unable to allocate memory, %s,%d\n", "zrvnicuvl", __LINE__);
    hwio_close(node);
    return 1;
  }
  int found = 1;
  unsigned char *r = buffer.data();
  for (int i = 0; i < kMaxSearch; ++i) {
    // The driver's answer overwrites the request, so it is built anew for the next event number.
    std::memset(r, 0, NIC_UVL_SEARCH);
    zrv_put_le32(r + UVL_TOTAL, NIC_UVL_SEARCH);
    zrv_put_le32(r + UVL_OPERATION, ZASM_EVT_OP_READ);
    zrv_put_le32(r + UVL_NUMBER, static_cast<uint32_t>(i));
    zrv_put_le16(r + UVL_RECORD_LENGTH, kSearchRecordLength);
    // A failed read is taken as the end of the log, as is a record whose class and code are both
    // 0.
    if (hwio_ioctl(node, ZASM_EVT_REQUEST, r) != 0) break;
    if (zrv_le16(r + UVL_CLASS) == 0 && zrv_le16(r + UVL_CODE) == 0) break;
    if (isAdapters(r, slot, port)) {
      *number = i;
      found = 0;
      break;
    }
  }
  hwio_close(node);
  return found;
}

// Leaves the whole request in `record`, ready to be changed and sent back. It also fails when the
// event at that number now belongs to another adapter.
int nic_uvl_read(uint8_t slot, uint8_t port, int number, unsigned char *record) {
  int node = openNode(g_openBudget);
  if (node < 0) return 1;
  const bool ok = readEvent(node, number, record);
  hwio_close(node);
  return ok && isAdapters(record, slot, port) ? 0 : 1;
}

// Updates the adapter's event if it has one and logs a new one otherwise. *number is set only on
// success, so callers must not use it after a result of 1.
int nic_uvl_log_or_update(uint8_t slot, uint8_t port, int code, int severity, int *number) {
  int node = openNode(g_logBudget);
  if (node < 0) return 1;
  unsigned char r[kRequestBuffer];
  int found = -1;
  int result = 0;
  // Reading again after the search fills the small request with the full event and confirms that
  // it is still the adapter's.
  if (nic_uvl_find(slot, port, &found) == 0 && nic_uvl_read(slot, port, found, r) == 0) {
    const uint32_t count = zrv_le32(r + UVL_COUNT);
    // The buffer holds the answer to the read, so the request fields are set again. Fields not
    // touched here, such as slot, port and the initial time, go back as they were read.
    zrv_put_le32(r + UVL_TOTAL, NIC_UVL_REQUEST);
    zrv_put_le32(r + UVL_OPERATION, ZASM_EVT_OP_MODIFY);
    zrv_put_le32(r + UVL_NUMBER, static_cast<uint32_t>(found));
    r[UVL_SEVERITY] = static_cast<unsigned char>(severity);
    zrv_put_le16(r + UVL_CODE, static_cast<uint16_t>(code));
    // The count grows with each update: a third report for the same adapter turns 2 into 3 and
    // adds no second event.
    zrv_put_le32(r + UVL_COUNT, count + 1);
    std::memset(r + UVL_UPDATE_TIME, 0, 6);
    result = hwio_ioctl(node, ZASM_EVT_REQUEST, r);
    if (result != 0) {
      if (spend(g_logBudget))
        std::fprintf(stderr, "zmanic: could not update UVL event %d, retval = %d errno = %d, %s,%d \n", found, result,
                     errno, "zrvnicuvl", __LINE__);
    } else {
      *number = found;
    }
  } else {
    // Clears whatever a failed read may have left in the buffer before the new event is filled in.
    header(r, ZASM_EVT_OP_LOG, 0);
    r[UVL_REVISION] = 1;
    r[UVL_SEVERITY] = static_cast<unsigned char>(severity);
    zrv_put_le16(r + UVL_CLASS, NIC_UVL_CLASS);
    zrv_put_le16(r + UVL_CODE, static_cast<uint16_t>(code));
    zrv_put_le32(r + UVL_COUNT, 1);
    r[UVL_DATA] = 1;
    r[UVL_PORT] = port;
    r[UVL_SLOT] = slot;
    result = hwio_ioctl(node, ZASM_EVT_REQUEST, r);
    if (result != 0) {
      // With logging disabled the node answers 127: the message is printed and the trap goes on.
      if (spend(g_logBudget))
        std::fprintf(stderr, "zmanic: could not log UVL event, retval = %d errno = %d, %s,%d \n", result, errno,
                     "zrvnicuvl", __LINE__);
    } else {
      *number = static_cast<int>(zrv_le32(r + UVL_RECORD_NUMBER));
    }
  }
  hwio_close(node);
  return result != 0 ? 1 : 0;
}

namespace {

// Reads the adapter's event and writes it back changed (operation 3); nothing to do when the
// event is not the adapter's. A code below 0 keeps the event's code.
int rewrite(uint8_t slot, uint8_t port, int number, int code, int severity, bool clearUpdate, int &budget) {
  // Filled by the read below and then sent back, so the fields that are not set here keep their
  // logged values, the count among them.
  unsigned char r[kRequestBuffer];
  // The read opens and closes its own handle, so no second one is held while it runs.
  if (nic_uvl_read(slot, port, number, r) != 0) return 0;
  int node = openNode(budget);
  if (node < 0) return 1;
  zrv_put_le32(r + UVL_TOTAL, NIC_UVL_REQUEST);
  zrv_put_le32(r + UVL_OPERATION, ZASM_EVT_OP_MODIFY);
  zrv_put_le32(r + UVL_NUMBER, static_cast<uint32_t>(number));
  r[UVL_SEVERITY] = static_cast<unsigned char>(severity);
  if (code >= 0) zrv_put_le16(r + UVL_CODE, static_cast<uint16_t>(code));
  if (clearUpdate) std::memset(r + UVL_UPDATE_TIME, 0, 6);
  int result = hwio_ioctl(node, ZASM_EVT_REQUEST, r);
  if (result != 0 && spend(budget))
    std::fprintf(stderr, "zmanic: could not log UVL event, retval = %d errno = %d, %s,%d \n", result, errno,
                 "zrvnicuvl", __LINE__);
  hwio_close(node);
  return result != 0 ? 1 : 0;
}

} // namespace

// Sets code and severity and leaves the update time as it was read.
int nic_uvl_modify(uint8_t slot, uint8_t port, int number, int code, int severity) {
  return rewrite(slot, port, number, code, severity, false, g_modifyBudget);
}

// Passes -1 to keep the event's code, so the log still shows what had failed, sets severity 6,
// which nic_uvl_dump prints as "Repaired", and clears the update time.
int nic_uvl_repair(uint8_t slot, uint8_t port, int number) {
  return rewrite(slot, port, number, -1, 6, true, g_repairBudget);
}

// Code 2 with severity 15, the pair that nic_uvl_reopen also writes. The event number is not
// passed on to the caller.
int nic_uvl_link_down(uint8_t slot, uint8_t port) {
  int number;
  return nic_uvl_log_or_update(slot, port, 2, 15, &number);
}

// Code 5 with severity 9, the pair nic_uvl_member_caution tests for. It shares the adapter's one
// event with link_down, so the later call overwrites the earlier code.
int nic_uvl_team_degraded(uint8_t slot, uint8_t port) {
  int number;
  return nic_uvl_log_or_update(slot, port, 5, 9, &number);
}

// An adapter without an event has nothing to repair, which counts as success.
int nic_uvl_link_repaired(uint8_t slot, uint8_t port) {
  int number;
  if (nic_uvl_find(slot, port, &number) != 0) return 0;
  return nic_uvl_repair(slot, port, number);
}

int nic_uvl_team_repaired(uint8_t slot, uint8_t port) { return nic_uvl_link_repaired(slot, port); }

// Lowers or changes an existing event to a caution and does not create one.
int nic_uvl_member_caution(uint8_t slot, uint8_t port) {
  int number;
  unsigned char r[kRequestBuffer];
  if (nic_uvl_find(slot, port, &number) != 0 || nic_uvl_read(slot, port, number, r) != 0) return 0;
  // The event already says this, so the write to the log is spared.
  if (zrv_le16(r + UVL_CODE) == 5 && r[UVL_SEVERITY] == 9) return 0;
  return nic_uvl_modify(slot, port, number, 5, 9);
}

// Marks an existing event as failed again. Unlike nic_uvl_link_down it does not raise the count
// and logs nothing when there is no event.
int nic_uvl_reopen(uint8_t slot, uint8_t port) {
  int number;
  if (nic_uvl_find(slot, port, &number) != 0) return 0;
  return nic_uvl_modify(slot, port, number, 2, 15);
}

// Returns 1 only when the node opens, the request succeeds and the second answer byte is not 0;
// every other outcome is 0.
int nic_uvl_supported() {
  int node = hwio_open(ZASM_DT_NODE, O_RDWR);
  if (node < 0) {
    if (spend(g_supportBudget)) {
      std::fprintf(stderr, "zmanic: Cannot open /dev/zdt.\n");
      std::fprintf(stderr, "Vodezude driver may not be installed.\n");
    }
    return 0;
  }
  unsigned char answer[3] = {};
  ZasmDtRequest request{};
  // The driver gets the size and address of `answer`, which must stay alive until the ioctl call
  // returns.
  request.reply_length = sizeof answer;
  request.item = 0x33;
  request.reply = answer;
  int rc = hwio_ioctl(node, ZASM_DT_ITEM, &request);
  hwio_close(node);
  if (rc != 0) {
    if (spend(g_supportBudget)) std::fprintf(stderr, "zmanic: ioctl call failed to check for UVL support.\n");
    return 0;
  }
  if (answer[1] == 0) {
    if (spend(g_supportBudget)) std::fprintf(stderr, "zmanic: This server has no UVL support.\n");
    return 0;
  }
  return 1;
}

// Logs free text as an event of its own, without searching for an earlier one, so repeated calls
// add further events.
int nic_uvl_note(const char *text) {
  int node = hwio_open(ZASM_EVENT_NODE, O_RDWR);
  if (node < 0) {
    std::fprintf(stderr, "zmanic: Unable to open the /dev/zevt file.\n");
    return 1;
  }
  const size_t textLength = std::strlen(text);
  // The record is 30 bytes longer than the text (one more than its header, the text and the
  // terminator): the buffer holds every byte the request's total length names, since the node
  // reads and writes back that many.
  const uint32_t recordLength = static_cast<uint32_t>(textLength + 30);
  std::vector<unsigned char> r;
  try {
    r.assign(recordLength + 16, 0);
  } catch (...) {
    std::fprintf(stderr, "zmanic: Unable to allocate memory to log message.\n");
    hwio_close(node);
    return 1;
  }
  // The total covers the record and the 16 bytes in front of it: a text of 10 characters gives a
  // record of 40 and a total of 56.
  zrv_put_le32(r.data() + UVL_TOTAL, recordLength + 16);
  zrv_put_le32(r.data() + UVL_OPERATION, ZASM_EVT_OP_LOG);
  zrv_put_le16(r.data() + UVL_RECORD_LENGTH, static_cast<uint16_t>(recordLength));
  r[UVL_SEVERITY] = 15;
  zrv_put_le16(r.data() + UVL_CLASS, 33);
  zrv_put_le16(r.data() + UVL_CODE, 2);
  zrv_put_le32(r.data() + UVL_COUNT, 1);
  // Copies the terminator as well, for which the record length has room.
  std::memcpy(r.data() + UVL_DATA, text, textLength + 1);
  int rc = hwio_ioctl(node, ZASM_EVT_REQUEST, r.data());
  if (rc != 0) std::fprintf(stderr, "zmanic: Adding Maintenance Note failed: err=%dh.\n", errno);
  hwio_close(node);
  return rc != 0 ? 1 : 0;
}

// Prints a request for diagnosis without changing it. The buffer must reach at least to the end of
// the two time fields.
void nic_uvl_dump(const unsigned char *r) {
  static const char *const kOperations[] = {nullptr, "LOG", "READ", "MODIFY", "EXIST", "CLEAR", "MOD_SEVER", "READ_ALL"};
  const uint32_t op = zrv_le32(r + UVL_OPERATION);
  std::fprintf(stderr, "-------------------------------------------- \n");
  std::fprintf(stderr, "Event details : \n");
  std::fprintf(stderr, "Length        : %d \n", static_cast<int>(zrv_le32(r + UVL_TOTAL)));
  std::fprintf(stderr, "Choice        : ");
  // The range test protects the table: entry 0 is a null pointer and nothing lies beyond 7.
  if (op >= 1 && op <= 7) std::fprintf(stderr, "%s \n", kOperations[op]);
  else std::fprintf(stderr, "UNDEFINED \n");
  std::fprintf(stderr, "Event Number  : %d \n", static_cast<int>(zrv_le32(r + UVL_NUMBER)));
  std::fprintf(stderr, "Event Header \n");
  std::fprintf(stderr, "============ \n");
  std::fprintf(stderr, "Event Length : %d \n", zrv_le16(r + UVL_RECORD_LENGTH));
  std::fprintf(stderr, "Event Number : %d \n", static_cast<int>(zrv_le32(r + UVL_RECORD_NUMBER)));
  std::fprintf(stderr, "Header Rev   : %d \n", r[UVL_REVISION]);
  std::fprintf(stderr, "Severity     : ");
  switch (r[UVL_SEVERITY]) {
  case 2: std::fprintf(stderr, "Informational"); break;
  case 3: std::fprintf(stderr, "Popup on LCD"); break;
  case 6: std::fprintf(stderr, "Repaired"); break;
  case 9: std::fprintf(stderr, "Caution"); break;
  case 15: std::fprintf(stderr, "Failed / Critical"); break;
  default: break;
  }
  std::fprintf(stderr, "Class        : 0x%x \n", zrv_le16(r + UVL_CLASS));
  std::fprintf(stderr, "Code         : 0x%x \n", zrv_le16(r + UVL_CODE));
  std::fprintf(stderr, "Count        : %d \n", static_cast<int>(zrv_le32(r + UVL_COUNT)));
  for (int at : {UVL_INITIAL_TIME, UVL_UPDATE_TIME}) {
    std::fprintf(stderr, at == UVL_INITIAL_TIME ? "Initial Time  : " : "Update Time  : ");
    // The third and fourth bytes come first, then the first two joined, then the time: 20 26 12 13
    // 23 59 prints as 12/13/2026 23:59.
    std::fprintf(stderr, "%d/%d/%d%d %d:%d \n", r[at + 2], r[at + 3], r[at + 0], r[at + 1], r[at + 4], r[at + 5]);
  }
}
