// Framed messages of the device wire protocol (hwio_wire.h) over a stream socket, for both ends.
#ifndef ZRV_COMMON_WIRE_IO_H
#define ZRV_COMMON_WIRE_IO_H

#include "hwio_wire.h"

#include <cstdint>
#include <vector>

namespace zrv::wire {

// Sends one message; `passFd` >= 0 goes along as SCM_RIGHTS. Returns false on a broken connection.
bool sendMessage(int sock, const Header &h, const void *payload, int passFd = -1);
// Receives one message; a descriptor that came along is stored in *receivedFd (else -1).
// Returns false on end of file, a broken connection or a payload over kMaxPayload.
bool receiveMessage(int sock, Header &h, std::vector<uint8_t> &payload, int *receivedFd = nullptr);

// Connects to the UNIX-domain stream socket at `path`; -1 with errno on failure.
int connectUnix(const char *path);

} // namespace zrv::wire

#endif
