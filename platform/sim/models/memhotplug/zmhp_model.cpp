// The memory hot-plug controller in zrvsim, with the core zmhp hosted on it.
//
// Server file section:
//   "memhotplug": {
//     "device": "/dev/zmhp",                 the core's node (root only)
//     "sdram133": true, "systemType": 1,
//     "hole": {"start": 3072, "end": 4095, "enabled": false},
//     "cartridges": [ {"present": true, "locked": true, "dimms": ["256", "256"]}, ... ],
//     "timing": {"powerOnUs": 2000, "i2cUs": 40, "rebuildUs": 20000, ...}
//   }
// Cartridges not listed carry two 256 MB DIMMs in sockets 1 and 2. The node's ioctls go to the
// core's ioctl entry; its results map to a driver's: 0 and positive results as they are, -1 to
// EINVAL, -2 to ENOMEM, -3 to EFAULT.
//
// `zrvsim ctl memhotplug ...`: insert <cart> [kind ...] | remove <cart> | lever <cart> open|close |
// power-fault <cart> on|off | sbe <cart> <socket> [count] | mbe <cart> <socket> [count] |
// uncorrectable <cart> | verify-error | admin on|off (whether node callers may change anything;
// the node is root-only) | show | log.
#include "mhp_controller.h"
#include "mhp_smbios.h"
#include "model_registry.h"
#include "zmhp.h"
#include "zmhp_host.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace zrv::sim {
namespace {

using namespace mhp;

constexpr size_t kImageSize = 1u << 20;

class CallerMemory : public zrv::glue::Memory {
public:
  explicit CallerMemory(Caller &c) : c_(c) {}
  bool copyIn(uint64_t addr, void *dst, size_t len) override { return c_.copyIn(addr, dst, len); }
  bool copyOut(uint64_t addr, const void *src, size_t len) override { return c_.copyOut(addr, src, len); }

private:
  Caller &c_;
};

std::mutex gIoctlMutex; // one caller at a time reaches the core, as a single-threaded node would
std::atomic<bool> gAdmin{true}; // whether callers have administrative capability

class ZmhpFile : public OpenFile {
public:
  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override {
    std::lock_guard<std::mutex> l(gIoctlMutex);
    if (!Host::instance().running()) return -ENODEV;
    CallerMemory mem(caller);
    return nodeIoctl(static_cast<uint32_t>(request), arg, mem, gAdmin);
  }
};

class ZmhpDevice : public Device {
public:
  std::string describe() const override { return "memory hot-plug controller (zmhp)"; }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    file = std::make_shared<ZmhpFile>();
    return 0;
  }
};

ControllerSetup setupFrom(const nlohmann::json &section) {
  ControllerSetup s;
  s.sdram133 = section.value("sdram133", true);
  s.systemType = section.value("systemType", 1);
  if (section.contains("hole")) {
    const auto &h = section["hole"];
    s.holeStartMB = h.value("start", 3072);
    s.holeEndMB = h.value("end", 4095);
    s.holeEnabled = h.value("enabled", false);
  }
  if (section.contains("timing")) {
    const auto &t = section["timing"];
    s.timing.powerOnUs = t.value("powerOnUs", s.timing.powerOnUs);
    s.timing.powerOffUs = t.value("powerOffUs", s.timing.powerOffUs);
    s.timing.i2cUs = t.value("i2cUs", s.timing.i2cUs);
    s.timing.rebuildUs = t.value("rebuildUs", s.timing.rebuildUs);
    s.timing.initUs = t.value("initUs", s.timing.initUs);
    s.timing.verifyUs = t.value("verifyUs", s.timing.verifyUs);
    s.timing.resyncUs = t.value("resyncUs", s.timing.resyncUs);
  }
  auto carts = section.value("cartridges", nlohmann::json::array());
  for (int c = 0; c < kCarts; c++) {
    CartridgeSetup &cs = s.carts[c];
    cs.dimms[0] = cs.dimms[1] = "256";
    if (c >= static_cast<int>(carts.size())) continue;
    const auto &j = carts[c];
    cs.present = j.value("present", true);
    cs.locked = j.value("locked", true);
    if (j.contains("dimms")) {
      cs.dimms = {};
      auto dimms = j["dimms"];
      for (size_t d = 0; d < dimms.size() && d < kSockets; d++)
        if (dimms[d].is_string()) cs.dimms[d] = dimms[d].get<std::string>();
    }
  }
  return s;
}

int cartArg(const std::vector<std::string> &args, size_t i) {
  if (i >= args.size()) throw std::runtime_error("missing cartridge number (1-5)");
  int c = std::atoi(args[i].c_str());
  if (c < 1 || c > kCarts) throw std::runtime_error("cartridge numbers are 1-5");
  return c - 1;
}

