// zrvsim: one simulated server under a host root (ZRV_ROOT).
//
// The Sim object owns the host tree under the root (dev/, proc/, sys/, etc/, opt/zorvan/,
// var/spool/zorvan/, var/log/, tmp/, run/), the device sockets, the memory image at /dev/mem
// (system ROM and tables live there at their physical addresses), PCI configuration files, the
// system-ROM services answered on HWIO_ROM_DEVICE, the simulated clock, and the control commands
// of `zrvsim ctl`. Device models (model_registry.h) build their part of the server from their
// section of the server file through this interface.
#ifndef ZRV_SIM_SIM_H
#define ZRV_SIM_SIM_H

#include "device.h"
#include "hwio.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zrv::sim {

// The simulated clock, in milliseconds since the server started. It moves only when told to
// (`zrvsim ctl clock advance <ms>`) unless the server file asks for real time.
class Clock {
public:
  using Listener = std::function<void(uint64_t nowMs, uint64_t deltaMs)>;
  uint64_t nowMs() const;
  void advance(uint64_t ms);
  // Listeners run on the advancing thread, in registration order, without the clock's lock.
  void onAdvance(Listener listener);

private:
  mutable std::mutex mutex_;
  uint64_t now_ = 0;
  std::vector<Listener> listeners_;
};

// A host path ("/dev/x") with "." and ".." taken out lexically. Throws std::runtime_error, naming
// the path, when it is not absolute or leads out of the host root: every path a server file names
// stays inside the root.
std::string normalHostPath(std::string_view hostPath);

class Sim {
public:
  using Command = std::function<std::string(const std::vector<std::string> &args)>;
  using RomService = std::function<long(hwio_rom_regs &regs, Caller &caller)>;

  explicit Sim(std::string root);
  ~Sim();
  Sim(const Sim &) = delete;
  Sim &operator=(const Sim &) = delete;

  const std::string &root() const { return root_; }
  // A host path ("/dev/x") under this root.
  std::string path(std::string_view hostPath) const;

  // Serves a device node at a host path (creating its directory); refuses a path outside the root.
  void addDevice(const std::string &hostPath, std::shared_ptr<Device> device);
  // Writes a host file (creating its directory); refuses a path outside the root.
  void writeFile(const std::string &hostPath, std::string_view content, unsigned mode = 0644);
  // Writes into the memory image at a physical address.
  void physWrite(uint64_t address, const void *data, size_t length);
  // Creates /sys/bus/pci/devices/0000:BB:DD.F/config and /proc/bus/pci/BB/DD.F with the given
  // configuration bytes.
  void addPciFunction(unsigned bus, unsigned device, unsigned function,
                      const std::vector<uint8_t> &config);
  // A row of the slot table /proc/zrvpci: the slot number of the PCI function at bus, device and
  // function. Each model adds the rows of its own functions; the file is rewritten after each, rows
  // in bus, device, function order, a function added again keeping its latest slot.
  void addSlotRow(unsigned bus, unsigned device, unsigned function, int slot);
  // Answers ROM calls made to `entry` (a physical address).
  void addRomService(uint64_t entry, RomService service);
  // A control command: `zrvsim ctl <name> args...`. The handler returns the reply body; it throws
  // std::runtime_error to refuse the command with a message.
  void addCommand(const std::string &name, const std::string &help, Command command);
  // Called once when the simulator stops (to wake threads a model keeps waiting).
  void onStop(std::function<void()> callback);

  Clock &clock() { return clock_; }
  // Raises the hardware generation, a counter in kGenerationFile that programs read to learn that
  // what they found of the hardware may have changed. zrvsim raises it as it starts and after every
  // control command that may change the hardware; a model may raise it on its own changes.
  void hardwareChanged();
  static constexpr const char *kGenerationFile = "/run/zrvsim/generation";
  bool stopping() const { return stopping_; }

  // Serving. start() creates every socket and returns; stop() ends serving and removes them.
  void start();
  void requestStop();
  void waitForStopRequest();
  void stop();
  // Runs the real-time clock thread (server files that ask for it).
  void runClockInRealTime(bool on) { realtime_ = on; }

  // Used by the connection code.
  struct FileEntry;
  std::string control(const std::string &line, bool &ok);

private:
  struct Node {
    std::string hostPath;
    std::shared_ptr<Device> device;
    int listener = -1;
    bool unplugged = false; // its socket is moved aside and its connections were hung up
  };
  std::string plug(const std::vector<std::string> &words, bool in);

  void acceptLoop();
  void serveConnection(int conn, Node *node);
  void serveControl(int conn);
  void track(int conn);
  void untrack(int conn);
  void reapWorkers();

  std::string root_;
  Clock clock_;
  std::vector<std::unique_ptr<Node>> nodes_;
  int controlListener_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::map<std::string, std::pair<std::string, Command>> commands_;
  std::map<uint64_t, RomService> romServices_;
  std::mutex slotMutex_;
  std::map<uint32_t, int> slotRows_; // (bus << 16 | device << 8 | function) -> slot
  std::vector<std::function<void()>> stopCallbacks_;
  std::mutex mutex_; // files, connections, threads, rom services
  std::map<uint64_t, std::shared_ptr<FileEntry>> files_;
  uint64_t nextFileId_ = 1;
  std::vector<int> connections_;
  std::multimap<Node *, int> nodeConnections_; // device connections per node
  std::mutex plugMutex_;                        // one plug or unplug at a time
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
  std::thread acceptThread_;
  std::thread clockThread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stopRequested_{false};
  std::mutex stopMutex_;
  std::condition_variable stopCv_;
  uint64_t *generation_ = nullptr; // shared mapping of kGenerationFile
  bool realtime_ = false;
  bool started_ = false;

  friend class ConnectionCaller;
};

} // namespace zrv::sim

#endif
