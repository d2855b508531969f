// The NIC agent's management-log events: one event per adapter (class 17, the adapter's port and
// slot in data bytes 46 and 47 of the request), written and updated through the health driver's
// event node with command 0x51.
#ifndef ZRV_NIC_UVL_H
#define ZRV_NIC_UVL_H

#include <cstdint>

constexpr int NIC_UVL_REQUEST = 49;     // the header and a 33-byte record
constexpr int NIC_UVL_SEARCH = 2104;
constexpr int NIC_UVL_CLASS = 17;

// The request as the NIC agent sends it; offsets from the start of the request.
enum nic_uvl_offset {
  UVL_TOTAL = 0, UVL_OPERATION = 4, UVL_ARGUMENT = 8, UVL_NUMBER = 12, UVL_RECORD_LENGTH = 16,
  UVL_RECORD_NUMBER = 18, UVL_REVISION = 22, UVL_SEVERITY = 23, UVL_CLASS = 24, UVL_CODE = 26,
  UVL_INITIAL_TIME = 28, UVL_UPDATE_TIME = 34, UVL_COUNT = 40, UVL_DATA = 44, UVL_PORT = 46, UVL_SLOT = 47
};

int nic_uvl_find(uint8_t slot, uint8_t port, int *number);
int nic_uvl_read(uint8_t slot, uint8_t port, int number, unsigned char *record56);
int nic_uvl_log_or_update(uint8_t slot, uint8_t port, int code, int severity, int *number);
int nic_uvl_modify(uint8_t slot, uint8_t port, int number, int code, int severity);
int nic_uvl_repair(uint8_t slot, uint8_t port, int number);

int nic_uvl_link_down(uint8_t slot, uint8_t port);
int nic_uvl_team_degraded(uint8_t slot, uint8_t port);
int nic_uvl_link_repaired(uint8_t slot, uint8_t port);
int nic_uvl_team_repaired(uint8_t slot, uint8_t port);
int nic_uvl_member_caution(uint8_t slot, uint8_t port);
int nic_uvl_reopen(uint8_t slot, uint8_t port);

// 1 when the server's management log is supported, else 0.
int nic_uvl_supported();
int nic_uvl_note(const char *text);
void nic_uvl_dump(const unsigned char *request);

#endif
