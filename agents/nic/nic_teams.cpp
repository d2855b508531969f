// Teams (the kernel bonding driver's bonds) and 802.1Q VLANs, applied to the NIC table at the end
// of each refresh. Bonds are read from /proc/net/bond*/info and VLANs from /proc/net/vlan/config,
// anew at every refresh; only the VLAN table is kept between refreshes.
#include "nic_table.h"

#include "host_path.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char *kVlanConfig = "/proc/net/vlan/config";
// Characters kept of each line of a bond's info file; readBond cuts longer lines before it looks
// for text in them.
constexpr size_t kBondLine = 512;

// One member interface as the bond's info file lists it. Its position in nic_bond::slaves matters:
// the map entry of the slave at position 0 becomes the team's entry.
struct nic_bond_slave {
  std::string name; // at most 31 characters
  int status = 2;   // 1 up, 2 down
  int link_failures = 0;
  int if_index = -1;
};

// One bond as read from its info file. speed is not in the file: it stays 0 until nic_apply_bonds
// derives it from the map entries of the slaves.
struct nic_bond {
  std::string name, path;
  int mode = 0;   // 1 active-backup, 2 round-robin, 3 xor, 4 broadcast
  int status = 2; // 1 up, 2 down
  // Name of the active slave in active-backup mode, "none" when the file has no such line, and
  // empty in the other modes.
  std::string active;
  int if_index = -1;
  int link_failures = 0, slave_count = 0, slaves_up = 0;
  int32_t speed = 0;
  std::vector<nic_bond_slave> slaves;
};

// One line of the VLAN file. sequence is the line's 1-based position among the VLANs and equals
// the index its table entry gets, so a map entry's VLAN list can refer to it.
struct VlanLine {
  std::string name, id, device;
  int if_index = -1;
  int sequence = 0;
};

int g_bondBudget = 25;
// Set by the first parse failure and cleared by the next complete read, so a file that stays
// malformed is reported once and not at every refresh.
bool g_vlanQuiet = false;
bool g_fullListReported = false;

std::string cut(const std::string &s, size_t characters) { return s.substr(0, characters); }

// The format must take a string, a string and an int, in that order. One call writes two lines to
// stderr but uses one unit of the budget.
void bondMessage(const char *format, const std::string &arg, int line) {
  if (g_bondBudget <= 0) return;
  --g_bondBudget;
  std::fprintf(stderr, format, arg.c_str(), "zrvnic", line);
  std::fprintf(stderr, "       ensure you are using a supported bonding driver, %s,%d\n", "zrvnic", line);
}

// The text two characters after the line's last ":"; false when fewer than two follow it.
bool afterLastColon(const std::string &line, std::string &value) {
  // Skips the colon and the one character after it: "MII Status: up" gives "up", while "MII
  // Status:" has nothing after the colon and fails.
  size_t colon = line.rfind(':');
  if (colon == std::string::npos || line.size() - colon - 1 < 2) return false;
  value = line.substr(colon + 2);
  return true;
}

bool contains(const std::string &s, const char *t) { return s.find(t) != std::string::npos; }

