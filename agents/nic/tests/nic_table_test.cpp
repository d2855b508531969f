// The NIC table: info-file parsing, slots and ports, refresh and rebuild rules, teams and VLANs.
#include "nic_fixture.h"

#include <cstring>

namespace zrv::nictest {
namespace {

// Reads entry g of a packed array of 4-byte numbers in the machine's own byte order: g = 1 takes
// bytes 4 to 7. The copy avoids reading a uint32_t through a byte pointer that may not be aligned
// for it. No bound is checked, so g must lie within the array.
uint32_t group(const unsigned char *numbers, int g) {
  uint32_t v;
  std::memcpy(&v, numbers + 4 * g, 4);
  return v;
}

// Speeds are given in megabits and reported in bits per second, held at the largest int32_t: 2148
// would be 2148000000, just above 2147483647, so it is cut to that. The link word matches in any
// case but must match whole, as "Upward" counts as unknown. A speed that is no number gives 0.
TEST_F(NicTable, LinkAndSpeedValuesGiveConditionStatusStateAndBitsPerSecond) {
  struct Case {
    const char *link, *speed;
    int condition, state;
    int32_t bits;
  } const cases[] = {
      {"Up", "1000", 2, 2, 1000000000},   {"Down", "N/A", 4, 4, 0},      {"Unknown", "100", 1, 1, 100000000},
      {"up", "10000", 2, 2, 2147483647}, {"UP", "2148", 2, 2, 2147483647}, {"Upward", "n/a", 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.link) + " " + c.speed);
    // The clock does not move between cases, so without the reset the table of the previous case
    // would still be within its poll period and be returned again.
    nic_reset_for_tests();
    adapter(0, {{"Link", c.link}, {"Speed", c.speed}});
    nic_table_t t = table();
    ASSERT_EQ(t.adapter_count, 1);
    EXPECT_EQ(t.adapters[0].condition, c.condition);
    EXPECT_EQ(t.adapters[0].status, c.condition);
    EXPECT_EQ(t.adapters[0].state, c.state);
    EXPECT_EQ(t.adapters[0].speed, c.bits);
  }
}

TEST_F(NicTable, AdapterFieldsFromTheInfoFile) {
  adapter(0, {{"Duplex", "Half"}, {"Rx_Allign_Errors", "6"}, {"Rx_Long_Length_Errors", "7"}});
  nic_table_t t = table();
  ASSERT_EQ(t.adapter_count, 1);
  const nic_adapter &a = t.adapters[0];
  EXPECT_STREQ(a.name, "eth0");
  EXPECT_EQ(a.pci_vendor, 0x8086);
  EXPECT_EQ(a.pci_subsystem, 0x00D4);
  EXPECT_EQ(a.duplex, 2);
  EXPECT_EQ(a.irq, 24);
  EXPECT_EQ(a.role, 2);
  EXPECT_EQ(a.io_address, 0x2000);
  EXPECT_EQ(a.dma, -1);
  EXPECT_EQ(a.permanent_mac[5], 0x00);
  EXPECT_EQ(a.permanent_mac[4], 0x02);
  EXPECT_EQ(group(a.if_numbers, 0), 2u);
  // A zero group follows the last interface number in use; a VLAN on the adapter would fill this
  // one.
  EXPECT_EQ(group(a.if_numbers, 1), 0u);
  // The file's error totals are replaced by the sums of their parts.
  EXPECT_EQ(a.bad_transmits, 2u + 3u + 5u + 4u);
  EXPECT_EQ(a.bad_receives, 6u + 1u + 7u);
  // The model table names the adapter.
  EXPECT_STREQ(a.part_number, "ZL720-01");
  EXPECT_STREQ(a.model, "Zorvan ZL720 Dual Port Gigabit Adapter");
  // Loopback first, then the adapter's own entry.
  ASSERT_EQ(t.map_count, 2);
  EXPECT_STREQ(t.map[0].name, "lo");
  EXPECT_EQ(group(t.map[0].if_numbers, 0), 1u);
  EXPECT_EQ(t.map[0].group_type, 1);
  EXPECT_EQ(t.map[1].group_type, 2);
  // Map entries refer to adapters by index counted from 1, so 1 means t.adapters[0].
  EXPECT_EQ(t.map[1].adapters[0], 1);
  EXPECT_EQ(t.map_condition, 2);
}

TEST_F(NicTable, UnknownModelWithoutPartNumberLineIsUnknown) {
  adapter(0, {{"PCI_Subsystem_ID", "0x1234"}, {"System_Device_Name", "eth0-with-a-name-far-too-long"}});
  nic_table_t t = table();
  ASSERT_EQ(t.adapter_count, 1);
  EXPECT_STREQ(t.adapters[0].part_number, "UNKNOWN");
  EXPECT_STREQ(t.adapters[0].model, "Test Controller");
  EXPECT_EQ(std::strlen(t.adapters[0].name), 19u); // cut to the field
}

// The expected order 1, 2, 10 is that of the numbers in the names. Sorting the names as text would
// put eth10 before eth2 and vmnic1 last.
TEST_F(NicTable, AdaptersGoByInterfaceNumberAndUnnamedOnesTakeTheirFileName) {
  adapter(10);
  adapter(2, {{"System_Device_Name", ""}});
  root.writeFile("/proc/vmware/vmkdev/net/nicinfo/vmnic1.info",
                 "Driver_Name e1000\nDriver_Version 1\nLink Up\nSpeed 100\n");
  root.writeFile("/sys/class/net/vmnic1/ifindex", "30\n");
  nic_table_t t = table();
  ASSERT_EQ(t.adapter_count, 3);
  EXPECT_STREQ(t.adapters[0].name, "vmnic1");
  EXPECT_STREQ(t.adapters[1].name, "eth2");
  EXPECT_STREQ(t.adapters[2].name, "eth10");
  EXPECT_EQ(t.adapters[0].speed, 100000000);
}

TEST_F(NicTable, PortsOfOneSlotFollowTheDeviceNumbers) {
  // Found in the order eth0 (device 5), eth1 (device 4): ports 1 and 2 are exchanged.
  adapter(0, {{"PCI_Slot", "5"}});
  adapter(1, {{"PCI_Slot", "4"}});
  adapter(2, {{"PCI_Bus", "5"}, {"PCI_Slot", "1"}});
  // Each row is bus, device, slot. The first two put both devices of bus 2 into slot 3, so they
  // share one port count; the third gives eth2 a slot past the counters' end.
  slots({{2, 5, 3}, {2, 4, 3}, {5, 1, 130}});
  ::testing::internal::CaptureStderr();
  nic_table_t t = table();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("ERROR: zrvnic slot number 130 >= 128, "), std::string::npos);
  ASSERT_EQ(t.adapter_count, 3);
  EXPECT_EQ(t.adapters[0].slot, 3);
  EXPECT_EQ(t.adapters[0].port, 2);
  EXPECT_EQ(t.adapters[1].port, 1);
  EXPECT_EQ(t.adapters[2].slot, 130); // beyond the slot counters: the port stays unknown
  EXPECT_EQ(t.adapters[2].port, -1);
}

