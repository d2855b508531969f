/*
 * Serves a simulated host tree under one root directory: plain files for /proc, /sys and /dev/mem,
 * and a Unix socket in place of each device node. The accept loop gives every connection its own
 * thread, which turns wire messages into calls on the node's OpenFile and answers each finished
 * call with a DONE message. During a call, ConnectionCaller reaches the calling program's memory
 * over that same connection. A control socket lists and unplugs nodes, moves the simulated clock
 * and runs the models' commands. Devices must be added before start(); stop() ends the clock, the
 * models, the accept loop and the connection threads in that order.
 */
#include "sim.h"

#include "wire_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace zrv::sim {

using wire::Header;

// A model's file overrides just the calls it supports; the rest fail with these negative errno
// values, which go back to the program as the call's result.
long OpenFile::ioctl(Caller &, unsigned long, uint64_t) { return -ENOTTY; }
long OpenFile::read(Caller &, size_t, std::vector<uint8_t> &) { return -EINVAL; }
long OpenFile::write(Caller &, const uint8_t *, size_t) { return -EINVAL; }
long OpenFile::mmap(size_t, uint64_t, int &, uint64_t &) { return -ENODEV; }

// ---------------------------------------------------------------------------------------- clock

uint64_t Clock::nowMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void Clock::advance(uint64_t ms) {
  // The listeners run on a copy with the mutex free, so one may call nowMs() or onAdvance()
  // without a deadlock. Each gets the new time and the step: at 5000, advance(100) calls l(5100,
  // 100). A listener added during the step is first called at the next one.
  std::vector<Listener> listeners;
  uint64_t now;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += ms;
    now = now_;
    listeners = listeners_;
  }
  for (auto &l : listeners) l(now, ms);
}

void Clock::onAdvance(Listener listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.push_back(std::move(listener));
}

// ------------------------------------------------------------------------------------ host tree

static void makeDirs(const std::string &path) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Starting one past the last slash skips the leading one. For "/a/b" the passes make "/a" and
    // then, with pos at npos, the whole "/a/b". A directory that already exists is no error, so
    // the function can be called again on the same path.
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot create " + cur + ": " + std::strerror(errno));
  }
}

// For "/x" this gives an empty string, which makeDirs skips.
static std::string dirOf(const std::string &path) { return path.substr(0, path.rfind('/')); }

constexpr uint64_t kMemoryImageSize = 1u << 20; // the first megabyte, where the system ROM lives

Sim::Sim(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  for (const char *d : {"/dev", "/proc", "/sys/bus/pci/devices", "/etc", "/opt/zorvan",
                        "/var/spool/zorvan", "/var/log", "/tmp", "/run/zrvsim"})
    makeDirs(path(d));
  // Opened without O_TRUNC and grown only when shorter than a megabyte, so an existing image keeps
  // its bytes from one run to the next; the part added by growing reads as zeros.
  int fd = open(path("/dev/mem").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create the memory image");
  struct stat st{};
  if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < kMemoryImageSize)
    (void)ftruncate(fd, kMemoryImageSize);
  close(fd);
  // stop() writes a byte to this pipe to wake acceptLoop(), whose poll has no timeout.
  if (pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The counter lives on across runs on one root, so a reader never sees it go back.
  fd = open(path(kGenerationFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, sizeof(uint64_t)) != 0)
    throw std::runtime_error("cannot create the hardware generation file");
  void *map = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping stays valid after its descriptor is closed; the destructor unmaps it.
  close(fd);
  if (map == MAP_FAILED) throw std::runtime_error("cannot map the hardware generation file");
  generation_ = static_cast<uint64_t *>(map);
}

// Release order means that a process which loads the new count with acquire order also sees the
// shared-memory writes made before it. So change the hardware state first and call this
// afterwards.
void Sim::hardwareChanged() { __atomic_add_fetch(generation_, 1, __ATOMIC_RELEASE); }

Sim::~Sim() {
  // The threads must be gone before the mapping and the pipe are: control threads count up
  // generation_, and the accept thread polls the pipe.
  stop();
  munmap(generation_, sizeof(uint64_t));
  close(wakePipe_[0]);
  close(wakePipe_[1]);
}

std::string Sim::path(std::string_view hostPath) const { return root_ + std::string(hostPath); }

// Works on the text alone and returns an absolute path without empty, "." or ".." parts:
// "/dev//x/../sda/" becomes "/dev/sda". A ".." with nothing left to remove is refused instead of
// being ignored, so the result can be appended to the root and still name something below it.
// Nodes are stored in this form, which lets plug() find them by comparing strings.
std::string normalHostPath(std::string_view hostPath) {
  auto refuse = [&](const char *why) {
    throw std::runtime_error("the path \"" + std::string(hostPath) + "\" " + why);
  };
  if (hostPath.empty() || hostPath.front() != '/') refuse("is not an absolute host path");
  if (hostPath.find('\0') != std::string_view::npos) refuse("holds a zero byte");
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos < hostPath.size()) {
    size_t next = hostPath.find('/', pos);
    if (next == std::string_view::npos) next = hostPath.size();
    std::string_view part = hostPath.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) refuse("leads out of the host root");
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) refuse("names the host root itself");
  std::string out;
  for (std::string_view part : parts) out += "/" + std::string(part);
  return out;
}

