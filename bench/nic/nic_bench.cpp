// Benchmarks of the NIC agent (not a test; run bench/nic/run.sh).
//
//   nic_bench refresh        one refresh of the NIC table with 8, 64 and 128 adapters, with bonds
//                            (pairs of adapters) and VLANs: CPU time and files read, rebuild and
//                            steady; the ratio to linear growth from 8 adapters
//   nic_bench uvl <slot>     under a running simulated server (ZRV_ROOT): fills the management log,
//                            then one link-down event of an adapter without an event (the search
//                            reads every event one by one), against one event read
#include "bench_temp.h"
#include "nic_table.h"
#include "nic_uvl.h"

#include "hwio.h"
#include "zasm_ioctl.h"

#include <fcntl.h>
#include <net/if.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The agent's clock returns this value in each measured refresh, so the table sees the same time
// however long the run takes.
time_t g_now = 1000;

// CPU time of the whole process, all threads included; time spent blocked is not counted.
double cpuMicros() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The stream is a temporary, so the file is flushed and closed before the function returns. An
// existing file is replaced.
void write(const std::string &path, const std::string &text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// Builds the fake root for one adapter count, clearing the old tree first so that nothing of the
// previous server remains. The first half of the adapters is paired into bonds, the next quarter
// carries one VLAN each and the rest stay plain. With 8 adapters: eth0 to eth3 form bond0 and
// bond1, eth4 and eth5 get VLANs, eth6 and eth7 have neither.
void makeServer(const std::string &root, int adapters) {
  std::filesystem::remove_all(root);
  std::string slots = "Slot table (\nBus Dev Fn Link Map Slot\n";
  for (int n = 0; n < adapters; ++n) {
    char text[2048];
    // Two adapters share a bus: eth5 gets bus 2, slot 1 and a hardware address ending in 00:05.
    std::snprintf(text, sizeof text,
                  "Description       Gigabit Ethernet Controller\nDriver_Name       e1000\nDriver_Version    5.2.16\n"
                  "PCI_Vendor        0x8086\nPCI_Device_ID     0x1010\nPCI_Subsystem_Vendor 0x7A3D\n"
                  "PCI_Subsystem_ID  0x00D4\nPCI_Bus           %d\nPCI_Slot          %d\nIRQ               24\n"
                  "System_Device_Name eth%d\nCurrent_HWaddr    00:0d:9d:10:%02x:%02x\n"
                  "Permanent_HWaddr  00:0d:9d:10:%02x:%02x\nLink              Up\nSpeed             1000\n"
                  "Duplex            Full\nRx_Packets        100\nTx_Packets        200\nRx_Errors         0\n"
                  "Tx_Errors         0\nRx_CRC_Errors     0\nTx_Abort_Late_Coll 0\nTx_Carrier_Errors 0\n"
                  "Rx_Long_Length_Errors 0\nRx_Align_Errors   0\n",
                  n / 2, n % 2, n, n / 256, n % 256, n / 256, n % 256);
    write(root + "/proc/net/PRO_LAN_Adapters/eth" + std::to_string(n) + ".info", text);
    // Adapters count from 2, bonds from 1000 and VLANs from 2000, so the indexes cannot collide at
    // the sizes used here (128 adapters end at 129).
    write(root + "/sys/class/net/eth" + std::to_string(n) + "/ifindex", std::to_string(n + 2) + "\n");
    char row[64];
    // The bus is hexadecimal here but decimal in the .info file: eth20 is on bus "0a" here and
    // "10" there. Both adapters of a bus get the same slot number.
    std::snprintf(row, sizeof row, "%02x %02x 00 60 deb8 %d\n", n / 2, n % 2, (n / 2) % 120);
    slots += row;
  }
  write(root + "/proc/zrvpci", slots + ")\n");
  std::string vlans = "VLAN Dev name | VLAN ID\nName-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n";
  for (int b = 0; b < adapters / 4; ++b) {
    const std::string name = "bond" + std::to_string(b);
    write(root + "/proc/net/" + name + "/info",
          "Bonding Mode: fault-tolerance (active-backup)\nCurrently Active Slave: eth" + std::to_string(2 * b) +
              "\nMII Status: up\nMII Polling Interval (ms): 100\nUp Delay (ms): 0\nDown Delay (ms): 0\n\n"
              "Slave Interface: eth" + std::to_string(2 * b) + "\nMII Status: up\nLink Failure Count: 0\n\n"
              "Slave Interface: eth" + std::to_string(2 * b + 1) + "\nMII Status: up\nLink Failure Count: 0\n");
    write(root + "/sys/class/net/" + name + "/ifindex", std::to_string(1000 + b) + "\n");
  }
  for (int v = 0; v < adapters / 4; ++v) {
    // Starts right after the last bonded adapter. With 8 adapters, v = 1 gives eth5.3 on eth5 with
    // VLAN ID 3.
    const std::string dev = "eth" + std::to_string(adapters / 2 + v), name = dev + "." + std::to_string(v + 2);
    vlans += name + " | " + std::to_string(v + 2) + " | " + dev + "\n";
    write(root + "/sys/class/net/" + name + "/ifindex", std::to_string(2000 + v) + "\n");
  }
  write(root + "/proc/net/vlan/config", vlans);
}

struct Cost {
  double micros;
  long files;
};

// Times one refresh, either from a reset table or from the table the previous call left. The file
// counter is first read after the reset, so the difference covers this refresh alone.
Cost refreshOnce(bool rebuild) {
  if (rebuild) nic_reset_for_tests();
  else nic_force_refresh();
  nic_set_clock([] { return g_now; });
  const long files = nic_files_read();
  const double start = cpuMicros();
  nic_lock();
  nic_refresh_table();
  nic_unlock();
  // Braced initialisers run left to right, so the CPU clock is read before the file counter.
  return {cpuMicros() - start, nic_files_read() - files};
}

int refreshBench() {
  const std::string dir = zrv::bench::makeTempDir("nic-bench");
  // A subdirectory, because makeServer deletes and recreates the root for each size while the
  // temporary directory stays.
  const std::string root = dir + "/root";
  setenv("ZRV_ROOT", root.c_str(), 1);
  // Answers for any interface name with a zeroed map, so the fake adapters need no real interface
  // behind them.
  nic_set_interface_map([](const char *, ifmap *m) {
    *m = ifmap{};
    return true;
  });
  std::printf("%-9s %14s %12s %14s %12s\n", "adapters", "rebuild (us)", "files", "steady (us)", "files");
  double perAdapter8 = 0, perAdapter128 = 0;
  for (int n : {8, 64, 128}) {
    makeServer(root, n);
    constexpr int kRounds = 20;
    Cost rebuild{0, 0}, steady{0, 0};
    for (int i = 0; i < kRounds; ++i) {
      // The rebuild finishes before the steady refresh starts, which therefore finds a filled
      // table.
      Cost r = refreshOnce(true), s = refreshOnce(false);
      // Times are averaged over the rounds; the file counts are those of the last round.
      rebuild.micros += r.micros / kRounds;
      rebuild.files = r.files;
      steady.micros += s.micros / kRounds;
      steady.files = s.files;
    }
    std::printf("%-9d %14.0f %12ld %14.0f %12ld\n", n, rebuild.micros, rebuild.files, steady.micros, steady.files);
    if (n == 8) perAdapter8 = steady.micros / n;
    if (n == 128) perAdapter128 = steady.micros / n;
  }
  std::filesystem::remove_all(dir);
  std::printf("steady refresh, cost per adapter at 128 against 8 adapters (1.0 = linear growth): %.2f\n",
              perAdapter128 / perAdapter8);
  return 0;
}

// Uses wall time, unlike the refresh benchmark, so waiting for an answer counts too.
int uvlBench(int slot) {
  // The peer: one event read on the event node.
  int node = hwio_open(ZASM_EVENT_NODE, O_RDWR);
  if (node < 0) {
    std::perror("open /dev/zevt");
    return 1;
  }
  // Fill the log: class-1 events until it is full.
  ZasmEventRequest r{};
  // The first refused request ends the filling; 4096 bounds the loop if none is refused.
  for (int i = 0; i < 4096; ++i) {
    r = ZasmEventRequest{};
    r.total = sizeof r;
    r.operation = ZASM_EVT_OP_LOG;
    r.record.length = sizeof r.record;
    r.record.severity = 2;
    r.record.event_class = 1;
    r.record.code = 1;
    r.record.count = 1;
    if (hwio_ioctl(node, ZASM_EVT_REQUEST, &r) != 0) break;
  }
  int events = 0;
  // Reads upwards from event 0 until a read fails, so the count includes events logged before this
  // run.
  for (;; ++events) {
    r = ZasmEventRequest{};
    r.total = sizeof r;
    r.operation = ZASM_EVT_OP_READ;
    r.number = static_cast<uint32_t>(events);
    r.record.length = sizeof r.record;
    if (hwio_ioctl(node, ZASM_EVT_REQUEST, &r) != 0) break;
  }
  constexpr int kReads = 200;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kReads; ++i) {
    r.operation = ZASM_EVT_OP_READ;
    r.number = 0;
    hwio_ioctl(node, ZASM_EVT_REQUEST, &r);
  }
  const double readUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kReads;
  hwio_close(node);
  t0 = std::chrono::steady_clock::now();
  nic_uvl_link_down(static_cast<uint8_t>(slot), 7);
  const double eventUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  std::printf("management log holds %d events; one event read %.0f us; one link event %.0f us\n", events, readUs, eventUs);
  // For example, 200 us per read and 60,000 us for the link event print 300.0.
  std::printf("link event against one event read: %.1f (the search reads the events one by one)\n", eventUs / readUs);
  return 0;
}

} // namespace

// Returns 2 for a missing or unknown mode, or for uvl without a slot.
int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "refresh") == 0) return refreshBench();
  if (argc >= 3 && std::strcmp(argv[1], "uvl") == 0) return uvlBench(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: nic_bench refresh | uvl <slot>\n");
  return 2;
}