TEST_F(NicTable, SlotTableReadsBusAndDeviceInHexAndTheSlotInDecimal) {
  adapter(0, {{"PCI_Bus", "16"}, {"PCI_Slot", "10"}});
  // The adapter's own file gives bus 16 and device 10 in decimal, which match 10 and 0a here in
  // hex. The slot stays decimal: 12 read as hex would come out as 18.
  slots({{0x10, 0x0a, 12}});
  nic_table_t t = table();
  ASSERT_EQ(t.adapter_count, 1);
  EXPECT_EQ(t.adapters[0].slot, 12);
  EXPECT_EQ(t.adapters[0].port, 1);
}

TEST_F(NicTable, FilesAreReadOncePerPollPeriod) {
  adapter(0);
  table();
  const long afterFirst = nic_files_read();
  g_now += 5;
  table();
  EXPECT_EQ(nic_files_read(), afterFirst);
  // Just a value changes and the line count stays the same, so the next refresh takes the new link
  // state without dropping the adapter.
  adapter(0, {{"Link", "Down"}});
  g_now += 15; // 20 seconds after the first refresh
  nic_table_t t = table();
  EXPECT_GT(nic_files_read(), afterFirst);
  EXPECT_EQ(t.adapters[0].condition, 4);
}

TEST_F(NicTable, PollPeriodRules) {
  nic_set_min_poll(10);
  EXPECT_EQ(nic_set_poll_frequency(5), -1);
  EXPECT_EQ(nic_set_poll_frequency(0), -1);
  EXPECT_EQ(nic_set_poll_frequency(15), 0);
  EXPECT_EQ(table().poll_period, 15);
  nic_disable_sets();
  // 30 is above the minimum and would be taken otherwise; the refusal comes from the disabled
  // sets, and the period in force stays 15.
  EXPECT_EQ(nic_set_poll_frequency(30), -1);
  EXPECT_EQ(table().poll_period, 15);
}