std::string control(Controller &hw, const std::vector<std::string> &args) {
  if (args.empty()) throw std::runtime_error("usage: memhotplug insert|remove|lever|power-fault|sbe|mbe|uncorrectable|verify-error|admin|show|log");
  const std::string &op = args[0];
  std::ostringstream out;
  if (op == "insert") {
    std::array<std::string, kSockets> dimms{};
    if (args.size() <= 2) dimms[0] = dimms[1] = "256";
    for (size_t i = 2; i < args.size() && i - 2 < kSockets; i++)
      if (args[i] != "-") dimms[i - 2] = args[i];
    try {
      for (const auto &d : dimms)
        if (!d.empty()) spdFor(d);
    } catch (const std::invalid_argument &e) {
      throw std::runtime_error(e.what());
    }
    hw.insert(cartArg(args, 1), dimms);
  } else if (op == "remove") {
    hw.remove(cartArg(args, 1));
  } else if (op == "lever") {
    if (args.size() < 3 || (args[2] != "open" && args[2] != "close"))
      throw std::runtime_error("usage: memhotplug lever <cart> open|close");
    hw.lever(cartArg(args, 1), args[2] == "close");
  } else if (op == "power-fault") {
    if (args.size() < 3 || (args[2] != "on" && args[2] != "off"))
      throw std::runtime_error("usage: memhotplug power-fault <cart> on|off");
    hw.powerFault(cartArg(args, 1), args[2] == "on");
  } else if (op == "sbe" || op == "mbe") {
    if (args.size() < 3) throw std::runtime_error("usage: memhotplug " + op + " <cart> <socket> [count]");
    int socket = std::atoi(args[2].c_str()) - 1;
    long count = args.size() > 3 ? std::atol(args[3].c_str()) : 1;
    if (count < 1) throw std::runtime_error("the count is a positive number");
    hw.readErrors(cartArg(args, 1), socket, op == "mbe", static_cast<uint32_t>(count));
  } else if (op == "uncorrectable") {
    hw.uncorrectable(cartArg(args, 1));
  } else if (op == "verify-error") {
    hw.failNextVerify();
  } else if (op == "admin" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
    gAdmin = args[1] == "on";
  } else if (op == "show") {
    for (int c = 0; c < kCarts; c++) {
      auto v = hw.cart(c);
      out << (c + 1) << (v.present ? " present" : " absent") << (v.locked ? " locked" : " open")
          << (v.powered ? " powered" : " off") << (v.powerFault ? " power-fault" : "") << " mode "
          << int(v.mode) << " leds " << v.leds << " dimm-leds " << int(v.dimmLeds) << "\n";
    }
    out << "alarm " << (hw.alarmSounding() ? "sounding" : "silent") << "\n";
    return out.str();
  } else if (op == "log") {
    for (const LogEntry &e : Host::instance().log()) {
      out << e.number << " class " << e.logClass << " code " << e.code << " severity " << int(e.severity)
          << " data";
      for (uint8_t b : e.data) out << " " << int(b);
      out << (e.repaired ? " repaired" : "") << "\n";
    }
    return out.str();
  } else {
    throw std::runtime_error("usage: memhotplug insert|remove|lever|power-fault|sbe|mbe|uncorrectable|verify-error|admin|show|log");
  }
  Host::instance().settle();
  return "";
}

// The cartridges' structures follow the health hardware's on the server's SMBIOS table.
SmbiosRegistration smbios("memhotplug", [](SmbiosTable &t, const nlohmann::json &) { addSmbiosStructures(t); }, 20);

ModelRegistration registration("memhotplug", [](Sim &sim, const nlohmann::json &section) {
  std::string device = section.value("device", std::string("/dev/zmhp"));
  auto hw = std::make_shared<Controller>(setupFrom(section));

  // The core rewrites its SMBIOS records in place, on the server's table (placed before the
  // models are built): it maps the memory image itself.
  int fd = ::open(sim.path("/dev/mem").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memhotplug: cannot open the memory image");
  void *image = ::mmap(nullptr, kImageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (image == MAP_FAILED) throw std::runtime_error("memhotplug: cannot map the memory image");

  Host::instance().start(hw.get(), static_cast<uint8_t *>(image), kImageSize);
  sim.addDevice(device, std::make_shared<ZmhpDevice>());
  sim.clock().onAdvance([](uint64_t, uint64_t delta) { Host::instance().advanceMs(delta); });
  sim.addCommand("memhotplug",
                 "insert <cart> [kind ...] | remove <cart> | lever <cart> open|close | "
                 "power-fault <cart> on|off | sbe|mbe <cart> <socket> [count] | uncorrectable <cart> | "
                 "verify-error | admin on|off | show | log: the hot-plug memory",
                 [hw](const std::vector<std::string> &args) {
                   std::lock_guard<std::mutex> l(gIoctlMutex);
                   return control(*hw, args);
                 });
  sim.onStop([hw, image] {
    std::lock_guard<std::mutex> l(gIoctlMutex);
    Host::instance().stop();
    ::munmap(image, kImageSize);
  });
});

} // namespace
} // namespace zrv::sim