void Sim::writeFile(const std::string &hostPath, std::string_view content, unsigned mode) {
  std::string full = path(normalHostPath(hostPath));
  makeDirs(dirOf(full));
  int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + full);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The mode given to open() is narrowed by the umask and has no effect on a file that already
  // exists, so it is set again here.
  fchmod(fd, mode);
  close(fd);
}

void Sim::physWrite(uint64_t address, const void *data, size_t length) {
  // The address is used directly as the offset in the image file. There is no O_CREAT, as the
  // constructor has made the file; a write that does not take the full length throws.
  int fd = open(path("/dev/mem").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || pwrite(fd, data, length, static_cast<off_t>(address)) != static_cast<ssize_t>(length)) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot write the memory image");
  }
  close(fd);
}

void Sim::addPciFunction(unsigned bus, unsigned device, unsigned function,
                         const std::vector<uint8_t> &config) {
  // Both places the kernel shows a function's configuration space: sysfs (hwio's PCI calls) and
  // the per-device files of /proc/bus/pci (bus and device walks).
  std::string_view bytes(reinterpret_cast<const char *>(config.data()), config.size());
  char name[64];
  // Bus 0x14, device 0, function 1 gives "/sys/bus/pci/devices/0000:14:00.1/config" here and
  // "/proc/bus/pci/14/00.1" below. The masks keep the numbers within the widths of a PCI address.
  std::snprintf(name, sizeof name, "/sys/bus/pci/devices/0000:%02x:%02x.%x/config", bus & 0xff,
                device & 0x1f, function & 7);
  writeFile(name, bytes, 0644);
  std::snprintf(name, sizeof name, "/proc/bus/pci/%02x/%02x.%x", bus & 0xff, device & 0x1f,
                function & 7);
  writeFile(name, bytes, 0644);
}

void Sim::addSlotRow(unsigned bus, unsigned device, unsigned function, int slot) {
  // Held until the file is written, so that two callers cannot leave the table of the earlier one
  // on disk.
  std::lock_guard<std::mutex> lock(slotMutex_);
  // The key packs the location: bus 20, device 3, function 1 is 0x140301, and its row starts "14
  // 03 01 63", the last number being 0x60 + 3 % 4. Adding the same function again replaces its
  // slot, and the whole table is written anew at each call.
  slotRows_[(bus & 0xff) << 16 | (device & 0x1f) << 8 | (function & 7)] = slot;
  // Two lines up to the rows, as every reader of the table skips them; the slot in decimal.
  std::string text = "Zorvan PCI slot routing (\nBus Dev Fn Link Map  Slot\n";
  char row[64];
  for (const auto &[key, rowSlot] : slotRows_) {
    const unsigned dev = key >> 8 & 0x1f;
    std::snprintf(row, sizeof row, "%02x %02x %02x %02x %04x %d\n", key >> 16, dev, key & 7,
                  0x60 + dev % 4, 0xDEB8, rowSlot);
    text += row;
  }
  writeFile("/proc/zrvpci", text + ")\n", 0444);
}