// A refresh relies on the key positions found when the table was built, which an added line may
// shift. The adapter is therefore left out until a rebuild: noticed at 20 s, rebuild asked for at
// 40 s, back at 60 s. Each step must move the clock a full poll period, or the files are not read.
TEST_F(NicTable, AChangedLineCountDropsTheAdapterUntilTheRebuildTwoRefreshesLater) {
  adapter(0);
  adapter(1);
  ASSERT_EQ(table().adapter_count, 2);
  adapter(1, {{"Extra_Line", "1"}});
  g_now += 20;
  EXPECT_EQ(table().adapter_count, 1); // line count changed: status -4
  g_now += 20;
  EXPECT_EQ(table().adapter_count, 1); // the refresh that meets -4 asks for the rebuild
  g_now += 20;
  EXPECT_EQ(table().adapter_count, 2); // rebuilt with the new key positions
}

TEST_F(NicTable, MissingDriverLinesSkipTheAdapterAndNoFilesLeaveTheLoopback) {
  nic_table_t empty = table();
  EXPECT_EQ(empty.adapter_count, 0);
  ASSERT_EQ(empty.map_count, 1);
  adapter(0, {{"Driver_Name", ""}});
  adapter(1, {{"Driver_Version", ""}});
  adapter(2);
  // With an empty table one poll period is enough for new files to be found; the wait of several
  // refreshes applies to an adapter whose file changed.
  g_now += 20;
  nic_table_t t = table();
  ASSERT_EQ(t.adapter_count, 1);
  EXPECT_STREQ(t.adapters[0].name, "eth2");
  // Indexes count the adapters kept, so the two skipped ones leave no gap.
  EXPECT_EQ(t.adapters[0].index, 1);
}

TEST_F(NicTable, ActiveBackupTeam) {
  struct Case {
    bool firstUp, secondUp;
    // overall is the condition of the whole map, where the worse entry wins: the loopback's 1
    // outweighs a healthy team's 2, and a degraded team's 3 outweighs the loopback's 1.
    int condition, status, overall;
  } const cases[] = {{true, true, 2, 2, 1}, {false, true, 3, 4, 3}};
  for (const Case &c : cases) {
    nic_reset_for_tests();
    adapter(0, {{"Link", c.firstUp ? "Up" : "Down"}});
    adapter(1, {{"Link", c.secondUp ? "Up" : "Down"}});
    bond("bond0", activeBackup(c.firstUp ? "eth0" : "eth1", c.firstUp, c.secondUp), 9);
    nic_table_t t = table();
    // The team's entry replaces those of its two adapters, which leaves the loopback and bond0.
    ASSERT_EQ(t.map_count, 2);
    const nic_map_entry &e = t.map[1];
    EXPECT_STREQ(e.name, "bond0");
    EXPECT_STREQ(e.description, "bond0");
    EXPECT_EQ(e.index, 2);
    EXPECT_EQ(e.group_type, 4);
    EXPECT_EQ(e.adapter_count, 2);
    EXPECT_EQ(e.adapters[0], 1);
    EXPECT_EQ(e.adapters[1], 2);
    EXPECT_EQ(e.condition, c.condition);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.switchovers, -1);
    // The same speed is expected with one slave down as with both up, so it is no sum over the
    // live slaves.
    EXPECT_EQ(e.speed, 1000000000);
    EXPECT_EQ(group(e.if_numbers, 0), 9u);
    EXPECT_EQ(t.map_condition, c.overall); // the loopback's condition counts once a team exists
    // A team member reports the team's interface number, 9, in place of its own.
    EXPECT_EQ(group(t.adapters[1].if_numbers, 0), 9u);
    if (c.firstUp) {
      EXPECT_EQ(t.adapters[0].role, 2);
      EXPECT_EQ(t.adapters[1].role, 3);
      EXPECT_EQ(t.adapters[1].state, 3);
    }
  }
}

