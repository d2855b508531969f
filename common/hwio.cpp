// hwio: plain system calls on real nodes, the device wire protocol on simulated ones.
#include "hwio.h"

#include "host_path.h"
#include "wire_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <climits>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using zrv::wire::Header;

// One open file of a simulated device. The handle number is the primary connection's descriptor,
// which stays open until hwio_close, so handle numbers never collide with other descriptors.
struct SimFile {
  std::string socketPath;
  uint64_t fileId = 0;
  int primary = -1;
  std::mutex mutex;
  std::vector<int> idle; // connections free for the next call (the primary among them)
  std::atomic<bool> dead{false};
};

std::mutex g_tableMutex;
std::map<int, std::shared_ptr<SimFile>> g_simFiles;

// Connections of closed files, kept per device socket for the next open of the same node, so that
// an open costs one exchange and no new connection. Every node of a server keeps its own: a few per
// node (for threads that open one node at the same time), and in all a quarter of this process's
// descriptor limit, so that a program walking the nodes of many controllers in turn finds each of
// them kept rather than connecting afresh.
constexpr size_t kMaxPooledPerNode = 4;
size_t maxPooledConnections() {
  static const size_t limit = [] {
    rlimit r{};
    size_t files = getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY ? r.rlim_cur : 1024;
    return std::clamp<size_t>(files / 4, 64, 8192);
  }();
  return limit;
}
std::mutex g_poolMutex;
std::multimap<std::string, int> g_pool;
size_t g_pooled = 0;

// This process's id, for the memory copies (kept, since getpid is a system call each time).
std::atomic<pid_t> g_pid{getpid()};

// A forked child must not share the parent's kept connections: it drops them.
void poolPrepareFork() { g_poolMutex.lock(); }
void poolParentAfterFork() { g_poolMutex.unlock(); }
void poolChildAfterFork() {
  g_pid = getpid();
  for (auto &[path, conn] : g_pool) close(conn);
  g_pool.clear();
  g_pooled = 0;
  g_poolMutex.unlock();
}
[[maybe_unused]] const bool g_forkHandlers =
    pthread_atfork(poolPrepareFork, poolParentAfterFork, poolChildAfterFork) == 0;

int takePooled(const std::string &path) {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  auto it = g_pool.find(path);
  if (it == g_pool.end()) return -1;
  int conn = it->second;
  g_pool.erase(it);
  --g_pooled;
  return conn;
}

bool givePooled(const std::string &path, int conn) {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  if (g_pooled >= maxPooledConnections() || g_pool.count(path) >= kMaxPooledPerNode) return false;
  g_pool.emplace(path, conn);
  ++g_pooled;
  return true;
}

std::shared_ptr<SimFile> findSim(int handle) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  auto it = g_simFiles.find(handle);
  return it == g_simFiles.end() ? nullptr : it->second;
}

// Reads and writes of this process's memory on behalf of a device model. process_vm_readv on the
// own process turns a bad address into EFAULT instead of a crash, as a kernel copy would.
bool copyFromSelf(uint64_t addr, void *dst, size_t len) {
  if (len == 0) return true;
  iovec local{dst, len};
  iovec remote{reinterpret_cast<void *>(addr), len};
  ssize_t n = process_vm_readv(g_pid, &local, 1, &remote, 1, 0);
  if (n == static_cast<ssize_t>(len)) return true;
  if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
    if (addr == 0) return false;
    std::memcpy(dst, reinterpret_cast<const void *>(addr), len);
    return true;
  }
  return false;
}

bool copyToSelf(uint64_t addr, const void *src, size_t len) {
  if (len == 0) return true;
  iovec local{const_cast<void *>(src), len};
  iovec remote{reinterpret_cast<void *>(addr), len};
  ssize_t n = process_vm_writev(g_pid, &local, 1, &remote, 1, 0);
  if (n == static_cast<ssize_t>(len)) return true;
  if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
    if (addr == 0) return false;
    std::memcpy(reinterpret_cast<void *>(addr), src, len);
    return true;
  }
  return false;
}