void Sim::addRomService(uint64_t entry, RomService service) {
  // RomFile looks services up under this same mutex, through the pointers start() hands to the ROM
  // node, so a service may also be added while the simulator runs.
  std::lock_guard<std::mutex> lock(mutex_);
  romServices_[entry] = std::move(service);
}

void Sim::addCommand(const std::string &name, const std::string &help, Command command) {
  // The control threads read this map without a lock, so commands have to be registered before
  // start().
  commands_[name] = {help, std::move(command)};
}

void Sim::onStop(std::function<void()> callback) { stopCallbacks_.push_back(std::move(callback)); }

void Sim::addDevice(const std::string &hostPath, std::shared_ptr<Device> device) {
  // Once started, the accept loop and the connection threads walk nodes_ without a lock, and an
  // unplugged node's socket is named by its index there. The list must therefore not change any
  // more.
  if (started_) throw std::logic_error("devices are added before the simulator starts");
  auto node = std::make_unique<Node>();
  node->hostPath = normalHostPath(hostPath);
  node->device = std::move(device);
  nodes_.push_back(std::move(node));
}

// --------------------------------------------------------------------------------- the ROM node

namespace {

class RomFile : public OpenFile {
public:
  RomFile(std::map<uint64_t, Sim::RomService> *services, std::mutex *mutex) : services_(services), mutex_(mutex) {}
  long ioctl(Caller &caller, unsigned long request, uint64_t arg) override {
    if (request != HWIO_ROM_CALL_IOCTL) return -ENOTTY;
    hwio_rom_regs regs{};
    if (!caller.in(arg, regs)) return -EFAULT;
    Sim::RomService service;
    {
      std::lock_guard<std::mutex> lock(*mutex_);
      auto it = services_->find(regs.entry);
      if (it == services_->end()) return -ENOSYS;
      // The service is copied out so that it runs without the mutex. That mutex is the simulator's
      // own, needed to track and end connections, and a slow service would otherwise hold them all
      // up.
      service = it->second;
    }
    long rc = service(regs, caller);
    // On a negative result the registers are not copied back, so the program's record stays as it
    // was unless the service itself wrote to it.
    if (rc < 0) return rc;
    return caller.out(arg, regs) ? 0 : -EFAULT;
  }

private:
  std::map<uint64_t, Sim::RomService> *services_;
  std::mutex *mutex_;
};

class RomDevice : public Device {
public:
  RomDevice(std::map<uint64_t, Sim::RomService> *services, std::mutex *mutex) : services_(services), mutex_(mutex) {}
  std::string describe() const override { return "system ROM services"; }
  long open(int, std::shared_ptr<OpenFile> &file) override {
    file = std::make_shared<RomFile>(services_, mutex_);
    return 0;
  }

private:
  // Borrowed from the Sim that owns this node, not owned here.
  std::map<uint64_t, Sim::RomService> *services_;
  std::mutex *mutex_;
};

int listenUnix(const std::string &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero has to fit too, so a path exactly as long as sun_path is already refused.
  if (path.size() >= sizeof addr.sun_path)
    throw std::runtime_error("socket path too long (use a shorter ZRV_ROOT): " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A socket file left by an earlier run would make bind fail with EADDRINUSE. start() has checked
  // beforehand that no running simulator answers on this root.
  unlink(path.c_str());
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 64) != 0) {
    // Saved first, because close() may overwrite errno before the message is built.
    int e = errno;
    if (s >= 0) close(s);
    throw std::runtime_error("cannot serve " + path + ": " + std::strerror(e));
  }
  // Device nodes of the real drivers are root-only; so are these.
  chmod(path.c_str(), 0600);
  return s;
}

} // namespace

// --------------------------------------------------------------------------------- connections

struct Sim::FileEntry {
  std::shared_ptr<OpenFile> file;
  // Counts the connections that share this open file: one from OPEN and one more for each ATTACH.
  // The file leaves files_ when the last one detaches.
  int connections = 0;
  bool released = false;
  std::mutex mutex;

  // CLOSE, the last detach and stop() can each get here for the same file; the flag lets the first
  // one release it. The mutex is held during release(), so a second caller returns only after the
  // release has finished.
  void releaseOnce() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!released) {
      released = true;
      file->release();
    }
  }
};

