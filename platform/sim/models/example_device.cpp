// A small example device, used by the tests of hwio and zrvsim itself.
//
// Server file section: "example": { "devices": ["/dev/zexample0", ...] }
// ioctls:
//   EXAMPLE_TRANSFORM  arg -> ExampleTransfer; the model reads the embedded buffer, reverses it in
//                      place and stores its byte sum in `sum` (both buffers copied in and out).
//   EXAMPLE_FAIL       arg is an errno value (not a pointer); the call fails with it.
//   EXAMPLE_HANG_UP    the device drops the caller in the middle of the call.
//   EXAMPLE_COUNT      returns the device's call counter after incrementing it.
//   EXAMPLE_WAIT_GATE  blocks until EXAMPLE_OPEN_GATE (from any handle) or `example open-gate`.
//   EXAMPLE_OPEN_GATE  opens the gate.
// read returns the bytes of the last write; mmap shares one page per device.
#include "example_device.h"

#include "model_registry.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

namespace zrv::sim {
namespace {

class ExampleDevice;

class ExampleFile : public OpenFile {
public:
  explicit ExampleFile(ExampleDevice *dev) : dev_(dev) {}
  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override;
  long read(Caller &, size_t count, std::vector<uint8_t> &out) override;
  long write(Caller &, const uint8_t *data, size_t length) override;
  long mmap(size_t length, uint64_t offset, int &fd, uint64_t &fdOffset) override;

private:
  ExampleDevice *dev_;
};

class ExampleDevice : public Device {
public:
  explicit ExampleDevice(Sim &sim) {
    sim.onStop([this] { openGate(); });
  }
  ~ExampleDevice() override {
    if (memfd_ >= 0) close(memfd_);
  }
  std::string describe() const override { return "example device"; }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    file = std::make_shared<ExampleFile>(this);
    return 0;
  }
  void openGate() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      gateOpen = true;
    }
    cv.notify_all();
  }
  int sharedPage() {
    std::lock_guard<std::mutex> lock(mutex);
    if (memfd_ < 0) {
      memfd_ = memfd_create("zrvsim-example", MFD_CLOEXEC);
      if (memfd_ >= 0 && ftruncate(memfd_, 4096) != 0) {
        close(memfd_);
        memfd_ = -1;
      }
    }
    return memfd_ < 0 ? -1 : dup(memfd_);
  }

  std::mutex mutex;
  std::condition_variable cv;
  bool gateOpen = false;
  uint64_t counter = 0;
  std::vector<uint8_t> stored;

private:
  int memfd_ = -1;
};

long ExampleFile::ioctl(Caller &caller, unsigned long request, uint64_t arg) {
  switch (request) {
  case EXAMPLE_TRANSFORM: {
    ExampleTransfer t{};
    if (!caller.in(arg, t)) return -EFAULT;
    if (t.length > 65536) return -EINVAL;
    std::vector<uint8_t> buf(t.length);
    if (!caller.copyIn(t.buffer, buf.data(), buf.size())) return -EFAULT;
    t.sum = 0;
    for (uint8_t b : buf) t.sum += b;
    std::vector<uint8_t> reversed(buf.rbegin(), buf.rend());
    if (!caller.copyOut(t.buffer, reversed.data(), reversed.size())) return -EFAULT;
    return caller.out(arg, t) ? 0 : -EFAULT;
  }
  case EXAMPLE_FAIL:
    return arg > 0 && arg < 4096 ? -static_cast<long>(arg) : -EINVAL;
  case EXAMPLE_HANG_UP:
    caller.hangUp();
    return 0;
  case EXAMPLE_COUNT: {
    std::lock_guard<std::mutex> lock(dev_->mutex);
    return static_cast<long>(++dev_->counter);
  }
  case EXAMPLE_WAIT_GATE: {
    std::unique_lock<std::mutex> lock(dev_->mutex);
    dev_->cv.wait(lock, [this] { return dev_->gateOpen; });
    return 0;
  }
  case EXAMPLE_OPEN_GATE:
    dev_->openGate();
    return 0;
  default:
    return -ENOTTY;
  }
}

long ExampleFile::read(Caller &, size_t count, std::vector<uint8_t> &out) {
  std::lock_guard<std::mutex> lock(dev_->mutex);
  out.assign(dev_->stored.begin(), dev_->stored.begin() + std::min(count, dev_->stored.size()));
  return static_cast<long>(out.size());
}

long ExampleFile::write(Caller &, const uint8_t *data, size_t length) {
  std::lock_guard<std::mutex> lock(dev_->mutex);
  dev_->stored.assign(data, data + length);
  return static_cast<long>(length);
}

long ExampleFile::mmap(size_t length, uint64_t offset, int &fd, uint64_t &fdOffset) {
  if (offset + length > 4096) return -EINVAL;
  fd = dev_->sharedPage();
  if (fd < 0) return -ENOMEM;
  fdOffset = offset;
  return 0;
}

ModelRegistration registration("example", [](Sim &sim, const nlohmann::json &section) {
  std::vector<std::shared_ptr<ExampleDevice>> devices;
  for (const auto &path : section.value("devices", nlohmann::json::array())) {
    auto dev = std::make_shared<ExampleDevice>(sim);
    devices.push_back(dev);
    sim.addDevice(path.get<std::string>(), dev);
  }
  sim.addCommand("example", "open-gate | count: the example devices' gate and call counters",
                 [devices](const std::vector<std::string> &args) -> std::string {
                   if (args.size() == 1 && args[0] == "open-gate") {
                     for (auto &d : devices) d->openGate();
                     return "";
                   }
                   if (args.size() == 1 && args[0] == "count") {
                     std::string out;
                     for (auto &d : devices) {
                       std::lock_guard<std::mutex> lock(d->mutex);
                       out += std::to_string(d->counter) + "\n";
                     }
                     return out;
                   }
                   throw std::runtime_error("usage: example open-gate | count");
                 });
});

} // namespace
} // namespace zrv::sim