struct CallResult {
  int64_t value = -EIO;
  std::vector<uint8_t> payload;
  uint64_t b = 0;
  int fd = -1;
  bool transportOk = false;
};

// Writes the batched copy-outs that lead a device message, all in one system call when they all
// land (else one by one, to find the ones that do not). False on a malformed batch (a protocol
// error); `fault` is set when a copy-out hit a bad address.
bool applyBatch(const Header &h, const std::vector<uint8_t> &data, bool &fault) {
  if (h.batch > data.size()) return false;
  struct Piece {
    uint64_t address;
    const uint8_t *bytes;
    size_t length;
  };
  std::vector<Piece> pieces;
  size_t pos = 0, total = 0;
  while (pos < h.batch) {
    zrv::wire::BatchRecord rec;
    if (h.batch - pos < sizeof rec) return false;
    std::memcpy(&rec, data.data() + pos, sizeof rec);
    pos += sizeof rec;
    if (rec.length > h.batch - pos) return false;
    if (rec.length > 0) pieces.push_back({rec.address, data.data() + pos, rec.length});
    total += rec.length;
    pos += rec.length;
  }
  if (pieces.empty()) return true;
  // Pieces may overlap and must land in order: one vectored write only when the ranges are apart.
  bool apart = pieces.size() <= IOV_MAX;
  for (size_t i = 0; apart && i < pieces.size(); ++i)
    for (size_t j = i + 1; apart && j < pieces.size(); ++j)
      apart = pieces[i].address + pieces[i].length <= pieces[j].address ||
              pieces[j].address + pieces[j].length <= pieces[i].address;
  if (apart && pieces.size() > 1) {
    std::vector<iovec> local, remote;
    for (const Piece &p : pieces) {
      local.push_back({const_cast<uint8_t *>(p.bytes), p.length});
      remote.push_back({reinterpret_cast<void *>(p.address), p.length});
    }
    ssize_t n = process_vm_writev(g_pid, local.data(), local.size(), remote.data(), remote.size(), 0);
    if (n == static_cast<ssize_t>(total)) return true;
  }
  for (const Piece &p : pieces)
    if (!copyToSelf(p.address, p.bytes, p.length)) fault = true;
  return true;
}

// Runs one request on a connection, serving copy requests until DONE.
CallResult runCall(int conn, const Header &req, const void *payload) {
  CallResult r;
  if (!zrv::wire::sendMessage(conn, req, payload)) return r;
  Header h{};
  std::vector<uint8_t> data;
  bool fault = false;
  for (;;) {
    int fd = -1;
    if (!zrv::wire::receiveMessage(conn, h, data, &fd)) return r;
    if (!applyBatch(h, data, fault)) {
      if (fd >= 0) close(fd);
      return r; // protocol error: treat like a lost device
    }
    if (h.op == zrv::wire::OP_DONE) {
      r.value = static_cast<int64_t>(h.a);
      if (fault && r.value >= 0) r.value = -EFAULT;
      r.b = h.b;
      data.erase(data.begin(), data.begin() + static_cast<ptrdiff_t>(h.batch));
      r.payload = std::move(data);
      r.fd = fd;
      r.transportOk = true;
      return r;
    }
    if (fd >= 0) close(fd);
    Header reply{};
    reply.op = zrv::wire::OP_DATA;
    if (h.op == zrv::wire::OP_COPYIN) {
      if (h.b > zrv::wire::kMaxPayload) {
        reply.a = static_cast<uint64_t>(-static_cast<int64_t>(EINVAL));
        if (!zrv::wire::sendMessage(conn, reply, nullptr)) return r;
        continue;
      }
      std::vector<uint8_t> buf(h.b);
      if (copyFromSelf(h.a, buf.data(), buf.size())) {
        reply.length = static_cast<uint32_t>(buf.size());
        if (!zrv::wire::sendMessage(conn, reply, buf.data())) return r;
      } else {
        reply.a = static_cast<uint64_t>(-static_cast<int64_t>(EFAULT));
        if (!zrv::wire::sendMessage(conn, reply, nullptr)) return r;
      }
    } else if (h.op == zrv::wire::OP_COPYOUT) {
      reply.a = fault ? static_cast<uint64_t>(-static_cast<int64_t>(EFAULT)) : 0;
      if (!zrv::wire::sendMessage(conn, reply, nullptr)) return r;
    } else {
      return r; // protocol error: treat like a lost device
    }
  }
}