// The caller of one request on a connection. Copy-ins inside the argument record that came with
// the request are served from it; copy-outs are batched and go out with the next message.
class ConnectionCaller : public Caller {
public:
  ConnectionCaller(int conn, uint64_t recordAddress, std::vector<uint8_t> record)
      : conn_(conn), recordAddress_(recordAddress), record_(std::move(record)) {}
  bool copyIn(uint64_t addr, void *dst, size_t len) override {
    if (broken_ || hungUp_) return false;
    if (len == 0) return true;
    if (len > wire::kMaxPayload) return false;
    if (inRecord(addr, len)) {
      std::memcpy(dst, record_.data() + (addr - recordAddress_), len);
      return true;
    }
    Header h{};
    h.op = wire::OP_COPYIN;
    h.a = addr;
    h.b = len;
    std::vector<uint8_t> data;
    if (!exchange(h, data)) return false;
    // The header now holds the answer: a non-zero h.a means the copy failed on the program's side.
    // That fails this copy but leaves the connection usable, unlike a failed exchange.
    if (h.a != 0 || data.size() != len) return false;
    std::memcpy(dst, data.data(), len);
    return true;
  }
  bool copyOut(uint64_t addr, const void *src, size_t len) override {
    if (broken_ || hungUp_) return false;
    if (len == 0) return true;
    if (len > wire::kMaxPayload - sizeof(wire::BatchRecord)) return false;
    // Later copy-ins from the record see what was written into it.
    if (!record_.empty() && addr < recordAddress_ + record_.size() && addr + len > recordAddress_) {
      // Just the overlap is written back. With a 64-byte record at 1000, a copy-out of 40 bytes to
      // 1040 updates the bytes from 1040 to 1064, which is 24 of them.
      uint64_t from = std::max(addr, recordAddress_);
      uint64_t to = std::min<uint64_t>(addr + len, recordAddress_ + record_.size());
      std::memcpy(record_.data() + (from - recordAddress_),
                  static_cast<const uint8_t *>(src) + (from - addr), to - from);
    }
    // Sends the waiting batch first when this record would push it over the limit. A true result
    // from copyOut can therefore mean that the bytes are queued, not that they have reached the
    // program.
    if (!batch_.empty() && batch_.size() + sizeof(wire::BatchRecord) + len > wire::kMaxBatch &&
        !flush())
      return false;
    wire::BatchRecord rec{addr, len};
    const uint8_t *r = reinterpret_cast<const uint8_t *>(&rec);
    batch_.insert(batch_.end(), r, r + sizeof rec);
    batch_.insert(batch_.end(), static_cast<const uint8_t *>(src),
                  static_cast<const uint8_t *>(src) + len);
    // A single record may exceed the limit by itself, even in an empty batch; it is then sent at
    // once.
    return batch_.size() <= wire::kMaxBatch || flush();
  }
  void hangUp() override {
    // The flag makes serveConnection leave its loop without sending a DONE message. The socket is
    // only shut down here; untrack() closes it.
    hungUp_ = true;
    shutdown(conn_, SHUT_RDWR);
  }
  bool done() const { return broken_ || hungUp_; }
  // The copy-outs not sent yet; they lead the DONE message.
  std::vector<uint8_t> takeBatch() { return std::move(batch_); }

private:
  // Compares by subtraction, so a huge address or length cannot wrap around. With a 64-byte record
  // at 1000, 8 bytes at 1060 are not inside, since only 4 remain, and the whole range is fetched
  // from the program instead.
  bool inRecord(uint64_t addr, size_t len) const {
    return !record_.empty() && addr >= recordAddress_ &&
           addr - recordAddress_ <= record_.size() && len <= record_.size() - (addr - recordAddress_);
  }
  // Sends a copy request with the pending batch in front and reads the answer.
  bool exchange(Header &h, std::vector<uint8_t> &data) {
    std::vector<uint8_t> payload = std::move(batch_);
    // A moved-from vector has no specified content, so it is emptied before new copy-outs are
    // added.
    batch_.clear();
    h.batch = payload.size();
    h.length = static_cast<uint32_t>(payload.size());
    if (!wire::sendMessage(conn_, h, payload.data()) || !wire::receiveMessage(conn_, h, data) ||
        h.op != wire::OP_DATA) {
      broken_ = true;
      return false;
    }
    return true;
  }
  bool flush() {
    Header h{};
    h.op = wire::OP_COPYOUT;
    std::vector<uint8_t> data;
    return exchange(h, data) && h.a == 0;
  }

