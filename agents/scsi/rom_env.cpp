/*
 * Reads named ROM variables through an ioctl on a device node and looks up an adapter's bus index
 * in a table of 3-byte records. The first read opens the node, and its descriptor stays in a
 * file-level variable for later reads. A read packs buffer addresses and lengths into a register
 * image, then takes length and flags back from that image. The table lookup keeps no state.
 */
#include "rom_env.h"

#include "agent_settings.h"
#include "hwio.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cstring>

namespace {
int rom_fd = -1;
} // namespace

extern "C" {

int rom_open(void) {
  for (int attempt = 0; attempt < 6 && rom_fd < 0; ++attempt) {
    rom_fd = hwio_open(ROM_NODE, O_RDWR);
    if (rom_fd < 0) agent_sleep_ms(agent_setting_ms("ZRV_AGENT_ROM_RETRY_MS", 5000));
  }
  return rom_fd >= 0 ? 0 : -1;
}

int rom_read_ev(const char *name, uint8_t *buffer, int *size) {
  if (rom_fd < 0 && rom_open() != 0) return -1;
  size_t nameLength = std::strlen(name) + 1;
  if (*size < 0 || *size > 0xFFFF || nameLength > 256) return -1;
  // The register image carries 32-bit buffer addresses: the buffers lie below 4 GiB.
  void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (page == MAP_FAILED) return -1;
  uint8_t *value = static_cast<uint8_t *>(page);
  char *text = static_cast<char *>(page) + 0x800;
  std::memcpy(value, buffer, static_cast<size_t>(*size));
  std::memcpy(text, name, nameLength);
  uint8_t image[ROM_REGISTER_IMAGE + 1] = {};
  // Several offsets, such as 41 and 45, are unaligned, so values go in by memcpy.
  auto put16 = [&](int at, uint16_t v) { std::memcpy(image + at, &v, 2); };
  auto put32 = [&](int at, uint32_t v) { std::memcpy(image + at, &v, 4); };
  put16(0, 0xD8A4);
  put16(18, static_cast<uint16_t>(*size));
  put32(36, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)));
  image[40] = 1;
  put32(41, static_cast<uint32_t>(*size));
  put32(45, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text)));
  image[49] = 1;
  put32(50, static_cast<uint32_t>(nameLength));
  int rc = hwio_ioctl(rom_fd, ROM_INT15_IOCTL, image);
  if (rc == 0) {
    uint16_t length;
    // Offset 18 carried the buffer size in and now holds the value's length.
    std::memcpy(&length, image + 18, 2);
    // Copies by the old *size, so this must precede its update.
    std::memcpy(buffer, value, static_cast<size_t>(*size));
    *size = length;
    uint32_t flags;
    std::memcpy(&flags, image + 54, 4);
    rc = (flags & 1) ? -1 : 0;
  } else {
    rc = -1;
  }
  munmap(page, 4096);
  return rc;
}

} // extern "C"

namespace zrv::agents {

int busIndexFromPortTable(const uint8_t *table, int length, int slot, int device, int function) {
  if (length > 255) length = 255;
  if (length < 0) length = 0;
  // A trailing partial record is ignored: 7 bytes give 2 records.
  int records = length / 3;
  for (int i = 0; i < records; ++i) {
    const uint8_t *r = table + 3 * i;
    // Device 3, function 1 matches a third byte of 25.
    if (r[1] == slot && r[2] == device * 8 + function) return r[0];
  }
  return function + 1;
}

} // namespace zrv::agents
