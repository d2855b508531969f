// zasm_event_probe add <class> <code> <severity>   logs an event; prints its number
// zasm_event_probe read <number>                    prints "class code severity count"
// Exit status 0, or 1 with the ioctl's result or errno on standard error.
#include "hwio.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

void put(uint8_t *p, uint32_t v, int n) {
  for (int i = 0; i < n; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get(const uint8_t *p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

} // namespace

int main(int argc, char **argv) {
  bool add = argc == 5 && std::strcmp(argv[1], "add") == 0;
  bool read = argc == 3 && std::strcmp(argv[1], "read") == 0;
  if (!add && !read) {
    std::fprintf(stderr, "usage: zasm_event_probe add <class> <code> <severity> | read <number>\n");
    return 2;
  }
  int h = hwio_open("/dev/zevt", O_RDWR);
  if (h < 0) {
    std::fprintf(stderr, "open /dev/zevt: %s\n", std::strerror(errno));
    return 1;
  }
  uint8_t req[312] = {};
  put(req, sizeof req, 4);
  put(req + 4, add ? 1 : 2, 4);
  put(req + 16, sizeof req - 16, 2);
  if (add) {
    req[23] = static_cast<uint8_t>(std::atoi(argv[4]));
    put(req + 24, static_cast<uint32_t>(std::atoi(argv[2])), 2);
    put(req + 26, static_cast<uint32_t>(std::atoi(argv[3])), 2);
    put(req + 40, 1, 4);
  } else {
    put(req + 12, static_cast<uint32_t>(std::atoi(argv[2])), 4);
  }
  int rc = hwio_ioctl(h, 0x51, req);
  int err = errno;
  hwio_close(h);
  if (rc != 0) {
    std::fprintf(stderr, "ioctl: %d %s\n", rc, rc < 0 ? std::strerror(err) : "");
    return 1;
  }
  if (add)
    std::printf("%u\n", get(req + 18, 4));
  else
    std::printf("%u %u %u %u\n", get(req + 24, 2), get(req + 26, 2), req[23], get(req + 40, 4));
  return 0;
}