  int conn_;
  uint64_t recordAddress_;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> batch_;
  bool broken_ = false;
  bool hungUp_ = false;
};

static bool sendDone(int conn, int64_t value, std::vector<uint8_t> batch = {},
                     const std::vector<uint8_t> *payload = nullptr, int fd = -1, uint64_t b = 0) {
  Header h{};
  h.op = wire::OP_DONE;
  h.a = static_cast<uint64_t>(value);
  h.b = b;
  // Marks where the batch ends and the payload begins: 40 bytes of copy-outs and 100 bytes read
  // give a batch of 40 and a length of 140.
  h.batch = batch.size();
  if (payload) batch.insert(batch.end(), payload->begin(), payload->end());
  h.length = static_cast<uint32_t>(batch.size());
  return wire::sendMessage(conn, h, batch.data(), fd);
}

void Sim::track(int conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.push_back(conn);
}

void Sim::untrack(int conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The number leaves both lists before it is closed, all under the mutex. After close() the
  // system may give the same number to a new connection, which stop() or an unplug would then shut
  // down by mistake.
  connections_.erase(std::remove(connections_.begin(), connections_.end(), conn), connections_.end());
  for (auto it = nodeConnections_.begin(); it != nodeConnections_.end(); ++it)
    if (it->second == conn) {
      nodeConnections_.erase(it);
      break;
    }
  close(conn);
}

// Where an unplugged node's socket waits to be plugged in again (the same socket, so nothing has
// to be served anew).
static std::string unpluggedPath(size_t index) {
  return "/run/zrvsim/unplugged-" + std::to_string(index);
}

// `unplug PATH` takes a device node away as if its hardware were removed: the node disappears and
// every program holding it open loses it (its calls fail with EIO). `plug PATH` brings it back.
std::string Sim::plug(const std::vector<std::string> &words, bool in) {
  if (words.size() != 2) throw std::runtime_error(std::string("usage: ") + (in ? "plug" : "unplug") +
                                                  " <device node>");
  std::string hostPath = normalHostPath(words[1]);
  // Two control connections could otherwise both pass the state check and rename the same socket.
  std::lock_guard<std::mutex> plugLock(plugMutex_);
  for (size_t i = 0; i < nodes_.size(); ++i) {
    Node &n = *nodes_[i];
    if (n.hostPath != hostPath) continue;
    // The node is already in the state asked for, which counts as success.
    if (n.unplugged == !in) return "";
    std::string from = path(in ? unpluggedPath(i) : hostPath);
    std::string to = path(in ? hostPath : unpluggedPath(i));
    // Renaming moves the name alone: the listener stays bound to the same socket, so plugging in
    // needs no new listen and acceptLoop() keeps polling the same descriptor.
    if (rename(from.c_str(), to.c_str()) != 0)
      throw std::runtime_error("cannot move " + from + ": " + std::strerror(errno));
    n.unplugged = !in;
    if (!in) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto range = nodeConnections_.equal_range(&n);
      // The shutdown makes the receive in each connection's thread fail; that thread then detaches
      // its file and closes the descriptor itself.
      for (auto it = range.first; it != range.second; ++it) shutdown(it->second, SHUT_RDWR);
    }
    return "";
  }
  throw std::runtime_error("no device node " + hostPath);
}

