// Hosting of the health driver core in a user process, as an operating system's glue would host
// it: the driver instance, load and unload, the management daemon's start-up exchange and its
// request thread, and the device nodes' calls into the core's ioctl entry.
//
// Only one core runs per process (the glue runtime is process-wide).
#ifndef ZRV_SIM_HEALTH_HOST_H
#define ZRV_SIM_HEALTH_HOST_H

#include "glue_runtime.h"
#include "health_server.h"
#include "zasm.h"
#include "zasm_ioctl.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <optional>
#include <thread>
#include <vector>

namespace zrv::sim::health {

// The nodes and their types.
struct NodeInfo {
  const char *path;
  uint32_t type;
};
constexpr NodeInfo kNodes[] = {
    {ZASM_EVENT_NODE, ZASM_NODE_EVENT}, {ZASM_DT_NODE, ZASM_NODE_DT},
    {ZASM_ROM_NODE, ZASM_NODE_ROM},     {ZASM_ASR_NODE, ZASM_NODE_ASR},
    {ZASM_ECC_NODE, ZASM_NODE_ECC},     {ZASM_CSM_NODE, ZASM_NODE_CSM},
    {ZASM_MCA_NODE, ZASM_NODE_MCA},
};

class HealthHost {
public:
  // `image` is the memory image the core maps (kImageSize bytes).
  HealthHost(HealthServer &hw, uint8_t *image);
  ~HealthHost();
  HealthHost(const HealthHost &) = delete;
  HealthHost &operator=(const HealthHost &) = delete;

  // Sets up the glue and calls the load entry. False when the core refused the server.
  bool load();
  // The daemon's start-up: parameters, initialisation, the request thread. False on failure.
  bool start(uint32_t options = 0);
  // Terminates the request thread and unloads the core.
  void stop();

  // A node call from a user program: `caller` reaches the program's memory. Returns the core's
  // result (>= 0) or -EPERM when the caller may not change anything and the command would.
  long ioctl(uint32_t nodeType, uint32_t cmd, uint64_t arg, zrv::glue::Memory &caller);
  void open();
  void close();
  void interrupt();
  // The NMI of the server (the ASR timer's expiry or a raised source): the core's NMI entry.
  void nmi();
  // Waits (bounded, 30 s) until the request thread has done the work a clock advance handed it
  // (the polling round and the minute's work), or is paused or gone. The core's timers only post
  // requests; its rounds run on the request thread, as a driver's run on its kernel thread. A
  // host that moves the simulated clock calls this after each advance, so that simulated time
  // never runs ahead of the rounds it asked for (an ASR timer restarted every round would
  // otherwise expire on a busy machine merely because the round had not run yet).
  void settle();

  ZasmInstance &instance() { return inst_; }
  bool loaded() const { return loaded_; }

private:
  // Whether a command changes anything; `eventOp` is the operation of an event request.
  bool changes(uint32_t nodeType, uint32_t cmd, uint32_t eventOp);

  HealthServer &hw_;
  uint8_t *image_;
  ZasmInstance inst_{};
  bool loaded_ = false;
  bool started_ = false;
  std::thread run_;
  std::vector<std::thread> mca_; // one machine-check thread per processor
};

// The status texts (kind as the core numbers them) and the files under kStatusDir that show them.
struct StatusText {
  const char *name;
  int kind;
};
constexpr StatusText kStatusTexts[] = {{"temp", 1}, {"fans", 2}, {"power", 3}, {"pci", 5}, {"debug", 6}};
constexpr const char *kStatusDir = "/proc/zrvhealth";
// A status text as the core writes it into a page (4,096 bytes); empty for an unknown kind.
std::string statusText(int kind);

// The recovery commands of `zrvsim ctl health ...`: asr, pause, resume, nmi, mce, ecc, input and
// text. Nothing when `args` is not one of them; throws with the usage on bad arguments.
std::optional<std::string> recoveryCommand(HealthServer &hw, HealthHost &host,
                                           const std::vector<std::string> &args);

} // namespace zrv::sim::health

#endif