// The paths are returned without the host prefix, which readBond adds when it opens the file.
// Sorting makes the bond order independent of readdir, and that order decides which bond wins when
// an interface is named in two.
std::vector<std::string> bondDirectories() {
  std::vector<std::string> paths;
  DIR *d = opendir(zrv::hostPath("/proc/net").c_str());
  if (d == nullptr) return paths;
  while (dirent *e = readdir(d))
    if (std::strncmp(e->d_name, "bond", 4) == 0) paths.push_back(std::string("/proc/net/") + e->d_name);
  closedir(d);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Reads the file by position: the mode line, in active-backup mode an optional active slave line,
// the bond's status line, then a block of lines for each slave. Returns false on an unknown mode
// or a value line that cannot be parsed; b may then be partly filled.
bool readBond(nic_bond &b) {
  std::ifstream f(zrv::hostPath(b.path + "/info"));
  if (!f) {
    if (g_bondBudget > 0) {
      --g_bondBudget;
      std::fprintf(stderr, "ERROR: zrvnic could not open %s, %s,%d\n", (b.path + "/info").c_str(), "zrvnic", __LINE__);
    }
    return false;
  }
  nic_count_file_read();
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(f, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(cut(l, kBondLine));
  }
  size_t at = 0;
  const std::string first = lines.empty() ? std::string() : lines[0];
  at = 1;
  if (contains(first, "round-robin")) b.mode = 2;
  else if (contains(first, "xor")) b.mode = 3;
  else if (contains(first, "active-backup")) b.mode = 1;
  else if (contains(first, "broadcast")) b.mode = 4;
  else {
    bondMessage("ERROR: zrvnic could not parse bonding mode token from \"%s\", %s,%d\n", first, __LINE__);
    return false;
  }
  std::string current;
  if (b.mode == 1) {
    current = at < lines.size() ? lines[at++] : std::string();
    std::string v;
    if (contains(current, "Currently Active Slave:")) {
      if (!afterLastColon(current, v)) {
        bondMessage("ERROR: zrvnic could not parse token from \"%s\", %s,%d\n", current, __LINE__);
        return false;
      }
      b.active = cut(v, 31);
    } else {
      // The line just read was not the active slave line, so it is kept in current and serves as
      // the status line below.
      b.active = "none";
    }
  }
  // With "none", current already holds the status line; reading another here would swallow the
  // first line after it.
  if (b.active != "none") current = at < lines.size() ? lines[at++] : std::string();
  b.status = contains(current, "up") ? 1 : 2;
  b.if_index = nic_if_index(b.name.c_str());
  while (at < lines.size()) {
    const std::string &line = lines[at++];
    if (contains(line, "MII Polling Interval") || contains(line, "Up Delay") || contains(line, "Down Delay") ||
        contains(line, "Multicast Mode"))
      continue;
    // A line that is not one of the skipped settings counts as the separator before a slave,
    // whatever it holds. Each slave thus takes four lines: separator, name, status and link
    // failure count.
    if (at >= lines.size()) break; // nothing follows the last separator
    std::string values[3];
    for (auto &v : values) {
      // Past the end of the file the line reads as empty and fails the colon test, so a block that
      // is cut short rejects the whole bond.
      const std::string &next = at < lines.size() ? lines[at++] : std::string();
      if (!afterLastColon(next, v)) {
        bondMessage("ERROR: zrvnic could not parse token from \"%s\", %s,%d\n", next, __LINE__);
        return false;
      }
    }
    nic_bond_slave s;
    s.name = cut(values[0], 31);
    s.status = contains(values[1], "up") ? 1 : 2;
    if (s.status == 1) ++b.slaves_up;
    s.link_failures = std::atoi(values[2].c_str());
    b.link_failures += s.link_failures;
    ++b.slave_count;
    s.if_index = nic_if_index(s.name.c_str());
    b.slaves.push_back(std::move(s));
  }
  return true;
}

// nic_read_bonds: every bond, or none at all when one cannot be read.
std::vector<nic_bond> nic_read_bonds() {
  std::vector<nic_bond> bonds;
  for (const std::string &path : bondDirectories()) {
    nic_bond b;
    b.path = cut(path, 127);
    b.name = cut(path.substr(path.rfind('/') + 1), 31);
    // One unreadable bond discards those already read, and the caller then leaves the adapters and
    // map entries without any team changes for this refresh.
    if (!readBond(b)) return {};
    bonds.push_back(std::move(b));
  }
  return bonds;
}

// Stores the index in the first group, low byte first, and zeroes the rest: 258 becomes 2, 1, 0,
// 0. The zeroed groups are what nic_apply_vlans later takes as free.
void setSingleIfNumber(unsigned char *numbers, size_t size, int index) {
  std::memset(numbers, 0, size);
  for (int i = 0; i < 4; ++i) numbers[i] = static_cast<unsigned char>(static_cast<uint32_t>(index) >> (8 * i));
}

// The result points into b.slaves and is valid only while that vector is unchanged. position is
// written only when the name is found.
const nic_bond_slave *slaveNamed(const nic_bond &b, const char *name, int *position) {
  for (size_t i = 0; i < b.slaves.size(); ++i)
    if (b.slaves[i].name == name) {
      if (position) *position = static_cast<int>(i);
      return &b.slaves[i];
    }
  return nullptr;
}

// Marks the adapters that belong to a bond, then folds the map entries of each bond's slaves into
// one: the first slave's entry is rewritten as the team and the entries of the others are removed.
void nic_apply_bonds(nic_table_t *t, std::vector<nic_bond> &bonds) {
  for (int i = 0; i < t->adapter_count; ++i) {
    nic_adapter &a = t->adapters[i];
    for (const nic_bond &b : bonds) {
      if (slaveNamed(b, a.name, nullptr) == nullptr) continue;
      setSingleIfNumber(a.if_numbers, sizeof a.if_numbers, b.if_index);
      if (b.mode == 1) {
        a.role = b.active == a.name ? 2 : 3;
        if (a.role == 3 && a.status == 2) a.state = 3;
      } else {
        a.role = 4;
      }
      break;
    }
  }
  int i = 0;
  // i moves on only when the entry stays. After a removal the next entry has shifted into position
  // i and must be examined there.
  while (i < t->map_count) {
    nic_map_entry &e = t->map[i];
    nic_bond *bond = nullptr;
    const nic_bond_slave *slave = nullptr;
    int position = -1;
    for (nic_bond &b : bonds)
      if ((slave = slaveNamed(b, e.name, &position)) != nullptr) {
        bond = &b;
        break;
      }
    if (bond == nullptr) {
      ++i;
      continue;
    }
    if (slave->status == 1) {
      // An active-backup team has the speed of its active slave, other teams the highest speed
      // among slaves that are up: two slaves at 1,000,000,000 give 1,000,000,000, not the sum.
      // This must run before the entry is renamed below, because it compares e.name with the
      // slave's name.
      if (bond->mode == 1 ? bond->active == e.name : e.speed > bond->speed) bond->speed = e.speed;
    }
    if (position == 0) {
      setSingleIfNumber(e.if_numbers, sizeof e.if_numbers, bond->if_index);
      std::snprintf(e.name, sizeof e.name, "%s", bond->name.c_str());
      std::snprintf(e.description, sizeof e.description, "%s", bond->name.c_str());
      e.group_type = bond->mode == 1 ? 4 : 9;
      e.switchover_mode = 4;
      e.adapter_count = bond->slave_count;
      std::memset(e.adapters, 0, sizeof e.adapters);
      int listed = 0, ok = 0;
      for (const nic_bond_slave &s : bond->slaves)
        for (int k = 0; k < t->adapter_count; ++k)
          if (s.name == t->adapters[k].name) {
            // The list stops at NIC_MAP_MEMBERS, but ok_count below still includes members beyond
            // it.
            if (listed < NIC_MAP_MEMBERS) e.adapters[listed++] = static_cast<unsigned char>(t->adapters[k].index);
            if (t->adapters[k].condition == 2) ++ok;
            break;
          }
      e.ok_count = ok;
      // Health comes from the slave states in the bond file, not from ok_count. With two slaves,
      // both up gives condition 2 and status 2, one up gives 3 and 4, none up gives 4 and 5.
      const bool all = bond->slaves_up == bond->slave_count, some = bond->slaves_up > 0;
      e.condition = all ? 2 : some ? 3 : 4;
      e.status = all ? 2 : some ? 4 : 5;
      e.switchovers = -1;
      ++i;
    } else {
      std::memmove(&t->map[i], &t->map[i + 1], sizeof(nic_map_entry) * static_cast<size_t>(t->map_count - i - 1));
      --t->map_count;
    }
  }
  // Removals leave gaps in the numbering, so the entries are numbered again from 1;
  // nic_apply_vlans copies these numbers into map_index.
  for (int k = 0; k < t->map_count; ++k) t->map[k].index = k + 1;
  // The speed is stored only now because slaves that come after the team's entry in the map can
  // still change it. The match uses description, which has room for the whole bond name, while
  // name holds 19 characters.
  for (const nic_bond &b : bonds)
    for (int k = 0; k < t->map_count; ++k)
      if (b.name == t->map[k].description) t->map[k].speed = b.speed;
  // Starts from 2, which gives way to every other condition in nic_fold_condition, so the result
  // is the worst condition left in the map.
  t->map_condition = 2;
  for (int k = 0; k < t->map_count; ++k) t->map_condition = nic_fold_condition(t->map_condition, t->map[k].condition);
}

// The first word of a text.
std::string firstWord(const std::string &s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_first_of(" \t", b);
  return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// nic_read_vlans: the lines of the VLAN file; false when it cannot be read or parsed.
bool nic_read_vlans(std::vector<VlanLine> &out) {
  std::ifstream f(zrv::hostPath(kVlanConfig));
  if (!f) return false;
  nic_count_file_read();
  std::string l;
  int number = 0;
  while (std::getline(f, l)) {
    // The first two lines are headings. A later line such as "eth0.5 | 5 | eth0" gives the name
    // eth0.5, the id 5 and the device eth0.
    if (++number <= 2) continue;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    size_t bar = l.find('|');
    if (bar == std::string::npos) {
      if (!g_vlanQuiet) std::fprintf(stderr, "ERROR: zmanic, could not find \"|\" in \"%s\", %d,%s", l.c_str(), __LINE__, "zrvnic");
      g_vlanQuiet = true;
      return false;
    }
    size_t bar2 = l.find('|', bar + 1);
    if (bar2 == std::string::npos) {
      if (!g_vlanQuiet)
        std::fprintf(stderr, "ERROR: zmanic, could not find second \"|\" in \"%s\", %d,%s", l.c_str(), __LINE__, "zrvnic");
      g_vlanQuiet = true;
      return false;
    }
    VlanLine v;
    v.name = cut(firstWord(l.substr(0, bar)), 63);
    v.id = cut(firstWord(l.substr(bar + 1, bar2 - bar - 1)), 31);
    v.device = cut(firstWord(l.substr(bar2 + 1)), 63);
    v.if_index = nic_if_index(v.name.c_str());
    v.sequence = static_cast<int>(out.size()) + 1;
    out.push_back(std::move(v));
  }
  g_vlanQuiet = false;
  return true;
}

// Expects at least one line, since calloc may return null for a size of zero. The new table is
// complete before the old one is freed, so a failed allocation leaves the table and the map as
// they were.
void nic_apply_vlans(nic_table_t *t, const std::vector<VlanLine> &lines) {
  auto *table = static_cast<nic_vlan_entry *>(std::calloc(lines.size(), sizeof(nic_vlan_entry)));
  if (table == nullptr) {
    std::fprintf(stderr, "ERROR: zrvnic can't allocated memory, %s,%d\n", "zrvnic", __LINE__);
    return;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    nic_vlan_entry &v = table[i];
    v.index = static_cast<int32_t>(i) + 1;
    v.if_index = lines[i].if_index;
    v.vlan_id = std::atoi(lines[i].id.c_str());
    std::snprintf(v.name, sizeof v.name, "%s", lines[i].name.c_str());
    v.map_index = -1;
    for (int k = 0; k < t->map_count; ++k)
      if (lines[i].device == t->map[k].name) {
        v.map_index = t->map[k].index;
        break;
      }
  }
  std::free(t->vlans);
  t->vlans = table;
  t->vlan_count = static_cast<int32_t>(lines.size());
  for (int k = 0; k < t->map_count; ++k) {
    nic_map_entry &e = t->map[k];
    for (const VlanLine &l : lines) {
      if (l.device != e.name) continue;
      // The count runs on past the array's size while only the store is guarded; the loop at the
      // end brings it back to NIC_MAP_VLANS.
      if (e.vlan_count < NIC_MAP_VLANS) e.vlans[e.vlan_count] = static_cast<unsigned char>(l.sequence);
      ++e.vlan_count;
      int group = -1;
      // Takes the first all-zero group of four bytes. For a team with interface index 7 in group
      // 0, a first VLAN with index 12 goes into bytes 4 to 7 as 12, 0, 0, 0. When all 16 groups
      // are taken, the VLAN remains in e.vlans but its interface index is not added.
      for (int g = 0; g < 16; ++g)
        if (std::memcmp(e.if_numbers + 4 * g, "\0\0\0\0", 4) == 0) {
          group = g;
          break;
        }
      if (group < 0) {
        if (!g_fullListReported)
          std::fprintf(stderr, "ERROR: zrvnic can't find free table entry in %s, %s,%d\n", e.name, "zrvnic", __LINE__);
        g_fullListReported = true;
        continue;
      }
      for (int b = 0; b < 4; ++b)
        e.if_numbers[4 * group + b] = static_cast<unsigned char>(static_cast<uint32_t>(l.if_index) >> (8 * b));
      // Keeps a zero group after the last number. After group 15 this writes bytes 64 to 67, still
      // inside the array.
      std::memset(e.if_numbers + 4 * (group + 1), 0, 4);
    }
  }
  if (t->map_count > 0)
    for (int k = 0; k < t->map_count; ++k)
      if (t->map[k].vlan_count > NIC_MAP_VLANS) t->map[k].vlan_count = NIC_MAP_VLANS;
}

} // namespace

// Bonds must come first: they rename and renumber the map entries that VLANs are matched to, and
// they reset if_numbers, which would wipe interface indexes added for VLANs. A VLAN file that
// fails partway is ignored as a whole.
void nic_apply_teams_and_vlans(nic_table_t *table) {
  std::vector<nic_bond> bonds = nic_read_bonds();
  if (!bonds.empty()) nic_apply_bonds(table, bonds);
  std::vector<VlanLine> vlans;
  if (nic_read_vlans(vlans) && !vlans.empty()) nic_apply_vlans(table, vlans);
}

int nic_bond_message_budget() { return g_bondBudget; }