// A connection carries one open file at a time; after CLOSE it may open or join another.
void Sim::serveConnection(int conn, Node *node) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nodeConnections_.emplace(node, conn);
  }
  Header h{};
  std::vector<uint8_t> payload;
  std::shared_ptr<FileEntry> entry;
  uint64_t id = 0;

  auto detach = [&] {
    if (!entry) return;
    bool last;
    {
      // This lock ends before mutex_ is taken below. ATTACH takes mutex_ first and the entry's
      // mutex inside it, so holding both here in the other order could deadlock.
      std::lock_guard<std::mutex> elock(entry->mutex);
      last = --entry->connections == 0;
    }
    if (last) {
      entry->releaseOnce();
      std::lock_guard<std::mutex> lock(mutex_);
      files_.erase(id);
    }
    entry.reset();
  };

  while (!stopping_) {
    if (!wire::receiveMessage(conn, h, payload)) break;
    if (!entry) {
      if (h.op == wire::OP_OPEN) {
        std::shared_ptr<OpenFile> file;
        long rc = node->device->open(static_cast<int>(h.a), file);
        if (rc >= 0 && file) {
          entry = std::make_shared<FileEntry>();
          entry->file = file;
          entry->connections = 1;
          std::lock_guard<std::mutex> lock(mutex_);
          id = nextFileId_++;
          files_[id] = entry;
        }
        // The answer is the file's id, which another connection can pass to ATTACH, or a negative
        // errno. A device that reports success without giving a file is answered with ENODEV.
        if (!sendDone(conn, entry ? static_cast<int64_t>(id) : (rc < 0 ? rc : -ENODEV))) break;
      } else if (h.op == wire::OP_ATTACH) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          auto it = files_.find(h.a);
          if (it != files_.end()) {
            entry = it->second;
            id = h.a;
            std::lock_guard<std::mutex> elock(entry->mutex);
            entry->connections++;
          }
        }
        if (!sendDone(conn, entry ? 0 : -EBADF)) break;
      } else {
        break; // a call without an open file
      }
      continue;
    }

    std::vector<uint8_t> record;
    // An ioctl message carries the argument record as its payload and the record's address in h.b,
    // so the caller can serve copy-ins from it without a round trip.
    if (h.op == wire::OP_IOCTL) record = std::move(payload);
    ConnectionCaller caller(conn, h.b, std::move(record));
    int64_t rc = -EINVAL;
    std::vector<uint8_t> out;
    int fd = -1;
    uint64_t fdOffset = 0;
    bool closing = false;
    switch (h.op) {
    case wire::OP_IOCTL:
      rc = entry->file->ioctl(caller, static_cast<unsigned long>(h.a), h.b);
      break;
    case wire::OP_READ:
      rc = entry->file->read(caller, static_cast<size_t>(h.a), out);
      if (rc >= 0) {
        // The count returned comes from the bytes delivered, not from the model's own result: if
        // 16 bytes were asked for and the model gave 20, the data is cut to 16 and rc becomes 16.
        if (out.size() > h.a) out.resize(static_cast<size_t>(h.a));
        rc = static_cast<int64_t>(out.size());
      }
      break;
    case wire::OP_WRITE:
      rc = entry->file->write(caller, payload.data(), payload.size());
      break;
    case wire::OP_MMAP:
      rc = entry->file->mmap(static_cast<size_t>(h.a), h.b, fd, fdOffset);
      break;
    case wire::OP_CLOSE:
      // Releases the file right away, even if other connections are still attached to it. This
      // connection detaches after its answer is sent, or after the loop if sending fails.
      entry->releaseOnce();
      rc = 0;
      closing = true;
      break;
    default:
      rc = -EINVAL;
    }
    if (caller.done()) {
      // No answer goes out on a dead connection, but a descriptor that mmap handed over is owned
      // here and still has to be closed.
      if (fd >= 0) close(fd);
      break;
    }
    bool sent = sendDone(conn, rc, caller.takeBatch(),
                         h.op == wire::OP_READ && rc >= 0 ? &out : nullptr, rc >= 0 ? fd : -1,
                         fdOffset);
    // Passing a descriptor over a socket gives the receiver its own copy, so this one is closed
    // whether or not the send worked.
    if (fd >= 0) close(fd);
    if (!sent) break;
    if (closing) detach();
  }

  detach();
  untrack(conn);
}

// ------------------------------------------------------------------------------------- control

