// A mailbox record as an agent (set request) or the peer manager (trap record) takes it from the
// queue: checked, then read as those receivers read it. The record lies in a buffer of its own
// size, so any read past what was received is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "zrvagent/mailbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < sizeof(agentmsg) || size > ZRV_MBOX_MAX_RECORD) return 0;
  std::vector<unsigned char> buffer(data, data + size);
  const auto *m = reinterpret_cast<const agentmsg *>(buffer.data());
  const int n = static_cast<int>(size);
  volatile unsigned sum = 0;
  if (zrv_check_set_request(m, n) == 0) {
    const set_request *r = zrv_set_request_of(m);
    const unsigned char *value = zrv_set_request_value(m);
    for (int i = 0; i <= r->value_length; ++i) sum = sum + value[i];
    sum = sum + static_cast<unsigned>(strlen(r->name));
  }
  if (zrv_check_trap_record(m, n) == 0) {
    const trap_record *t = zrv_trap_record_of(m);
    const int32_t *items = zrv_trap_record_items(m);
    for (int i = 0; i < t->item_count; ++i) sum = sum + static_cast<unsigned>(items[i]);
    sum = sum + static_cast<unsigned>(strlen(zrv_trap_record_text(m)) + strlen(t->name));
  }
  return 0;
}
