// The memory of a program calling a driver core's device node, for the core fuzz targets: the
// input's bytes at a fixed user address, followed by zeros up to a page, and nothing else. A
// user copy the core makes outside that window fails as a copy from an unmapped address does, so
// addresses in the request (reply buffers, records) reach the window only where the input puts
// them there.
#ifndef ZRV_FUZZ_CALLER_MEMORY_H
#define ZRV_FUZZ_CALLER_MEMORY_H

#include "glue_runtime.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

class CallerMemory : public zrv::glue::Memory {
public:
  // Below 4 GiB: the health core's ROM node takes 32-bit buffer addresses.
  static constexpr uint64_t kBase = 0x10000000;

  CallerMemory(const uint8_t *data, size_t size) : bytes_(std::max<size_t>(size, 4096), 0) {
    if (size) std::memcpy(bytes_.data(), data, size);
  }
  bool copyIn(uint64_t addr, void *dst, size_t len) override {
    if (!inside(addr, len)) return false;
    std::memcpy(dst, bytes_.data() + (addr - kBase), len);
    return true;
  }
  bool copyOut(uint64_t addr, const void *src, size_t len) override {
    if (!inside(addr, len)) return false;
    std::memcpy(bytes_.data() + (addr - kBase), src, len);
    return true;
  }

private:
  bool inside(uint64_t addr, size_t len) const {
    return addr >= kBase && len <= bytes_.size() && addr - kBase <= bytes_.size() - len;
  }
  std::vector<uint8_t> bytes_;
};

// A little-endian 32-bit word of the input (a command number).
inline uint32_t inputWord(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

#endif
