#include "health_host.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zrv::sim::health {

using zrv::glue::Runtime;

namespace {

// An event request as the caller's memory held it when the call began: the core reads the
// request, and the permission check reads its operation, from this one copy, so a caller that
// rewrites its buffer during the call cannot slip a changing operation past the check. Replies
// go to the caller.
class RequestSnapshot : public zrv::glue::Memory {
public:
  // A request of a fixed size.
  RequestSnapshot(zrv::glue::Memory &caller, uint64_t base, uint32_t size) : caller_(caller), base_(base) {
    std::vector<uint8_t> bytes(size);
    if (caller.copyIn(base, bytes.data(), size)) bytes_ = std::move(bytes);
  }
  // An event request: its header says how long it is.
  RequestSnapshot(zrv::glue::Memory &caller, uint64_t base) : caller_(caller), base_(base) {
    uint8_t total[4];
    if (!caller.copyIn(base, total, sizeof total)) return;
    uint32_t n = total[0] | (total[1] << 8) | (total[2] << 16) | (static_cast<uint32_t>(total[3]) << 24);
    // The request's header and, within the core's cap, the bytes it declares.
    uint32_t size = std::min<uint32_t>(std::max<uint32_t>(n, 16), kMaxRequest);
    std::vector<uint8_t> bytes(size);
    if (caller.copyIn(base, bytes.data(), size)) bytes_ = std::move(bytes);
    else if (caller.copyIn(base, bytes.data(), 16)) bytes_.assign(bytes.begin(), bytes.begin() + 16);
  }
  // The little-endian word of `width` bytes at `at`, or 0 when the request could not be read.
  uint32_t word(size_t at, size_t width) const {
    uint32_t v = 0;
    if (bytes_.size() < at + width) return 0;
    for (size_t i = 0; i < width; i++) v |= static_cast<uint32_t>(bytes_[at + i]) << (8 * i);
    return v;
  }
  // The operation word, or 0 when the header could not be read.
  uint32_t operation() const {
    if (bytes_.size() < 8) return 0;
    return bytes_[4] | (bytes_[5] << 8) | (bytes_[6] << 16) | (static_cast<uint32_t>(bytes_[7]) << 24);
  }
  bool copyIn(uint64_t addr, void *dst, size_t len) override {
    if (addr >= base_ && addr - base_ <= bytes_.size() && len <= bytes_.size() - (addr - base_)) {
      std::memcpy(dst, bytes_.data() + (addr - base_), len);
      return true;
    }
    return caller_.copyIn(addr, dst, len);
  }
  bool copyOut(uint64_t addr, const void *src, size_t len) override {
    return caller_.copyOut(addr, src, len);
  }

private:
  static constexpr uint32_t kMaxRequest = 8192;
  zrv::glue::Memory &caller_;
  uint64_t base_;
  std::vector<uint8_t> bytes_;
};

} // namespace

HealthHost::HealthHost(HealthServer &hw, uint8_t *image) : hw_(hw), image_(image) {}

HealthHost::~HealthHost() { stop(); }

bool HealthHost::load() {
  Runtime &rt = Runtime::instance();
  rt.setPhysImage(image_, kImageSize);
  if (hw_.memBase()) rt.addWindow(hw_.memBase(), kWindowSize);
  rt.setBus(&hw_);
  rt.setProcessors(hw_.processors());
  if (hw_.processorCount()) rt.addWindow(kApicBase, 0x1000);
  hw_.forEachRomService([&rt](uint32_t entry, zrv::glue::RomService s) { rt.addRomService(entry, s); });
  hw_.onInterrupt([this] { interrupt(); });
  hw_.onNmi([this] { nmi(); });
  std::memset(&inst_, 0, sizeof inst_);
  inst_.controller_id = hw_.controllerId();
  inst_.io_base = hw_.ioBase();
  inst_.mem_base = hw_.memBase();
  inst_.mem_size = hw_.memBase() ? kWindowSize : 0;
  inst_.platform_code = hw_.platformCode();
  inst_.flags = ZASM_F_READY;
  inst_.os_processors = static_cast<uint8_t>(hw_.processorCount());
  loaded_ = zasmc_common_init(&inst_) == 0;
  return loaded_;
}

bool HealthHost::start(uint32_t options) {
  if (!loaded_ || started_) return false;
  uint8_t params[ZASM_PARAM_SIZE] = {};
  std::memcpy(params + 4, &options, 4);
  auto arg = reinterpret_cast<uintptr_t>(params);
  if (zasmc_common_ioctl(ZASM_CW_PARAMS, ZASM_NODE_EVENT, arg, 1, &inst_) != 0) return false;
  if (zasmc_common_ioctl(ZASM_CW_INIT, ZASM_NODE_EVENT, arg, 1, &inst_) != 0) return false;
  started_ = true;
  run_ = std::thread([this] { zasmc_common_ioctl(ZASM_CW_RUN, ZASM_NODE_EVENT, 0, 1, &inst_); });
  // The machine-check threads, each bound to its processor, once the structures are built.
  if (zasmc_common_ioctl(ZASM_CW_MCA_INIT, ZASM_NODE_MCA, 0, 1, &inst_) == 0)
    for (unsigned cpu = 0; cpu < hw_.processorCount(); cpu++)
      mca_.emplace_back([this, cpu] {
        Runtime::bindCpu(static_cast<int>(cpu));
        uint32_t n = cpu;
        zasmc_common_ioctl(ZASM_CW_MCA_RUN, ZASM_NODE_MCA, reinterpret_cast<uintptr_t>(&n), 1, &inst_);
      });
  return true;
}