std::string Sim::control(const std::string &line, bool &ok) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  ok = true;
  if (words.empty() || words[0] == "ping") return "pong\n";
  const std::string &cmd = words[0];
  if (cmd == "help") {
    std::string out = "ping\nlist\nclock [advance <ms>]\nunplug|plug <device node>\nstop\n";
    for (auto &[name, c] : commands_) out += name + " " + c.first + "\n";
    return out;
  }
  if (cmd == "list") {
    std::string out;
    for (auto &n : nodes_) out += n->hostPath + "  " + n->device->describe() + "\n";
    return out;
  }
  if (cmd == "clock") {
    if (words.size() == 3 && words[1] == "advance") {
      char *end = nullptr;
      unsigned long long ms = std::strtoull(words[2].c_str(), &end, 10);
      // strtoull accepts a leading minus and wraps the value round to a huge one, hence the extra
      // test; the check of *end refuses input such as "10x".
      if (end == nullptr || *end != '\0' || words[2].empty() || words[2][0] == '-') {
        ok = false;
        return "clock advance takes a number of milliseconds";
      }
      clock_.advance(ms);
      hardwareChanged(); // timers of the models may have changed what they report
    } else if (words.size() != 1) {
      ok = false;
      return "usage: clock [advance <ms>]";
    }
    return std::to_string(clock_.nowMs()) + "\n";
  }
  if (cmd == "stop") return "stopping\n"; // serveControl stops once the reply is out
  if (cmd == "plug" || cmd == "unplug") {
    try {
      std::string reply = plug(words, cmd == "plug");
      // Counted only after success; a command that throws skips it and becomes an error reply.
      hardwareChanged();
      return reply;
    } catch (const std::exception &e) {
      ok = false;
      return e.what();
    }
  }
  // The built-in words are tested first, so a model's command with one of those names is never
  // reached.
  auto it = commands_.find(cmd);
  if (it == commands_.end()) {
    ok = false;
    return "unknown command " + cmd + " (try help)";
  }
  try {
    std::string reply = it->second.second(std::vector<std::string>(words.begin() + 1, words.end()));
    hardwareChanged();
    return reply;
  } catch (const std::exception &e) {
    ok = false;
    return e.what();
  }
}