// Opens a file of the device on a kept connection when there is one, else on a new connection.
// Returns the connection with the file id in `fileId`, or -1 with errno.
int openOnConnection(const std::string &path, int flags, uint64_t &fileId) {
  Header h{};
  h.op = zrv::wire::OP_OPEN;
  h.a = static_cast<uint64_t>(flags);
  for (int conn; (conn = takePooled(path)) >= 0;) {
    // A kept connection may have outlived its simulator: then it is dropped and the next tried.
    CallResult r = runCall(conn, h, nullptr);
    if (!r.transportOk) {
      close(conn);
      continue;
    }
    if (r.value < 0) {
      if (!givePooled(path, conn)) close(conn);
      errno = static_cast<int>(-r.value);
      return -1;
    }
    fileId = static_cast<uint64_t>(r.value);
    return conn;
  }
  int conn = zrv::wire::connectUnix(path.c_str());
  if (conn < 0) {
    errno = (errno == ECONNREFUSED || errno == ENOENT) ? ENODEV : errno;
    return -1;
  }
  CallResult r = runCall(conn, h, nullptr);
  if (!r.transportOk || r.value < 0) {
    // A refused open leaves the connection without a file: it is kept like a closed one.
    if (!r.transportOk || !givePooled(path, conn)) close(conn);
    errno = r.transportOk ? static_cast<int>(-r.value) : EIO;
    return -1;
  }
  fileId = static_cast<uint64_t>(r.value);
  return conn;
}

// Takes a free connection of the file, or joins a new one to it.
int takeConnection(SimFile &f) {
  {
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!f.idle.empty()) {
      int c = f.idle.back();
      f.idle.pop_back();
      return c;
    }
  }
  int c = zrv::wire::connectUnix(f.socketPath.c_str());
  if (c < 0) return -1;
  Header h{};
  h.op = zrv::wire::OP_ATTACH;
  h.a = f.fileId;
  CallResult r = runCall(c, h, nullptr);
  if (!r.transportOk || r.value != 0) {
    close(c);
    return -1;
  }
  return c;
}

void giveBack(SimFile &f, int conn, bool transportOk) {
  if (!transportOk) {
    f.dead = true;
    if (conn == f.primary) {
      shutdown(conn, SHUT_RDWR); // the handle number stays reserved until hwio_close
    } else {
      close(conn);
      return;
    }
  }
  std::lock_guard<std::mutex> lock(f.mutex);
  f.idle.push_back(conn);
}

// One call on a simulated file; the result is the DONE value (>= 0) or -errno.
CallResult simCall(SimFile &f, const Header &req, const void *payload) {
  CallResult r;
  if (f.dead) return r;
  int conn = takeConnection(f);
  if (conn < 0) {
    r.value = -EIO;
    return r;
  }
  r = runCall(conn, req, payload);
  giveBack(f, conn, r.transportOk);
  return r;
}

long finish(int64_t value) {
  if (value < 0) {
    errno = static_cast<int>(-value);
    return -1;
  }
  return static_cast<long>(value);
}

bool isSocket(const std::string &path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// True (errno ENOENT) when the path does not exist and the open would not create it: such an open
// fails without trying.
bool missingNode(const std::string &path, int flags, bool &socket) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    socket = false;
    return errno == ENOENT && !(flags & O_CREAT);
  }
  socket = S_ISSOCK(st.st_mode);
  return false;
}

// The argument record an ioctl code encodes (direction and size bits, as Linux lays them out).
// Codes that do not follow that layout may name a size that is not the record's: the bytes are
// only read ahead for the device, never written back unless the device writes them.
constexpr size_t kMaxPrefetch = 4096;
static_assert(HWIO_ROM_CALL_IOCTL == _IOWR('Z', 1, struct hwio_rom_regs), "ROM call code");
size_t encodedArgumentSize(unsigned long request) {
  if (_IOC_DIR(request) == _IOC_NONE) return 0;
  return _IOC_SIZE(request);
}

} // namespace

