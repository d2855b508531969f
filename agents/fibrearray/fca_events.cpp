// Controller events of the fibre-array agent.
#include "fca_events.h"

#include "fca_access.h"
#include "fca_hooks.h"
#include "fca_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fca {

bool eventChangesConfig(const controller_event &e) {
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&e);
  uint8_t b12 = raw[12], b13 = raw[13];
  switch (e.event_class) {
  case 1:
  case 6:
    return true;
  case 0:
    return e.code == 1 && e.detail == 0;
  case 5:
    if (e.code == 3) return true;
    return e.code == 0 && e.detail == 0 && (b12 == 2 || b13 == 2 || b13 == 12 || b12 == b13);
  default:
    return false;
  }
}

namespace {

// One event of a path into `event` (zeroed first); false when the read failed.
bool readEvent(const FcaPath &path, controller_event &event) {
  std::memset(&event, 0, sizeof event);
  if (path.ctx && path.ctx->kind == FCA_KIND_ZRVFC)
    return FcaNotifyOnEvent(path.ctx.get(), reinterpret_cast<uint8_t *>(&event)) == 0;
  uint8_t buffer[EVQ_RECEIVE_SIZE] = {};
  long got = receive_event_message(EVQ_TYPE_FIBRE, buffer);
  if (got < 0) {
    std::fprintf(stderr, "Can't get message queue \n");
    return false;
  }
  if (got > 0) std::memcpy(&event, buffer, std::min<size_t>(static_cast<size_t>(got), sizeof event));
  return true;
}

} // namespace

int fca_drain_events(FcaList &list) {
  for (auto &host : list.hosts) {
    for (auto &path : host->paths) {
      // A controller hands out one event per command: read until it reports none. The bound
      // keeps a controller that never runs dry from holding the poll.
      for (int n = 0; n < 4096; ++n) {
        controller_event event;
        if (!readEvent(*path, event)) return -1;
        if (controller_event_is_empty(&event)) break;
        if (eventChangesConfig(event)) list.config_changed = true;
      }
    }
  }
  return 0;
}

} // namespace fca
