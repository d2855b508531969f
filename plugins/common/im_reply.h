// The buffer-size rule every plug-in reply follows, shared by the plug-ins.
#ifndef ZRV_PLUGINS_IM_REPLY_H
#define ZRV_PLUGINS_IM_REPLY_H

#include "im_plugin.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zrv::plugin {

// Copies min(buffer length, record size) bytes of the record to the caller's buffer; 0 when the
// lengths are equal, 1 when the buffer is smaller, 2 when it is larger.
inline IM_LONG reply(const IM_CMDBUF &cmd, const void *record, size_t size) {
  std::memcpy(cmd.pBuffer, record, std::min<size_t>(cmd.dwBufferLength, size));
  if (cmd.dwBufferLength == size) return IMP_STATUS_OK;
  return cmd.dwBufferLength < size ? IMP_STATUS_BUFFER_SMALL : IMP_STATUS_BUFFER_LARGE;
}

// The end of an enumeration (or an empty slot): the caller's buffer zeroed, status 0.
inline IM_LONG zeroed(const IM_CMDBUF &cmd) {
  std::memset(cmd.pBuffer, 0, cmd.dwBufferLength);
  return IMP_STATUS_OK;
}

// The version record of the plug-ins (dwSOVersion 0x1005201, dwDrvInterfaceVersion 0x1005200).
inline IM_LONG versionReply(const IM_CMDBUF &cmd) {
  const IM_VER_INFO v{IMP_SO_VERSION, IMP_DRV_INTERFACE_VERSION};
  return reply(cmd, &v, sizeof v);
}

} // namespace zrv::plugin

#endif