extern "C" int hwio_open(const char *path, int flags) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  std::string resolved = zrv::hostPath(path);
  bool socket = false;
  if (missingNode(resolved, flags, socket)) return -1;
  if (!socket) return open(resolved.c_str(), flags | O_CLOEXEC);

  auto f = std::make_shared<SimFile>();
  f->socketPath = resolved;
  int conn = openOnConnection(resolved, flags, f->fileId);
  if (conn < 0) return -1;
  f->primary = conn;
  f->idle.push_back(conn);
  std::lock_guard<std::mutex> lock(g_tableMutex);
  g_simFiles[conn] = f;
  return conn;
}

extern "C" int hwio_ioctl(int handle, unsigned long request, void *arg) {
  auto f = findSim(handle);
  if (!f) return ioctl(handle, request, arg);
  Header h{};
  h.op = zrv::wire::OP_IOCTL;
  h.a = request;
  h.b = reinterpret_cast<uint64_t>(arg);
  // The argument record goes along with the request when its size is known and it is readable;
  // otherwise the device copies it in as it needs it.
  uint8_t record[kMaxPrefetch];
  size_t size = encodedArgumentSize(request);
  if (arg != nullptr && size > 0 && size <= kMaxPrefetch && copyFromSelf(h.b, record, size))
    h.length = static_cast<uint32_t>(size);
  return static_cast<int>(finish(simCall(*f, h, h.length ? record : nullptr).value));
}

extern "C" ssize_t hwio_read(int handle, void *buf, size_t count) {
  auto f = findSim(handle);
  if (!f) return read(handle, buf, count);
  if (count > zrv::wire::kMaxPayload) count = zrv::wire::kMaxPayload;
  Header h{};
  h.op = zrv::wire::OP_READ;
  h.a = count;
  CallResult r = simCall(*f, h, nullptr);
  if (r.value < 0) return finish(r.value);
  size_t n = r.payload.size() < count ? r.payload.size() : count;
  if (n > 0) std::memcpy(buf, r.payload.data(), n);
  return static_cast<ssize_t>(n);
}

extern "C" ssize_t hwio_write(int handle, const void *buf, size_t count) {
  auto f = findSim(handle);
  if (!f) return write(handle, buf, count);
  if (count > zrv::wire::kMaxPayload) {
    errno = EINVAL;
    return -1;
  }
  Header h{};
  h.op = zrv::wire::OP_WRITE;
  h.length = static_cast<uint32_t>(count);
  return finish(simCall(*f, h, buf).value);
}

extern "C" void *hwio_mmap(int handle, size_t length, int prot, int flags, off_t offset) {
  auto f = findSim(handle);
  if (!f) return mmap(nullptr, length, prot, flags, handle, offset);
  Header h{};
  h.op = zrv::wire::OP_MMAP;
  h.a = length;
  h.b = static_cast<uint64_t>(offset);
  h.c = static_cast<uint64_t>(prot);
  CallResult r = simCall(*f, h, nullptr);
  if (r.value < 0 || r.fd < 0) {
    if (r.fd >= 0) close(r.fd);
    errno = r.value < 0 ? static_cast<int>(-r.value) : ENODEV;
    return MAP_FAILED;
  }
  void *p = mmap(nullptr, length, prot, flags, r.fd, static_cast<off_t>(r.b));
  int e = errno;
  close(r.fd);
  errno = e;
  return p;
}

extern "C" int hwio_munmap(void *addr, size_t length) { return munmap(addr, length); }