void Sim::serveControl(int conn) {
  std::string line;
  char c;
  // One connection carries one command, ended by a newline, by the end of the stream or at 4096
  // bytes.
  while (line.size() < 4096) {
    ssize_t n = recv(conn, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  bool ok = false;
  std::string body = control(line, ok);
  std::string reply = ok ? "ok\n" + body : "error: " + body + "\n";
  size_t done = 0;
  while (done < reply.size()) {
    // MSG_NOSIGNAL turns a client that has already gone into an error result, where SIGPIPE would
    // end the whole simulator.
    ssize_t n = send(conn, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  untrack(conn);
  // This only sets a flag for waitForStopRequest(). Calling stop() here would make this thread
  // wait for itself, since stop() joins all connection threads.
  if (ok && line.substr(0, line.find(' ')) == "stop") requestStop();
}

// ------------------------------------------------------------------------------------- serving

void Sim::start() {
  if (started_) return;
  // A second simulator on the same root would take the first one's sockets away from it.
  int probe = wire::connectUnix(path("/run/zrvsim/ctl.sock").c_str());
  if (probe >= 0) {
    close(probe);
    throw std::runtime_error("a simulator already runs under " + root_);
  }
  addDevice(HWIO_ROM_DEVICE, std::make_shared<RomDevice>(&romServices_, &mutex_));
  started_ = true;
  hardwareChanged(); // a new server on this root: nothing found of an earlier one holds
  // All listeners exist before the accept thread starts, because it polls them without a lock.
  for (auto &n : nodes_) {
    std::string full = path(n->hostPath);
    makeDirs(dirOf(full));
    n->listener = listenUnix(full);
  }
  controlListener_ = listenUnix(path("/run/zrvsim/ctl.sock"));
  acceptThread_ = std::thread([this] { acceptLoop(); });
  if (realtime_) {
    // The clock moves in steps of kRealTimeStep: the driver cores' timers count whole seconds, and
    // a step of a tenth of a second keeps rebuild progress and alarm outputs prompt while an idle
    // simulator wakes ten times a second (a step of 10 ms woke it a hundred times, for 4% of a core).
    constexpr auto kRealTimeStep = std::chrono::milliseconds(100);
    clockThread_ = std::thread([this, kRealTimeStep] {
      auto last = std::chrono::steady_clock::now();
      std::unique_lock<std::mutex> lock(stopMutex_);
      while (!stopping_) {
        stopCv_.wait_for(lock, kRealTimeStep);
        auto now = std::chrono::steady_clock::now();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        if (ms > 0) {
          // Adding the whole milliseconds, not setting last to now, keeps the remainder: after
          // 100.7 ms the clock moves 100 and the other 0.7 ms counts toward the next step.
          last += std::chrono::milliseconds(ms);
          // The listeners run without stopMutex_, so a long step does not block requestStop().
          lock.unlock();
          clock_.advance(static_cast<uint64_t>(ms));
          lock.lock();
        }
      }
    });
  }
}

void Sim::acceptLoop() {
  for (;;) {
    std::vector<pollfd> fds;
    // The order matters below: index 0 is the wake pipe, 1 the control socket, and from 2 on the
    // nodes, so fds[5] belongs to nodes_[3].
    fds.push_back({wakePipe_[0], POLLIN, 0});
    fds.push_back({controlListener_, POLLIN, 0});
    for (auto &n : nodes_) fds.push_back({n->listener, POLLIN, 0});
    int rc = poll(fds.data(), fds.size(), -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || stopping_ || (fds[0].revents & POLLIN)) return;
    for (size_t i = 1; i < fds.size(); i++) {
      if (!(fds[i].revents & POLLIN)) continue;
      int conn = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      // Tracked before its thread exists, so stop() finds every accepted connection and can shut
      // it down.
      track(conn);
      std::lock_guard<std::mutex> lock(mutex_);
      reapWorkers();
      // The thread sets this flag as its last act. reapWorkers() joins with mutex_ held, and
      // untrack() needs that mutex, so a flag set before untrack() could leave both threads
      // waiting for each other.
      auto done = std::make_shared<std::atomic<bool>>(false);
      Node *node = i == 1 ? nullptr : nodes_[i - 2].get();
      workers_.push_back({std::thread([this, conn, node, done] {
                            if (node)
                              serveConnection(conn, node);
                            else
                              serveControl(conn);
                            *done = true;
                          }),
                          done});
    }
  }
}

// Joins the connection threads that have ended (called with mutex_ held).
void Sim::reapWorkers() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (*it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void Sim::requestStop() {
  {
    // Without the lock, the flag could be set between the waiter's test and its sleep, and the
    // notification would be lost.
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopRequested_ = true;
  }
  stopCv_.notify_all();
}

void Sim::waitForStopRequest() {
  std::unique_lock<std::mutex> lock(stopMutex_);
  stopCv_.wait(lock, [this] { return stopRequested_.load(); });
}

void Sim::stop() {
  // The exchange lets one caller through, so the destructor may call this again after an explicit
  // stop.
  if (!started_ || stopping_.exchange(true)) return;
  stopCv_.notify_all();
  // The real-time clock ends before the models stop: a step it takes reaches every model (the
  // health core's status texts), and one taken while a model stopped read what the stop freed.
  if (clockThread_.joinable()) clockThread_.join();
  for (auto &cb : stopCallbacks_) cb();
  char c = 'x';
  (void)::write(wakePipe_[1], &c, 1);
  // With the accept thread gone no connection can be added, so the loop below reaches all of them.
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shut down, not closed: each thread wakes from its receive and closes its own descriptor in
    // untrack().
    for (int conn : connections_) shutdown(conn, SHUT_RDWR);
  }
  for (;;) {
    std::vector<Worker> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The threads are taken out of the list and joined without the mutex, which they need in
      // untrack() to finish.
      workers.swap(workers_);
    }
    if (workers.empty()) break;
    for (auto &w : workers) w.thread.join();
  }
  for (size_t i = 0; i < nodes_.size(); ++i) {
    Node &n = *nodes_[i];
    if (n.listener >= 0) close(n.listener);
    // The socket of an unplugged node lies under its waiting name, so that is the one to remove.
    unlink(path(n.unplugged ? unpluggedPath(i) : n.hostPath).c_str());
  }
  if (controlListener_ >= 0) close(controlListener_);
  unlink(path("/run/zrvsim/ctl.sock").c_str());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[id, entry] : files_) entry->releaseOnce();
    files_.clear();
  }
}

} // namespace zrv::sim
