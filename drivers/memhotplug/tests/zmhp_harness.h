// An in-process server for the memory hot-plug core: the simulated controller, a memory image
// with the SMBIOS table, and the core hosted on them through the user-space glue.
#ifndef ZMHP_TESTS_ZMHP_HARNESS_H
#define ZMHP_TESTS_ZMHP_HARNESS_H

#include "info_record.h"
#include "mhp_controller.h"
#include "mhp_smbios.h"
#include "zmhp.h"
#include "zmhp_core.h"
#include "zmhp_host.h"

#include <cstring>
#include <memory>
#include <vector>

namespace zmhptest {

using namespace zrv::sim::mhp;

inline ControllerSetup defaultSetup() {
  ControllerSetup s;
  for (auto &c : s.carts) c.dimms[0] = c.dimms[1] = "256";
  return s;
}

class Harness {
public:
  explicit Harness(const ControllerSetup &setup = defaultSetup())
      : hw(std::make_unique<Controller>(setup)), image(1u << 20, 0) {
    zrv::sim::SmbiosTable smbios;
    addSmbiosStructures(smbios);
    // The table has to be in the image before the start below, because the core rewrites its
    // records while starting.
    smbios.place(image.data(), image.size());
    initResult = Host::instance().start(hw.get(), image.data(), image.size());
  }
  // The body runs before the members are destroyed, so the host stops while the controller and
  // image it was given as raw pointers still exist.
  ~Harness() { Host::instance().stop(); }

  Host &host() { return Host::instance(); }
  void advance(uint64_t ms) { host().advanceMs(ms); }
  void settle() { host().settle(); }
  // Counts cartridges from 0, while info() takes them from 1: cartridge 1 here is cart 2 there.
  uint32_t cartState(int c) { return gMhpInfo.cart[c].state; }
  uint32_t memState() { return gMhpInfo.memState; }

  int ioctl(uint32_t cmd, void *arg) { return host().ioctl(cmd, arg); }

  InfoAnswer info(uint16_t type, uint8_t cart = 0, uint8_t dimm = 0, uint16_t limit = 1025) {
    ZmhpInfoRequest req = infoRequest(type, cart, dimm, limit);
    int r = ioctl(ZMHP_IOCTL_INFO, &req);
    return infoAnswer(r, req);
  }

  std::vector<uint8_t> readRegisters(uint32_t function, uint32_t block, uint32_t offset, uint32_t length) {
    std::vector<uint8_t> buf(20 + length, 0);
    // The header puts block before function, the reverse of this method's parameters.
    ZmhpRegisterHeader h{block, function, offset, length, 0};
    std::memcpy(buf.data(), &h, sizeof h);
    if (ioctl(ZMHP_IOCTL_READ_REGISTER, buf.data()) != 0) return {};
    // The data comes back in the same buffer behind the 20-byte header, which is dropped here.
    return std::vector<uint8_t>(buf.begin() + 20, buf.end());
  }

  // Log entries with a given code and severity.
  std::vector<LogEntry> logged(uint16_t code, uint8_t severity) {
    std::vector<LogEntry> out;
    for (const LogEntry &e : host().log())
      if (e.code == code && e.severity == severity) out.push_back(e);
    return out;
  }

  // The structures of a type in the image's SMBIOS table whose handle field (at
  // `handleOffset`) holds `handle`.
  std::vector<const uint8_t *> smbiosAll(uint8_t type, uint16_t handle, uint32_t handleOffset = 2) {
    std::vector<const uint8_t *> found;
    const uint8_t *p = &image[kSmbiosTableAt];
    const uint8_t *end = p + 0x4000;
    // Type 127 is the SMBIOS end-of-table structure and normally ends the walk.
    while (p + 4 <= end && p[0] != 127) {
      if (p[0] == type && (p[handleOffset] | (p[handleOffset + 1] << 8)) == handle) found.push_back(p);
      // p[1] covers only the formatted part; strings follow it, closed by two zero bytes. With
      // length 4 and no strings, the zeros sit at p + 4 and the next structure at p + 6.
      const uint8_t *q = p + p[1];
      while (q[0] || q[1]) q++;
      p = q + 2;
    }
    return found;
  }
  // Gives the first match in table order, or null. The pointer leads into the image, not to a
  // copy, so it is valid only while the harness lives.
  const uint8_t *smbios(uint8_t type, uint16_t handle, uint32_t handleOffset = 2) {
    auto all = smbiosAll(type, handle, handleOffset);
    return all.empty() ? nullptr : all[0];
  }

  std::unique_ptr<Controller> hw;
  std::vector<uint8_t> image;
  int initResult = -1;
};

} // namespace zmhptest

#endif
