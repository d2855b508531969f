// zrvsim model of the server's health hardware, with the health driver core hosted on it.
//
// The ROM image goes into the memory image (/dev/mem); its services answer hwio_rom_call; the
// core runs in-process through its glue, maps the same image, and serves its device nodes
// (/dev/zevt, /dev/zdt, /dev/zrvhealth/...) from its own ioctl entry. The glue's timers follow
// the simulator's clock. The status texts are files /proc/zrvhealth/temp, fans, power, pci and
// debug, rewritten each time the core has finished a round of work and when the clock moves.
//
// Control commands:
//   health gpi <n>        raise general-purpose input n of the health controller
//   health gpi <n> level  the level of input n (a chip's alarm output drives the input its
//                         feature's "gpi" names: LM75, MAX1617 and Korb temperature chips,
//                         ADM1029 fan controllers, Yarp supplies)
//   health log            number of events in the management log
//   health log-capacity <n>
//   health admin on|off   whether callers of the nodes may change anything
//   health fan|ps|vrm <n> fail|ok|pull|insert, health temp <n> over|normal|<celsius>
//   health fan <n> stop|fail|ok|pull|insert   (a fan on a fan controller)
//   health ps <n> ac-fail|ac-ok, health ps load <watts>   (intelligent supplies)
//   health ps <n> interrupt <I0> <I1>   raise a supply's interrupt status bits
//   health switch press|release   the power switch on the supplies; health power: on or off
//                         a device's fault or presence signal
//   health uid 0|1|2      the unit-identification state the ROM utility reports
//   health led            the health LED: normal, degraded or failed
//   health i2c <master> <address> nack|flap|ok
//   health i2c <master> busy|bus-error|lost-arbitration|ok
//   health events         the management log, one line per record: number, class, code,
//                         severity, count
//   health asr            the ASR timer: ticks, running or held, start time, NMI, resets
//   health pause|resume   control words 7 and 8 (the request loop stops and goes on)
//   health nmi <type> [bytes 4-7]   an NMI with that ROM source
//   health mce <cpu> <bank> <status>  a machine-check bank status of a simulated processor
//   health ecc <key0> <key1> <key2> [count]  correctable memory errors of a module
//   health resmem         the memory boards' mode, status and online-spare switch-overs
//   health resmem event <eax> <ebx> [<ecx> [<edx>]]  a memory event the ROM utility reports
//   health input shutdown|health|power|crash 0|1   a system input's level
//   health text temp|fans|power|pci|debug          a status text
//   health shutdown       the pending shutdown (reason and delay), "graceful shutdown requested"
//                         once the core asked for it, or "none"
#include <cctype>
#include "health_host.h"
#include "status_files.h"
#include "health_server.h"
#include "model_registry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace zrv::sim::health {
namespace {

class CallerMemory : public zrv::glue::Memory {
public:
  explicit CallerMemory(Caller &c) : c_(c) {}
  bool copyIn(uint64_t addr, void *dst, size_t len) override { return c_.copyIn(addr, dst, len); }
  bool copyOut(uint64_t addr, const void *src, size_t len) override {
    return c_.copyOut(addr, src, len);
  }

private:
  Caller &c_;
};

struct Hosting {
  std::unique_ptr<HealthServer> hw;
  uint8_t *image = nullptr;
  std::unique_ptr<HealthHost> host;
  zrv::glue::StatusFiles texts;
  ~Hosting() {
    zrv::glue::Runtime::instance().setIdleHook(nullptr);
    texts.remove();
    host.reset();
    if (image) munmap(image, kImageSize);
  }
};

class NodeFile : public OpenFile {
public:
  NodeFile(std::shared_ptr<Hosting> h, uint32_t type) : h_(std::move(h)), type_(type) {
    h_->host->open();
  }
  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override {
    CallerMemory mem(caller);
    return h_->host->ioctl(type_, static_cast<uint32_t>(request), arg, mem);
  }
  void release() override { h_->host->close(); }

private:
  std::shared_ptr<Hosting> h_;
  uint32_t type_;
};

class NodeDevice : public Device {
public:
  NodeDevice(std::shared_ptr<Hosting> h, uint32_t type) : h_(std::move(h)), type_(type) {}
  std::string describe() const override { return "health driver node " + std::to_string(type_); }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    if (!h_->host->loaded()) return -ENODEV;
    file = std::make_shared<NodeFile>(h_, type_);
    return 0;
  }

private:
  std::shared_ptr<Hosting> h_;
  uint32_t type_;
};

