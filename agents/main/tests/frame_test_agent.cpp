// A storage agent for the frame's tests: one registry object "frametest/obj.1" with a writable
// integer (item 0), a writable text of at most 8 bytes (item 1) and a read-only integer (item 2);
// with "-T n" its first poll raises traps 7001 ... 7000 + n about that object.
#include "frame.h"

#include "zrvagent/registry.h"
#include "zrvagent/util.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
int trapCount = 0;
int polls = 0;
obj *object = nullptr;
} // namespace

extern "C" {

void agent_usage(const char *name) { std::fprintf(stderr, "USAGE %s: -p seconds -T traps -i\n", name); }

int agent_options(int argc, char **argv) {
  int c;
  while ((c = getopt(argc, argv, "p:T:i")) != -1) {
    if (c == 'p')
      set_poll_time(static_cast<unsigned>(std::atoi(optarg)));
    else if (c == 'T')
      trapCount = std::atoi(optarg);
    else if (c == 'i')
      ignore_peer_stop = 1;
    else
      return -1;
  }
  object = create_obj(&agent_obj_Q, static_cast<uint32_t>(get_id()), "frametest/obj.1", 1, 16, 3);
  if (object == nullptr) return -1;
  init_info(get_id(), obj_item(object, 0), "zrvFrameTestNumber", 4, ZRV_ITEM_SIGNED, ZRV_ACCESS_RDWR,
            ZRV_STATE_ENABLED, obj_data(object), nullptr);
  init_info(get_id(), obj_item(object, 1), "zrvFrameTestText", 8, ZRV_ITEM_STRING, ZRV_ACCESS_RDWR,
            ZRV_STATE_ENABLED, obj_data(object) + 4, nullptr);
  init_info(get_id(), obj_item(object, 2), "zrvFrameTestFixed", 4, ZRV_ITEM_SIGNED, ZRV_ACCESS_RD,
            ZRV_STATE_ENABLED, obj_data(object) + 12, nullptr);
  return log_data(object);
}

int agent_poll(void) {
  if (polls++ == 0) {
    static const int32_t items[] = {0, 2};
    for (int i = 1; i <= trapCount; ++i) {
      std::string text = "frame test trap " + std::to_string(i) + "\n";
      agent_send_trap(object, items, 2, text.c_str(), 7000 + i);
    }
  }
  return 0;
}

void agent_cleanup(void) {
  delete_obj(&agent_obj_Q, nullptr, 0);
  FILE *f = std::fopen("frametest.cleanup", "w");
  if (f) std::fclose(f);
}

} // extern "C"

// The program: the frame runs it and calls back the four functions above.
int main(int argc, char **argv) { return agent_frame_main(argc, argv); }