TEST_F(NicTable, RoundRobinTeamWithBothSlavesDownFails) {
  adapter(0, {{"Link", "Down"}});
  adapter(1, {{"Link", "Down"}});
  bond("bond0",
       "Bonding Mode: load balancing (round-robin)\nMII Status: down\nMII Polling Interval (ms): 100\n"
       "Up Delay (ms): 0\nDown Delay (ms): 0\n\nSlave Interface: eth0\nMII Status: down\nLink Failure Count: 1\n\n"
       "Slave Interface: eth1\nMII Status: down\nLink Failure Count: 1\n",
       9);
  nic_table_t t = table();
  ASSERT_EQ(t.map_count, 2);
  // Round-robin has its own group type, 9 against 4 for active backup, and its slaves take role 4
  // instead of 2 and 3. With no slave left the team goes to condition 4 and status 5, past the 3
  // and 4 of a team that lost one.
  EXPECT_EQ(t.map[1].group_type, 9);
  EXPECT_EQ(t.map[1].condition, 4);
  EXPECT_EQ(t.map[1].status, 5);
  EXPECT_EQ(t.map_condition, 4);
  EXPECT_EQ(t.adapters[0].role, 4);
}

TEST_F(NicTable, UnknownBondingModeLeavesTheTableAsBuiltAndSpendsOneMessage) {
  adapter(0);
  adapter(1);
  bond("bond0", "Bonding Mode: something new\nMII Status: up\n", 9);
  // The budget is taken before table(), because reading the bonding file is what spends the
  // message.
  const int before = nic_bond_message_budget();
  nic_table_t t = table();
  EXPECT_EQ(nic_bond_message_budget(), before - 1);
  // The loopback and both adapters keep their own entries, since no team was formed to merge them.
  EXPECT_EQ(t.map_count, 3);
  EXPECT_EQ(t.adapters[1].role, 2);
  EXPECT_EQ(t.map_condition, 2); // without a team the loopback does not count
}

TEST_F(NicTable, VlanLinksToItsDeviceEntry) {
  adapter(0);
  root.writeFile("/sys/class/net/eth0.5/ifindex", "11\n");
  root.writeFile("/proc/net/vlan/config",
                 "VLAN Dev name    | VLAN ID\nName-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\neth0.5         | 5  | eth0\n");
  nic_table_t t = table();
  ASSERT_EQ(t.vlan_count, 1);
  EXPECT_EQ(t.vlans[0].index, 1);
  EXPECT_EQ(t.vlans[0].vlan_id, 5);
  // The links run both ways and count from 1: map entry 2 is t.map[1], eth0's own after the
  // loopback, and its vlans[0] holds 1 for t.vlans[0].
  EXPECT_EQ(t.vlans[0].map_index, 2);
  EXPECT_EQ(t.vlans[0].if_index, 11);
  EXPECT_STREQ(t.vlans[0].name, "eth0.5");
  const nic_map_entry &e = t.map[1];
  EXPECT_EQ(e.vlan_count, 1);
  EXPECT_EQ(e.vlans[0], 1);
  EXPECT_EQ(group(e.if_numbers, 0), 2u);
  EXPECT_EQ(group(e.if_numbers, 1), 11u);

  // A line without the separators leaves the previous VLAN table.
  root.writeFile("/proc/net/vlan/config", "VLAN Dev name    | VLAN ID\nName-Type: x\neth0.7 7 eth0\n");
  // Without a full poll period the old table would come back unread, and the checks below would
  // pass without the malformed line being met. The ID tells the outcomes apart: 5 is the kept
  // VLAN, 7 would be the new line's.
  g_now += 20;
  nic_table_t later = table();
  ASSERT_EQ(later.vlan_count, 1);
  EXPECT_EQ(later.vlans[0].vlan_id, 5);
}

} // namespace
} // namespace zrv::nictest