uint32_t le(const std::vector<uint8_t> &r, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width && at + i < r.size(); i++) v |= static_cast<uint32_t>(r[at + i]) << (8 * i);
  return v;
}

// The commands of the monitored devices, the ROM utility, the buses and the log; nothing when
// the command is not one of them.
std::optional<std::string> extraCommand(Hosting &h, const std::vector<std::string> &args) {
  auto bad = [](const char *usage) -> std::string { throw std::runtime_error(usage); };
  if (args.size() == 3 && args[0] == "ps" && args[1] == "load") {
    h.hw->setSupplyLoad(static_cast<unsigned>(std::stoul(args[2])));
    return std::string();
  }
  if (args.size() == 3 && args[0] == "ps" && (args[2] == "ac-fail" || args[2] == "ac-ok")) {
    if (!h.hw->setSupplyAc(static_cast<unsigned>(std::stoul(args[1])), args[2] == "ac-ok"))
      return bad("usage: health ps <n> ac-fail|ac-ok (an intelligent supply)");
    return std::string();
  }
  if (args.size() == 5 && args[0] == "ps" && args[2] == "interrupt") {
    auto byte = [&](const std::string &a) -> uint8_t {
      unsigned long v = std::stoul(a, nullptr, 0);
      if (v > 0xFF) bad("usage: health ps <n> interrupt <I0> <I1> (bytes)");
      return static_cast<uint8_t>(v);
    };
    if (!h.hw->setSupplyInterrupt(static_cast<unsigned>(std::stoul(args[1])), byte(args[3]), byte(args[4])))
      return bad("usage: health ps <n> interrupt <I0> <I1> (an intelligent supply)");
    return std::string();
  }
  if (args.size() == 3 && args[0] == "fan" &&
      h.hw->setChipFan(static_cast<unsigned>(std::stoul(args[1])), args[2]))
    return std::string();
  if (args.size() == 2 && args[0] == "switch" && (args[1] == "press" || args[1] == "release")) {
    if (!h.hw->setPowerSwitch(args[1] == "press")) return bad("usage: health switch press|release (a server with intelligent supplies)");
    return std::string();
  }
  if (args.size() == 1 && args[0] == "power") return std::string(h.hw->poweredOff() ? "off\n" : "on\n");
  if (args.size() == 3 && (args[0] == "fan" || args[0] == "ps" || args[0] == "vrm" || args[0] == "temp")) {
    bool temp = args[0] == "temp";
    const std::string &st = args[2];
    if (temp && !st.empty() && (std::isdigit(static_cast<unsigned char>(st[0])) || st[0] == '-')) {
      if (!h.hw->setTemperature(static_cast<unsigned>(std::stoul(args[1])), std::stoi(st)))
        return bad("usage: health temp <n> <celsius> (a sensor on an I2C chip, -128 to 127)");
      return std::string();
    }
    bool known = temp ? (st == "over" || st == "normal")
                      : (st == "fail" || st == "ok" || st == "pull" || st == "insert");
    if (!known || !h.hw->setFeature(args[0], static_cast<unsigned>(std::stoul(args[1])), st))
      return bad(temp ? "usage: health temp <n> over|normal (a sensor with a signal)"
                      : "usage: health fan|ps|vrm <n> fail|ok|pull|insert (a device with that signal)");
    return std::string();
  }
  if (args.size() == 2 && args[0] == "uid") {
    unsigned v = static_cast<unsigned>(std::stoul(args[1]));
    if (v > 2) return bad("usage: health uid 0|1|2");
    h.hw->setUid(static_cast<uint8_t>(v));
    return std::string();
  }
  if (args.size() == 1 && args[0] == "led") {
    static const char *names[] = {"normal", "degraded", "failed"};
    uint8_t led = h.hw->led();
    return std::string(led < 3 ? names[led] : "unknown") + "\n";
  }
  if ((args.size() == 3 || args.size() == 4) && args[0] == "i2c") {
    unsigned master = static_cast<unsigned>(std::stoul(args[1]));
    if (master > 3) return bad("usage: health i2c <master 0-3> ...");
    if (args.size() == 4) {
      static const std::map<std::string, DeviceFault> faults = {
          {"nack", DeviceFault::Nack}, {"flap", DeviceFault::Flap}, {"ok", DeviceFault::None}};
      auto f = faults.find(args[3]);
      uint8_t address = static_cast<uint8_t>(std::stoul(args[2], nullptr, 0));
      if (f == faults.end() || !h.hw->setDeviceFault(master, address, f->second))
        return bad("usage: health i2c <master> <address of a device> nack|flap|ok");
      return std::string();
    }
    static const std::map<std::string, BusFault> faults = {
        {"busy", BusFault::Busy}, {"bus-error", BusFault::BusError},
        {"lost-arbitration", BusFault::LostArbitration}, {"ok", BusFault::None}};
    auto f = faults.find(args[2]);
    if (f == faults.end()) return bad("usage: health i2c <master> busy|bus-error|lost-arbitration|ok");
    h.hw->setBusFault(master, f->second);
    return std::string();
  }
  if (args.size() == 1 && args[0] == "events") {
    std::string out;
    for (size_t n = 0, count = h.hw->logCount(); n < count; n++) {
      auto r = h.hw->logRecord(n);
      out += std::to_string(le(r, 2, 4)) + " " + std::to_string(le(r, 8, 2)) + " " +
             std::to_string(le(r, 10, 2)) + " " + std::to_string(le(r, 7, 1)) + " " +
             std::to_string(le(r, 24, 4)) + "\n";
    }
    return out;
  }
  if (args.size() == 1 && args[0] == "shutdown") {
    if (zrv::glue::Runtime::instance().printed("graceful shutdown requested"))
      return std::string("graceful shutdown requested\n");
    auto &inst = h.host->instance();
    if (!inst.shutdown_reason) return std::string("none\n");
    return "reason " + std::to_string(inst.shutdown_reason) + " delay " +
           std::to_string(inst.shutdown_delay) + "\n";
  }
  return std::nullopt;
}

