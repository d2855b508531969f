// The NIC table: the server's network adapters, their logical interface map (single adapters,
// teams, the loopback) and VLANs, built from the per-interface info files that the network drivers
// publish under /proc, the slot table /proc/zrvpci and the bonding and VLAN files.
//
// One lock guards the table, its interface list and all refresh state. A refresh reads the files
// at most once per poll period, however many callers ask; key positions in the info files are
// learned when the table is rebuilt and used by line number afterwards.
#ifndef ZRV_NIC_TABLE_H
#define ZRV_NIC_TABLE_H

#include <cstdint>
#include <ctime>

// Conditions and statuses: 1 other, 2 ok, 3 degraded, 4 failed.
enum { NIC_OTHER = 1, NIC_OK = 2, NIC_DEGRADED = 3, NIC_FAILED = 4 };

constexpr int NIC_NAME_SIZE = 20;          // interface names: 19 characters
constexpr int NIC_IFNUMBERS_SIZE = 256;    // adapter: 64 groups of 4 bytes
constexpr int NIC_MAP_IFNUMBERS_SIZE = 257;
constexpr int NIC_PART_SIZE = 256;         // part number: 255 characters
constexpr int NIC_MODEL_SIZE = 259;        // model text: 258 characters
constexpr int NIC_HWLOCATION_SIZE = 260;   // hardware location: 259 characters
constexpr int NIC_MAP_DESCRIPTION_SIZE = 259;
constexpr int NIC_MAP_MEMBERS = 17;
constexpr int NIC_MAP_HWLOCATION_SIZE = 260;
constexpr int NIC_MAP_VLANS = 260;
constexpr int NIC_VLAN_NAME_SIZE = 260;
constexpr int NIC_MAX_SLOTS = 128;

struct nic_adapter {
  uint16_t pci_vendor, pci_device, pci_subsystem_vendor, pci_subsystem;
  char name[NIC_NAME_SIZE];
  int32_t index;
  unsigned char if_numbers[NIC_IFNUMBERS_SIZE];
  int32_t role; // 2 active, 3 standby member of an active-backup team, 4 load-balancing member
  unsigned char permanent_mac[6], current_mac[6];
  int32_t slot, pci_device_number;
  int32_t io_address, irq, dma, memory_address;
  int32_t port, duplex, condition, state, status, stats_valid;
  uint32_t good_transmits, good_receives, bad_transmits, bad_receives;
  uint32_t alignment_errors, fcs_errors, single_collisions, multiple_collisions, deferred;
  uint32_t late_collisions, excessive_collisions, mac_transmit_errors, carrier_errors;
  uint32_t frames_too_long, mac_receive_errors;
  char hw_location[NIC_HWLOCATION_SIZE];
  char part_number[NIC_PART_SIZE];
  int32_t speed; // bits per second, at most 2,147,483,647
  int32_t pci_bus;
  char model[NIC_MODEL_SIZE];
};

struct nic_map_entry {
  char name[NIC_NAME_SIZE];
  int32_t index;
  unsigned char if_numbers[NIC_MAP_IFNUMBERS_SIZE];
  char description[NIC_MAP_DESCRIPTION_SIZE];
  int32_t group_type; // 1 loopback, 2 single adapter, 4 active-backup team, 9 load-balancing team
  int32_t adapter_count, ok_count;
  unsigned char adapters[NIC_MAP_MEMBERS];
  unsigned char mac[6];
  int32_t switchover_mode, condition, status, switchovers;
  char hw_location[NIC_MAP_HWLOCATION_SIZE];
  int32_t speed;
  int32_t vlan_count;
  unsigned char vlans[NIC_MAP_VLANS];
};

struct nic_vlan_entry {
  int32_t index, map_index, if_index, vlan_id;
  char name[NIC_VLAN_NAME_SIZE];
};

struct nic_table_t {
  int32_t rev_major, rev_minor, condition, poll_period;
  int32_t map_condition;
  int32_t map_count;
  nic_map_entry *map;
  int32_t adapter_count;
  nic_adapter *adapters;
  int32_t vlan_count;
  nic_vlan_entry *vlans;
};

void nic_lock();
void nic_unlock();
void nic_init_table();
// The refreshed table; the caller holds the lock.
nic_table_t *nic_refresh_table();
// A copy of the refreshed table whose arrays the caller owns (free them with nic_free_snapshot).
void nic_snapshot(nic_table_t *copy);
void nic_free_snapshot(nic_table_t *copy);
void nic_force_refresh();
void nic_set_min_poll(int seconds);
void nic_disable_sets();
int nic_check_poll_frequency(int seconds);
int nic_set_poll_frequency(int seconds);
// The host's interface index of an interface name, -1 when the host has no such interface.
int nic_if_index(const char *name);
// 1-based position of a name among the interfaces of /proc/net/dev, -1 when absent.
int nic_dev_index(const char *name);
void nic_dump_table(const nic_table_t *table);
// Folds a condition into a running value (4 before 3 before 1 before 2).
int nic_fold_condition(int value, int condition);

// Teams and VLANs, applied at the end of each refresh (nic_teams.cpp).
void nic_apply_teams_and_vlans(nic_table_t *table);
// What remains of the bond reader's message budget (25 for the life of the process).
int nic_bond_message_budget();

// Seams for tests and the benchmark: the clock a refresh compares with the next refresh time, and
// the number of files the table has opened so far.
void nic_set_clock(time_t (*clock)());
// Replaces the interface-map request (SIOCGIFMAP) by a function (tests only; null restores it).
struct ifmap;
void nic_set_interface_map(bool (*map)(const char *name, struct ifmap *out));
long nic_files_read();
void nic_count_file_read();
// Forgets the table and every refresh state, as at process start (tests only).
void nic_reset_for_tests();

#endif