void HealthHost::stop() {
  if (started_) {
    zasmc_common_ioctl(ZASM_CW_TERMINATE, ZASM_NODE_EVENT, 0, 1, &inst_);
    if (run_.joinable()) run_.join();
    for (auto &t : mca_)
      if (t.joinable()) t.join();
    mca_.clear();
    started_ = false;
  }
  if (loaded_) {
    zasmc_common_shutdown(&inst_);
    loaded_ = false;
  }
  hw_.onInterrupt(nullptr);
  hw_.onNmi(nullptr);
}

void HealthHost::nmi() {
  if (loaded_) zasmc_common_nmi_hndlr(&inst_);
}

void HealthHost::settle() {
  auto &rt = Runtime::instance();
  // The timers post the polling round and the minute's work as request bits; the request thread
  // clears each once its work is done (the polling bit at the end of the round). Interrupt
  // requests are not waited for: a signal that stays raised keeps posting them.
  auto idle = [&] {
    std::lock_guard<std::mutex> lock(rt.queueLock());
    if (!started_ || (inst_.flags & (ZASM_F_PAUSED | ZASM_F_TERMINATING))) return true;
    return (inst_.request & (ZASM_REQ_POLL | ZASM_REQ_MINUTE)) == 0;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!idle() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void HealthHost::open() { zasmc_common_open(&inst_); }
void HealthHost::close() { zasmc_common_close(&inst_); }

void HealthHost::interrupt() {
  if (loaded_) zasmc_common_intr(&inst_);
}

// Commands that change the server, the log or the driver, or call the ROM with the caller's
// registers: they need administrative capability.
bool HealthHost::changes(uint32_t nodeType, uint32_t cmd, uint32_t eventOp) {
  if ((cmd & 0xFFFFFFF0u) == 0x5A525600u) return cmd != ZASM_CW_ECC_READ;
  switch (nodeType) {
  case ZASM_NODE_EVENT: {
    if (cmd != ZASM_EVT_REQUEST) return false;
    return eventOp == ZASM_EVT_OP_LOG || eventOp == ZASM_EVT_OP_MODIFY ||
           eventOp == ZASM_EVT_OP_CLEAR || eventOp == ZASM_EVT_OP_MOD_SEVER;
  }
  case ZASM_NODE_DT:
    return cmd == ZASM_DT_THRESHOLD;
  case ZASM_NODE_ROM:
    return cmd == ZASM_ROM_KVT || cmd == ZASM_ROM_EVT || cmd == ZASM_ROM_INT15;
  case ZASM_NODE_ASR:
    return cmd == 2 || cmd == 3 || cmd == 4 || cmd == 7 || cmd == 8 || cmd == 19;
  default:
    return false;
  }
}

long HealthHost::ioctl(uint32_t nodeType, uint32_t cmd, uint64_t arg, zrv::glue::Memory &caller) {
  if (!loaded_) return -ENODEV;
  if (nodeType == ZASM_NODE_EVENT && cmd == ZASM_EVT_REQUEST) {
    RequestSnapshot request(caller, arg);
    if (!hw_.admin() && changes(nodeType, cmd, request.operation())) return -EPERM;
    zrv::glue::UserCopyScope scope(&request);
    return zasmc_common_ioctl(cmd, nodeType, arg, 0, &inst_);
  }
  if (nodeType == ZASM_NODE_DT && (cmd == ZASM_DT_ITEM || cmd == ZASM_DT_BUFFER)) {
    // Items that drive hardware (indicator set, ROM-utility pass-through, I2C pass-through)
    // need administrative capability: the item is checked and served from one copy.
    bool item45 = cmd == ZASM_DT_ITEM;
    RequestSnapshot request(caller, arg, item45 ? ZASM_DT_REQUEST_SIZE : ZASM_DT46_SIZE);
    uint32_t id = request.word(item45 ? 4 : 0, 2);
    if (!hw_.admin() && (id == 1503 || id == 1504 || id == 3001)) return -EPERM;
    zrv::glue::UserCopyScope scope(&request);
    return zasmc_common_ioctl(cmd, nodeType, arg, 0, &inst_);
  }
  if (!hw_.admin() && changes(nodeType, cmd, 0)) return -EPERM;
  zrv::glue::UserCopyScope scope(&caller);
  return zasmc_common_ioctl(cmd, nodeType, arg, 0, &inst_);
}

} // namespace zrv::sim::health