// The processors and memory boards come first in the server's SMBIOS table: the core counts
// memory modules by their position among the type-17 structures.
SmbiosRegistration smbios("health", addHealthSmbios, 10);

ModelRegistration registration("health", [](Sim &sim, const nlohmann::json &section) {
  auto h = std::make_shared<Hosting>();
  h->hw = std::make_unique<HealthServer>(section, false);
  // The ROM area of the image, written where the system ROM lives: only the blocks that hold
  // something, so the tables other models place in the same area stay.
  auto &img = h->hw->image();
  constexpr size_t kBlock = 16;
  for (size_t at = 0xC0000; at < kImageSize; at += kBlock) {
    bool empty = true;
    for (size_t i = 0; i < kBlock; i++) empty = empty && img[at + i] == 0;
    if (!empty) sim.physWrite(at, img.data() + at, kBlock);
  }
  h->hw->forEachRomService([&sim](uint32_t entry, zrv::glue::RomService s) {
    sim.addRomService(entry, [s](hwio_rom_regs &regs, Caller &caller) {
      CallerMemory mem(caller);
      return s(regs, mem);
    });
  });
  int fd = ::open(sim.path("/dev/mem").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("health: cannot open the memory image");
  void *map = mmap(nullptr, kImageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) throw std::runtime_error("health: cannot map the memory image");
  h->image = static_cast<uint8_t *>(map);

  auto &rt = zrv::glue::Runtime::instance();
  rt.reset();
  rt.setEcho(true);
  rt.setEpochSeconds(static_cast<uint64_t>(time(nullptr)));
  rt.advanceTo(sim.clock().nowMs());
  sim.clock().onAdvance([h](uint64_t now, uint64_t) {
    zrv::glue::Runtime::instance().advanceTo(now);
    h->hw->advanceClock(now);
    if (h->host) h->host->settle();
    h->texts.refresh();
  });

  h->host = std::make_unique<HealthHost>(*h->hw, h->image);
  if (!h->host->load())
    std::fprintf(stderr, "zrvsim: the health driver core refused this server\n");
  else if (!h->host->start())
    std::fprintf(stderr, "zrvsim: the health driver core did not start\n");
  for (const auto &n : kNodes) sim.addDevice(n.path, std::make_shared<NodeDevice>(h, n.type));
  // The status texts as files, rewritten each time the core has finished a round of work (and
  // when the clock moves: the machine-check threads count their polls outside that work).
  if (h->host->loaded()) {
    std::filesystem::create_directories(sim.path(kStatusDir));
    for (const auto &t : kStatusTexts)
      if (!h->texts.add(sim.path(std::string(kStatusDir) + "/" + t.name), [kind = t.kind] { return statusText(kind); }))
        throw std::runtime_error(std::string("health: cannot write the status file ") + t.name);
    zrv::glue::StatusFiles *texts = &h->texts;
    rt.setIdleHook([texts] { texts->refresh(); });
  }
  sim.onStop([h] {
    zrv::glue::Runtime::instance().setIdleHook(nullptr);
    h->host->stop();
    h->texts.remove();
  });

  sim.addCommand("health", "gpi <n> | log | log-capacity <n> | admin on|off | fan|ps|vrm <n> "
                           "fail|ok|pull|insert|stop | ps <n> ac-fail|ac-ok | ps <n> interrupt <I0> <I1> | ps load <w> | switch press|release | "
                           "power | temp <n> over|normal | uid 0|1|2 | led | i2c "
                           "<master> [<address>] <fault> | events | shutdown: the health hardware",
                 [h](const std::vector<std::string> &args) -> std::string {
                   if (auto out = extraCommand(*h, args)) return *out;
                   if (auto out = recoveryCommand(*h->hw, *h->host, args)) return *out;
                   if (args.size() == 3 && args[0] == "gpi" && args[2] == "level") {
                     unsigned gpi = static_cast<unsigned>(std::stoul(args[1]));
                     if (gpi > 47) throw std::runtime_error("usage: health gpi <0-47> level");
                     return h->hw->gpiLevel(gpi) ? "1\n" : "0\n";
                   }
                   if (args.size() == 2 && args[0] == "gpi") {
                     unsigned gpi = static_cast<unsigned>(std::stoul(args[1]));
                     if (gpi > 47) throw std::runtime_error("usage: health gpi <0-47>");
                     h->hw->raiseGpi(gpi);
                     return "";
                   }
                   if (args.size() == 1 && args[0] == "log")
                     return std::to_string(h->hw->logCount()) + "\n";
                   if (args.size() == 2 && args[0] == "log-capacity") {
                     h->hw->setLogCapacity(std::stoul(args[1]));
                     return "";
                   }
                   if (args.size() == 2 && args[0] == "admin" && (args[1] == "on" || args[1] == "off")) {
                     h->hw->setAdmin(args[1] == "on");
                     return "";
                   }
                   throw std::runtime_error("usage: health gpi <n> | log | log-capacity <n> | admin on|off");
                 });
});

} // namespace
} // namespace zrv::sim::health
