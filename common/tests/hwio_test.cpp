// hwio against a running simulator (the example device), and its real back end on plain files.
#include "hwio.h"

#include "example_device.h"
#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

using zrv::testing::SimProcess;
using zrv::testing::TempRoot;

const char *kServer = R"({"example": {"devices": ["/dev/zexample0", "/dev/zexample1"]}})";

class HwioSim : public ::testing::Test {
protected:
  TempRoot root;
  SimProcess sim{root.path(), kServer};
};

TEST_F(HwioSim, IoctlReadsAndWritesABufferEmbeddedInTheArgument) {
  int h = hwio_open("/dev/zexample0", O_RDWR);
  ASSERT_GE(h, 0) << std::strerror(errno);
  uint8_t data[5] = {1, 2, 3, 4, 250};
  ExampleTransfer t{sizeof data, 0, reinterpret_cast<uint64_t>(data)};
  ASSERT_EQ(hwio_ioctl(h, EXAMPLE_TRANSFORM, &t), 0);
  EXPECT_EQ(t.sum, 260u);
  const uint8_t reversed[5] = {250, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(data, reversed, sizeof data), 0);
  EXPECT_EQ(hwio_close(h), 0);
}

TEST_F(HwioSim, ErrorsComeBackAsErrnoAndBadAddressesAsEfault) {
  int h = hwio_open("/dev/zexample0", O_RDWR);
  ASSERT_GE(h, 0);
  errno = 0;
  EXPECT_EQ(hwio_ioctl(h, EXAMPLE_FAIL, reinterpret_cast<void *>(uintptr_t{EBUSY})), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(hwio_ioctl(h, 0x1234, nullptr), -1);
  EXPECT_EQ(errno, ENOTTY);
  // An embedded pointer into unmapped memory fails the copy, not the process.
  ExampleTransfer t{16, 0, 8};
  EXPECT_EQ(hwio_ioctl(h, EXAMPLE_TRANSFORM, &t), -1);
  EXPECT_EQ(errno, EFAULT);
  // The handle still works afterwards.
  EXPECT_EQ(hwio_ioctl(h, EXAMPLE_COUNT, nullptr), 1);
  hwio_close(h);
  EXPECT_EQ(hwio_open("/dev/zmissing", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The argument record travels with the request and copy-outs come back in one batch: a buffer
// inside the record is read from the record, written back with it, and a copy-out that cannot
// land (read-only memory) still fails the call with EFAULT.
TEST_F(HwioSim, ArgumentRecordAndBatchedCopiesKeepTheCopySemantics) {
  int h = hwio_open("/dev/zexample0", O_RDWR);
  ASSERT_GE(h, 0) << std::strerror(errno);
  struct {
    ExampleTransfer t;
    uint8_t data[4];
  } inside{{4, 0, 0}, {9, 8, 7, 6}};
  inside.t.buffer = reinterpret_cast<uint64_t>(inside.data);
  ASSERT_EQ(hwio_ioctl(h, EXAMPLE_TRANSFORM, &inside), 0);
  EXPECT_EQ(inside.t.sum, 30u);
  EXPECT_EQ(std::vector<uint8_t>(inside.data, inside.data + 4), (std::vector<uint8_t>{6, 7, 8, 9}));

  long page = sysconf(_SC_PAGESIZE);
  void *p = mmap(nullptr, size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  std::memset(p, 3, 8);
  ASSERT_EQ(mprotect(p, size_t(page), PROT_READ), 0);
  ExampleTransfer readOnly{8, 0, reinterpret_cast<uint64_t>(p)};
  errno = 0;
  EXPECT_EQ(hwio_ioctl(h, EXAMPLE_TRANSFORM, &readOnly), -1);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(static_cast<uint8_t *>(p)[0], 3);
  munmap(p, size_t(page));
  EXPECT_EQ(hwio_ioctl(h, EXAMPLE_COUNT, nullptr), 1); // the handle still works
  hwio_close(h);
}

// A closed node's connection is kept for the next open; it survives neither a simulator that
// stopped (the next open connects afresh) nor a fork (the child opens on its own connection).
TEST(HwioKeptConnections, ReopenAfterASimulatorRestartAndInAForkedChild) {
  TempRoot root;
  {
    SimProcess sim(root.path(), kServer);
    for (int i = 0; i < 3; ++i) {
      int h = hwio_open("/dev/zexample0", O_RDWR);
      ASSERT_GE(h, 0) << std::strerror(errno);
      EXPECT_EQ(hwio_ioctl(h, EXAMPLE_COUNT, nullptr), i + 1);
      EXPECT_EQ(hwio_close(h), 0);
    }
    pid_t child = fork();
    if (child == 0) {
      int h = hwio_open("/dev/zexample0", O_RDWR);
      _exit(h >= 0 && hwio_ioctl(h, EXAMPLE_COUNT, nullptr) == 4 && hwio_close(h) == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int h = hwio_open("/dev/zexample0", O_RDWR);
    ASSERT_GE(h, 0);
    EXPECT_EQ(hwio_ioctl(h, EXAMPLE_COUNT, nullptr), 5);
    hwio_close(h);
  }
  SimProcess again(root.path(), kServer);
  int h = hwio_open("/dev/zexample0", O_RDWR);
  ASSERT_GE(h, 0) << std::strerror(errno);
  EXPECT_EQ(hwio_ioctl(h, EXAMPLE_COUNT, nullptr), 1); // a new device behind the node
  hwio_close(h);
  // A missing node fails at once; O_CREAT still creates a plain file.
  EXPECT_EQ(hwio_open("/dev/zmissing", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  int f = hwio_open("/tmp/made", O_RDWR | O_CREAT);
  EXPECT_GE(f, 0);
  hwio_close(f);
}

// The sockets this process holds, by inode (a connection made afresh has a new one).
std::set<std::string> socketsHeld() {
  std::set<std::string> held;
  for (int fd = 0; fd < 4096; ++fd) {
    char link[64] = {}, target[128] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0 && std::strncmp(target, "socket:", 7) == 0) held.insert(target);
  }
  return held;
}

// A program that walks the nodes of many controllers in turn (a hundred here) finds every node's
// connection kept: walking them again connects nothing afresh.
TEST(HwioKeptConnections, EveryNodeOfAManyNodeServerKeepsItsConnection) {
  constexpr int kNodes = 100;
  std::string server = R"({"example": {"devices": [)";
  for (int i = 0; i < kNodes; ++i) server += (i ? ",\"" : "\"") + std::string("/dev/zmany") + std::to_string(i) + "\"";
  server += "]}}";
  TempRoot root;
  SimProcess sim(root.path(), server);
  auto walk = [&] {
    for (int i = 0; i < kNodes; ++i) {
      std::string node = "/dev/zmany" + std::to_string(i);
      int h = hwio_open(node.c_str(), O_RDWR);
      ASSERT_GE(h, 0) << node << ": " << std::strerror(errno);
      EXPECT_GE(hwio_ioctl(h, EXAMPLE_COUNT, nullptr), 1);
      EXPECT_EQ(hwio_close(h), 0);
    }
  };
  walk();
  const std::set<std::string> kept = socketsHeld();
  EXPECT_GE(kept.size(), size_t{kNodes});
  walk();
  EXPECT_EQ(socketsHeld(), kept);
}

TEST_F(HwioSim, ADeviceThatHangsUpFailsTheCallWithEioAndNeverHangs) {
  int h = hwio_open("/dev/zexample0", O_RDWR);
  ASSERT_GE(h, 0);
  EXPECT_EQ(hwio_ioctl(h, EXAMPLE_HANG_UP, nullptr), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(hwio_ioctl(h, EXAMPLE_COUNT, nullptr), -1); // the handle stays failed
  EXPECT_EQ(errno, EIO);
  hwio_close(h);
  // The simulator going away mid-call: a caller blocked on the gate gets EIO when it stops.
  int g = hwio_open("/dev/zexample1", O_RDWR);
  ASSERT_GE(g, 0);
  std::thread stopper([&] {
    // The waiting call is in the device before the stop: the counter call on a second handle
    // goes through the same device after the gate call was sent.
    int c = hwio_open("/dev/zexample1", O_RDWR);
    hwio_ioctl(c, EXAMPLE_COUNT, nullptr);
    hwio_close(c);
    sim.stop();
  });
  int rc = hwio_ioctl(g, EXAMPLE_WAIT_GATE, nullptr);
  stopper.join();
  // Either the stop woke the gate first (0) or the connection went (EIO); never a hang.
  if (rc != 0) {
    EXPECT_EQ(errno, EIO);
  }
  hwio_close(g);
}

TEST_F(HwioSim, ManyConcurrentCallersOnOneDeviceAndOneHandle) {
  constexpr int kThreads = 16, kCalls = 50;
  int shared = hwio_open("/dev/zexample0", O_RDWR);
  ASSERT_GE(shared, 0);
  std::mutex m;
  std::set<long> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      int h = t % 2 ? shared : hwio_open("/dev/zexample0", O_RDWR);
      for (int i = 0; i < kCalls; i++) {
        long v = hwio_ioctl(h, EXAMPLE_COUNT, nullptr);
        std::lock_guard<std::mutex> lock(m);
        seen.insert(v);
      }
      if (h != shared) hwio_close(h);
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(seen.size(), size_t{kThreads * kCalls});
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), kThreads * kCalls);

  // A call blocked in the device does not hold up other calls on the same handle.
  std::atomic<bool> released{false};
  std::thread waiter([&] {
    EXPECT_EQ(hwio_ioctl(shared, EXAMPLE_WAIT_GATE, nullptr), 0);
    released = true;
  });
  EXPECT_GT(hwio_ioctl(shared, EXAMPLE_COUNT, nullptr), 0);
  EXPECT_EQ(hwio_ioctl(shared, EXAMPLE_OPEN_GATE, nullptr), 0);
  waiter.join();
  EXPECT_TRUE(released);
  hwio_close(shared);
}

TEST_F(HwioSim, ReadWriteAndSharedMemoryHandedOverAsADescriptor) {
  int a = hwio_open("/dev/zexample0", O_RDWR);
  int b = hwio_open("/dev/zexample0", O_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(hwio_write(a, "hello", 5), 5);
  char buf[16] = {};
  EXPECT_EQ(hwio_read(b, buf, 3), 3);
  EXPECT_STREQ(buf, "hel");

  auto *pa = static_cast<char *>(hwio_mmap(a, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, 0));
  auto *pb = static_cast<char *>(hwio_mmap(b, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, 0));
  ASSERT_NE(pa, MAP_FAILED);
  ASSERT_NE(pb, MAP_FAILED);
  std::strcpy(pa, "ring");
  EXPECT_STREQ(pb, "ring");
  hwio_munmap(pa, 4096);
  hwio_munmap(pb, 4096);
  EXPECT_EQ(hwio_mmap(a, 8192, PROT_READ, MAP_SHARED, 0), MAP_FAILED);
  hwio_close(a);
  hwio_close(b);
}

TEST_F(HwioSim, RomCallsReachTheSimulatorAndUnknownEntriesFailCleanly) {
  hwio_rom_regs regs{};
  regs.entry = 0xF0000;
  EXPECT_EQ(hwio_rom_call(&regs), -1);
  EXPECT_EQ(errno, ENOSYS);
}

TEST(HwioReal, PlainFilesPhysicalMemoryAndPciConfigurationUnderTheRoot) {
  TempRoot root;
  // Without a simulator a ROM call is refused.
  hwio_rom_regs regs{};
  EXPECT_EQ(hwio_rom_call(&regs), -1);
  EXPECT_EQ(errno, ENOSYS);

  std::string mem(0x2000, '\0');
  std::memcpy(&mem[0x1ff0], "$ROM", 4);
  root.writeFile("/dev/mem", mem);
  char sig[5] = {};
  ASSERT_EQ(hwio_phys_read(0x1ff0, sig, 4), 0);
  EXPECT_STREQ(sig, "$ROM");
  auto *p = static_cast<const char *>(hwio_phys_map(0x1ff0, 4));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "$ROM", 4), 0);
  hwio_phys_unmap(p, 4);
  EXPECT_EQ(hwio_phys_map(0x1ff0, 0x100), nullptr); // past the end of the image
  char big[0x100];
  EXPECT_EQ(hwio_phys_read(0x1ff0, big, sizeof big), -1);

  std::string config(256, '\0');
  config[0] = 0x11;
  config[1] = 0x0e;
  root.writeFile("/sys/bus/pci/devices/0000:02:03.1/config", config);
  uint16_t vendor = 0;
  EXPECT_EQ(hwio_pci_config_read(0, 2, 3, 1, 0, &vendor, 2), 2);
  EXPECT_EQ(vendor, 0x0e11);
  uint8_t v = 0x42;
  EXPECT_EQ(hwio_pci_config_write(0, 2, 3, 1, 0x40, &v, 1), 1);
  uint8_t back = 0;
  EXPECT_EQ(hwio_pci_config_read(0, 2, 3, 1, 0x40, &back, 1), 1);
  EXPECT_EQ(back, 0x42);
  EXPECT_EQ(hwio_pci_config_read(0, 9, 0, 0, 0, &vendor, 2), -1);

  int fd = hwio_open("/dev/mem", O_RDONLY); // a plain node: plain system calls
  ASSERT_GE(fd, 0);
  EXPECT_EQ(hwio_read(fd, sig, 4), 4);
  hwio_close(fd);
}

} // namespace
