// zrvsim model of the server's health hardware, with the health driver core hosted on it.
//
// The ROM image goes into the memory image (/dev/mem); its services answer hwio_rom_call; the
// core runs in-process through its glue, maps the same image, and serves its device nodes
// (/dev/zevt, /dev/zdt, /dev/zrvhealth/...) from its own ioctl entry. The glue's timers follow
// the simulator's clock.
//
// Control commands:
//   health gpi <n>        raise general-purpose input n of the health controller
//   health log            number of events in the management log
//   health log-capacity <n>
//   health admin on|off   whether callers of the nodes may change anything
#include "health_host.h"
#include "health_server.h"
#include "model_registry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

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
  ~Hosting() {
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

ModelRegistration registration("health", [](Sim &sim, const nlohmann::json &section) {
  auto h = std::make_shared<Hosting>();
  h->hw = std::make_unique<HealthServer>(section);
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
  sim.clock().onAdvance([](uint64_t now, uint64_t) { zrv::glue::Runtime::instance().advanceTo(now); });

  h->host = std::make_unique<HealthHost>(*h->hw, h->image);
  if (!h->host->load())
    std::fprintf(stderr, "zrvsim: the health driver core refused this server\n");
  else if (!h->host->start())
    std::fprintf(stderr, "zrvsim: the health driver core did not start\n");
  for (const auto &n : kNodes) sim.addDevice(n.path, std::make_shared<NodeDevice>(h, n.type));
  sim.onStop([h] { h->host->stop(); });

  sim.addCommand("health", "gpi <n> | log | log-capacity <n> | admin on|off: the health hardware",
                 [h](const std::vector<std::string> &args) -> std::string {
                   if (args.size() == 2 && args[0] == "gpi") {
                     h->hw->raiseGpi(static_cast<unsigned>(std::stoul(args[1])) & 47);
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
