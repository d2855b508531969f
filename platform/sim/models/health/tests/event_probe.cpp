// zasm_event_probe add <class> <code> <severity>   logs an event; prints its number
// zasm_event_probe read <number>                    prints "class code severity count"
// Exit status 0, or 1 with the ioctl's result or errno on standard error.
#include "hwio.h"
#include "zasm_ioctl.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

int main(int argc, char **argv) {
  bool add = argc == 5 && std::strcmp(argv[1], "add") == 0;
  bool read = argc == 3 && std::strcmp(argv[1], "read") == 0;
  if (!add && !read) {
    std::fprintf(stderr, "usage: zasm_event_probe add <class> <code> <severity> | read <number>\n");
    return 2;
  }
  int h = hwio_open(ZASM_EVENT_NODE, O_RDWR);
  if (h < 0) {
    std::fprintf(stderr, "open /dev/zevt: %s\n", std::strerror(errno));
    return 1;
  }
  ZasmEventRequest req{};
  req.total = sizeof req;
  req.operation = add ? ZASM_EVT_OP_LOG : ZASM_EVT_OP_READ;
  req.record.length = sizeof req.record;
  if (add) {
    req.record.severity = static_cast<uint8_t>(std::atoi(argv[4]));
    req.record.event_class = static_cast<uint16_t>(std::atoi(argv[2]));
    req.record.code = static_cast<uint16_t>(std::atoi(argv[3]));
    req.record.count = 1;
  } else {
    req.number = static_cast<uint32_t>(std::atoi(argv[2]));
  }
  int rc = hwio_ioctl(h, ZASM_EVT_REQUEST, &req);
  int err = errno;
  hwio_close(h);
  if (rc != 0) {
    std::fprintf(stderr, "ioctl: %d %s\n", rc, rc < 0 ? std::strerror(err) : "");
    return 1;
  }
  if (add)
    std::printf("%u\n", req.record.number);
  else
    std::printf("%u %u %u %u\n", req.record.event_class, req.record.code, req.record.severity,
                req.record.count);
  return 0;
}
