// A host root holding the drivers' info files, the slot table, bonds and VLANs that the NIC table
// reads, with the table's clock and interface-map request under the test's control.
#ifndef ZRV_NIC_TESTS_NIC_FIXTURE_H
#define ZRV_NIC_TESTS_NIC_FIXTURE_H

#include "nic_table.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zrv::nictest {

// The time the table's clock returns once SetUp has installed it. It moves only when a test
// assigns it, and SetUp puts it back to 1000 so that one test's time does not carry into the next.
inline time_t g_now = 1000;

// A whole file ("" when it cannot be read).
inline std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class NicTable : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;

  void SetUp() override {
    nic_reset_for_tests();
    nic_set_clock([] { return g_now; });
    // Whatever its name, an interface gets this same map, so the request succeeds without a real
    // device.
    nic_set_interface_map([](const char *, ifmap *m) {
      *m = ifmap{};
      m->base_addr = 0x2000;
      m->mem_start = 0xf7fe0000;
      return true;
    });
    g_now = 1000;
    slots({});
  }
  void TearDown() override {
    nic_reset_for_tests();
    nic_set_clock(nullptr);
    nic_set_interface_map(nullptr);
  }

  // An info file for ethN with the given values over the defaults (a key mapped to "" is left out).
  void adapter(int n, std::map<std::string, std::string> values = {}) {
    // N must be a single digit, because it is appended to "0" as the last byte of the MAC
    // addresses. The error totals of 99 differ from the sums of the detailed counts (2+3+4+5 = 14
    // for Tx), which shows which of them a reader used.
    std::vector<std::pair<std::string, std::string>> lines = {
        {"Description", "Test Controller"}, {"Driver_Name", "e1000"}, {"Driver_Version", "5.2.16"},
        {"PCI_Vendor", "0x8086"}, {"PCI_Device_ID", "0x1010"}, {"PCI_Subsystem_Vendor", "0x7A3D"},
        {"PCI_Subsystem_ID", "0x00D4"}, {"PCI_Bus", "2"}, {"PCI_Slot", std::to_string(n)},
        {"IRQ", "24"}, {"System_Device_Name", "eth" + std::to_string(n)},
        {"Current_HWaddr", "00:0d:9d:10:02:0" + std::to_string(n)}, {"Permanent_HWaddr", "00:0d:9d:10:02:0" + std::to_string(n)},
        {"Link", "Up"}, {"Speed", "1000"}, {"Duplex", "Full"}, {"Tx_Packets", "10"}, {"Rx_Packets", "20"},
        {"Tx_Errors", "99"}, {"Rx_Errors", "99"}, {"Rx_CRC_Errors", "1"}, {"Tx_Abort_Late_Coll", "2"},
        {"Tx_Abort_Excess_Coll", "3"}, {"Tx_Carrier_Errors", "4"}, {"Tx_MAC_Errors", "5"}};
    std::string text;
    for (auto &l : lines) {
      auto it = values.find(l.first);
      std::string v = it != values.end() ? it->second : l.second;
      // Erasing a used key leaves only keys without a default for the loop below. With {"Link",
      // "Down"} and {"IRQ", ""}, Link changes in its usual place and the IRQ line disappears.
      if (it != values.end()) values.erase(it);
      if (v.empty()) continue;
      text += l.first + "                " + v + "\n";
    }
    for (auto &v : values)
      if (!v.second.empty()) text += v.first + " " + v.second + "\n";
    root.writeFile("/proc/net/PRO_LAN_Adapters/eth" + std::to_string(n) + ".info", text);
    // Index 1 is left to the loopback interface, so eth0 gets 2 and eth1 gets 3.
    root.writeFile("/sys/class/net/eth" + std::to_string(n) + "/ifindex", std::to_string(n + 2) + "\n");
  }

  // /proc/zrvpci with rows "bus device slot".
  void slots(const std::vector<std::vector<int>> &rows) {
    std::string t = "Zorvan PCI slot routing (\nBus Dev Fn Link Map  Slot\n";
    char row[64];
    for (auto &r : rows) {
      // Bus and device are written in hex but the slot in decimal: {2, 10, 3} gives "02 0a 00 60
      // deb8 3". Each row must hold three numbers.
      std::snprintf(row, sizeof row, "%02x %02x 00 60 deb8 %d\n", r[0], r[1], r[2]);
      t += row;
    }
    root.writeFile("/proc/zrvpci", t + ")\n");
  }

  // Choose an index that no adapter in the test has; ethN already takes N + 2.
  void bond(const std::string &name, const std::string &text, int index) {
    root.writeFile("/proc/net/" + name + "/info", text);
    root.writeFile("/sys/class/net/" + name + "/ifindex", std::to_string(index) + "\n");
  }

  // The refreshed table, copied.
  nic_table_t table() {
    nic_table_t t{};
    nic_snapshot(&t);
    // The copy kept here shares its allocations with the one returned, so a test must not free its
    // table. The destructor does that, after TearDown.
    copies.push_back(t);
    return t;
  }

  std::vector<nic_table_t> copies;
  ~NicTable() override {
    for (auto &t : copies) nic_free_snapshot(&t);
  }
};

// The members are fixed as eth0 (firstUp) and eth1 (secondUp). The bond's own MII Status stays
// "up" even when both are down.
inline std::string activeBackup(const std::string &active, bool firstUp, bool secondUp) {
  return "Bonding Mode: fault-tolerance (active-backup)\nCurrently Active Slave: " + active +
         "\nMII Status: up\nMII Polling Interval (ms): 100\nUp Delay (ms): 0\nDown Delay (ms): 0\n\n"
         "Slave Interface: eth0\nMII Status: " +
         (firstUp ? "up" : "down") + "\nLink Failure Count: 0\n\nSlave Interface: eth1\nMII Status: " +
         (secondUp ? "up" : "down") + "\nLink Failure Count: 1\n";
}

} // namespace zrv::nictest

#endif