extern "C" int hwio_close(int handle) {
  std::shared_ptr<SimFile> f;
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    auto it = g_simFiles.find(handle);
    if (it == g_simFiles.end()) return close(handle);
    f = it->second;
    g_simFiles.erase(it);
  }
  std::vector<int> others;
  bool primaryIdle = false;
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    for (int c : f->idle) {
      if (c == f->primary)
        primaryIdle = true;
      else
        others.push_back(c);
    }
    f->idle.clear();
  }
  for (int c : others) close(c);
  if (!f->dead && primaryIdle) {
    // The device has released the file when the answer comes, as a driver's release has run when
    // close returns; the connection is then kept for the next open of the node.
    Header h{};
    h.op = zrv::wire::OP_CLOSE;
    CallResult r = runCall(f->primary, h, nullptr);
    if (r.transportOk && r.value >= 0 && givePooled(f->socketPath, f->primary)) return 0;
    close(f->primary);
    return static_cast<int>(finish(r.value));
  }
  close(f->primary);
  return 0;
}

// Physical memory: /dev/mem (the simulator keeps a memory image file there).

extern "C" int hwio_phys_read(uint64_t address, void *buf, size_t length) {
  int fd = open(zrv::hostPath("/dev/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, static_cast<char *>(buf) + done, length - done,
                      static_cast<off_t>(address + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      errno = n == 0 ? EFAULT : errno;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return 0;
}

extern "C" const void *hwio_phys_map(uint64_t address, size_t length) {
  if (length == 0) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = open(zrv::hostPath("/dev/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st{};
  // A memory image that is a plain file must cover the range, or touching the map would fault.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      address + length > static_cast<uint64_t>(st.st_size)) {
    close(fd);
    errno = EFAULT;
    return nullptr;
  }
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t base = address & ~(page - 1);
  size_t delta = static_cast<size_t>(address - base);
  void *p = mmap(nullptr, length + delta, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(base));
  int e = errno;
  close(fd);
  if (p == MAP_FAILED) {
    errno = e;
    return nullptr;
  }
  return static_cast<const char *>(p) + delta;
}

extern "C" void hwio_phys_unmap(const void *addr, size_t length) {
  if (addr == nullptr) return;
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  uintptr_t base = a & ~(page - 1);
  munmap(reinterpret_cast<void *>(base), length + (a - base));
}

// PCI configuration space through sysfs.

static std::string pciConfigPath(unsigned domain, unsigned bus, unsigned device, unsigned function) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/config", domain & 0xffff,
                bus & 0xff, device & 0x1f, function & 0x7);
  return zrv::hostPath(buf);
}

// Opens the function's configuration file and runs one pread/pwrite on it, keeping its errno.
template <class Transfer>
static ssize_t pciTransfer(unsigned domain, unsigned bus, unsigned device, unsigned function,
                           int flags, Transfer transfer) {
  int fd = open(pciConfigPath(domain, bus, device, function).c_str(), flags | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = transfer(fd);
  int e = errno;
  close(fd);
  errno = e;
  return n;
}

extern "C" ssize_t hwio_pci_config_read(unsigned domain, unsigned bus, unsigned device,
                                        unsigned function, unsigned offset, void *buf, size_t length) {
  return pciTransfer(domain, bus, device, function, O_RDONLY,
                     [&](int fd) { return pread(fd, buf, length, offset); });
}

extern "C" ssize_t hwio_pci_config_write(unsigned domain, unsigned bus, unsigned device,
                                         unsigned function, unsigned offset, const void *buf,
                                         size_t length) {
  return pciTransfer(domain, bus, device, function, O_WRONLY,
                     [&](int fd) { return pwrite(fd, buf, length, offset); });
}

// System-ROM calls: only the simulated server can answer them.

extern "C" int hwio_rom_call(struct hwio_rom_regs *regs) {
  if (regs == nullptr) {
    errno = EFAULT;
    return -1;
  }
  if (!isSocket(zrv::hostPath(HWIO_ROM_DEVICE))) {
    errno = ENOSYS;
    return -1;
  }
  int h = hwio_open(HWIO_ROM_DEVICE, O_RDWR);
  if (h < 0) {
    errno = ENOSYS;
    return -1;
  }
  int rc = hwio_ioctl(h, HWIO_ROM_CALL_IOCTL, regs);
  int e = errno;
  hwio_close(h);
  errno = e;
  return rc < 0 ? -1 : 0;
}
