// The Common HBA API queries of the Emulex access layer that the request entry does not use:
// adapter attributes, RNID, FCP target mappings and persistent bindings, and the event buffer.
#include "dfc_access.h"
#include "dfc_internal.h"

#include <cerrno>
#include <cstring>

#define DFC_EXPORT __attribute__((visibility("default")))

namespace {

using dfc::address;
using dfc::command;

// Mappings and bindings: the record starts with its entry count, and the driver is handed room
// for that many entries. A count whose room does not fit the command's 32-bit size is refused.
int entryList(uint16_t code, int board, void *list, uint32_t room) {
  uint32_t entries;
  std::memcpy(&entries, list, 4);
  uint64_t size = uint64_t(entries) * room;
  if (size > UINT32_MAX) return 1;
  dfc_input in{};
  in.arg1 = entries;
  if (command(board, code, in, list, uint32_t(size)) != 0) return errno == ERANGE ? 7 : 1;
  return 0;
}

} // namespace

extern "C" {

DFC_EXPORT int GetAdapterAttributes(int board, void *buffer) {
  dfc_input in{};
  return command(board, DFC_GET_ADAPTER_ATTRIBUTES, in, buffer, HBA_ADAPTERATTRIBUTES_SIZE) ? 1 : 0;
}

DFC_EXPORT int SendRNID(int board, const uint8_t *wwn, uint32_t format, void *buffer,
                        uint32_t *length) {
  uint32_t answer = 0;
  dfc_input in{};
  in.flag = uint16_t(format);
  in.arg1 = address(wwn);
  in.arg2 = address(&answer);
  if (command(board, DFC_SEND_RNID, in, buffer, *length) != 0) return 1;
  *length = answer;
  return 0;
}

DFC_EXPORT int SetRNIDMgmtInfo(int board, HBA_MGMTINFO *info) {
  dfc_input in{};
  in.flag = sizeof(HBA_MGMTINFO);
  in.arg1 = address(info);
  return command(board, DFC_SET_RNID_MGMT_INFO, in, info, 0) ? 1 : 0;
}

DFC_EXPORT int GetRNIDMgmtInfo(int board, HBA_MGMTINFO *buffer) {
  dfc_input in{};
  return command(board, DFC_GET_RNID_MGMT_INFO, in, buffer, sizeof(HBA_MGMTINFO)) ? 1 : 0;
}

DFC_EXPORT int GetFcpTargetMapping(int board, void *mapping) {
  return entryList(DFC_GET_FCP_TARGET_MAPPING, board, mapping, HBA_FCP_MAPPING_ENTRY_ROOM);
}

DFC_EXPORT int GetFcpPersistentBinding(int board, void *binding) {
  return entryList(DFC_GET_FCP_PERSISTENT_BINDING, board, binding, HBA_FCP_BINDING_ENTRY_ROOM);
}

// Takes up to *count events; *count becomes the number answered and EventMissedCount the number
// the driver lost since the last call.
DFC_EXPORT int GetEventBuffer(int board, HBA_EVENTINFO *buffer, uint32_t *count) {
  EventMissedCount = 0;
  uint32_t answered = 0, missed = 0;
  uint64_t size = uint64_t(*count) * sizeof(HBA_EVENTINFO);
  if (size > UINT32_MAX) return 1;
  dfc_input in{};
  in.arg1 = *count;
  in.arg2 = address(&answered);
  in.arg3 = address(&missed);
  if (command(board, DFC_GET_EVENT_BUFFER, in, buffer, uint32_t(size)) != 0) return 1;
  EventMissedCount = int(missed);
  *count = answered;
  return 0;
}

} // extern "C"
