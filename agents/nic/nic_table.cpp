// The NIC table: inventory of the network adapters from the drivers' info files.
#include "nic_table.h"
#include "byte_order.h"

#include "hwio.h"
#include "host_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Keeps one shared table of adapters, map entries and VLANs, filled from text files once the poll
// period has passed. Callers hold nic_lock while they call nic_refresh_table and read the result,
// or take their own copy with nic_snapshot. When the number of info files changes, or a rebuild
// was requested, rebuild notes which line of each file holds which key. Later refreshes reuse
// those line numbers, so nic_fill_adapter first checks that the line count and the driver are
// unchanged. Slots, ports, models and conditions are derived afterwards, and
// nic_apply_teams_and_vlans completes the table.
static_assert(sizeof(ifreq) == 40, "the interface-map request crosses the device seam as 40 bytes");

namespace {

// The order matters when an adapter has no published name: nic_fill_adapter searches these
// directories in turn and the first file with its number decides.
const char *const kInfoDirectories[] = {"/proc/net/PRO_LAN_Adapters", "/proc/net/nicinfo",
                                        "/proc/vmware/vmkdev/net/PRO_LAN_Adapters",
                                        "/proc/vmware/vmkdev/net/nicinfo"};
constexpr const char *kSlotTable = "/proc/zrvpci";
// The interface map comes from SIOCGIFMAP on a raw socket, or from this node where the simulated
// server answers the same request.
constexpr const char *kMapNode = "/dev/.zrvnet";
constexpr int kLineBytes = 256;
// Must equal the number of rows in kKeys. A larger value would leave rows with a null key, which
// lineHasKey passes to strlen.
constexpr int kKeyRows = 33;
constexpr time_t kHour = 3600;

enum Parser { P_HEX16, P_INTEGER, P_TEXT, P_MAC, P_DUPLEX, P_LINK, P_SPEED, P_PART };

// One key may fill several fields, as Link does, and several keys may fill one field. Rows are
// applied in order, so the last one present in the file wins.
struct KeySpec {
  const char *key;
  size_t offset;
  size_t size;
  Parser parser;
};

#define NIC_FIELD(f) offsetof(nic_adapter, f), sizeof(nic_adapter::f)
// The keys of the drivers' info files and the adapter field each fills; the misspelt and
// differently cased keys are those that drivers publish.
constexpr KeySpec kKeys[kKeyRows] = {
    {"PCI_Vendor", NIC_FIELD(pci_vendor), P_HEX16},
    {"PCI_Device_ID", NIC_FIELD(pci_device), P_HEX16},
    {"PCI_Subsystem_Vendor", NIC_FIELD(pci_subsystem_vendor), P_HEX16},
    {"PCI_Subsystem_ID", NIC_FIELD(pci_subsystem), P_HEX16},
    {"System_Device_Name", NIC_FIELD(name), P_TEXT},
    {"PCI_Slot", NIC_FIELD(pci_device_number), P_INTEGER},
    {"Permanent_HWaddr", NIC_FIELD(permanent_mac), P_MAC},
    {"Current_HWaddr", NIC_FIELD(current_mac), P_MAC},
    {"IRQ", NIC_FIELD(irq), P_INTEGER},
    {"PCI_Bus", NIC_FIELD(pci_bus), P_INTEGER},
    {"Duplex", NIC_FIELD(duplex), P_DUPLEX},
    {"Link", NIC_FIELD(condition), P_LINK},
    {"Link", NIC_FIELD(status), P_LINK},
    {"Tx_Packets", NIC_FIELD(good_transmits), P_INTEGER},
    {"Rx_Packets", NIC_FIELD(good_receives), P_INTEGER},
    {"Tx_Errors", NIC_FIELD(bad_transmits), P_INTEGER},
    {"Rx_Errors", NIC_FIELD(bad_receives), P_INTEGER},
    {"Rx_Align_Errors", NIC_FIELD(alignment_errors), P_INTEGER},
    {"Rx_Allign_Errors", NIC_FIELD(alignment_errors), P_INTEGER},
    {"Rx_CRC_ERRORS", NIC_FIELD(fcs_errors), P_INTEGER},
    {"Rx_CRC_Errors", NIC_FIELD(fcs_errors), P_INTEGER},
    {"Tx_Single_Coll_Ok", NIC_FIELD(single_collisions), P_INTEGER},
    {"Tx_Multi_Coll_Ok", NIC_FIELD(multiple_collisions), P_INTEGER},
    {"Tx_Deferred_Ok", NIC_FIELD(deferred), P_INTEGER},
    {"Tx_Abort_Late_Coll", NIC_FIELD(late_collisions), P_INTEGER},
    {"Tx_Abort_Excess_Coll", NIC_FIELD(excessive_collisions), P_INTEGER},
    {"Tx_MAC_Errors", NIC_FIELD(mac_transmit_errors), P_INTEGER},
    {"Tx_Carrier_Errors", NIC_FIELD(carrier_errors), P_INTEGER},
    {"Rx_Long_Length_Errors", NIC_FIELD(frames_too_long), P_INTEGER},
    {"Rx_MAC_Errors", NIC_FIELD(mac_receive_errors), P_INTEGER},
    {"Speed", NIC_FIELD(speed), P_SPEED},
    {"Part_Number", NIC_FIELD(part_number), P_PART},
    {"Description", NIC_FIELD(model), P_TEXT},
};
#undef NIC_FIELD

// A row applies when all four identifiers match. An empty model or part keeps the text already in
// the adapter.
struct ModelRow {
  uint16_t vendor, device, subsystem_vendor, subsystem;
  const char *model;
  const char *part;
};
constexpr ModelRow kModels[] = {
#include "nic_models.inc"
};
static_assert(sizeof kModels / sizeof kModels[0] == 46, "the model table has 46 rows");

// line is an index into the file's lines as rebuild saw them, so it holds while the file keeps the
// same layout.
struct nic_info_key {
  int found = 2; // 1 found, 2 not found
  int line = 0;
};

struct nic_interface_node {
  int sequence = 0;
  int number = 0;
  std::string path;
  int lines = 0;
  std::string driver_name, driver_version;
  int status = 0; // 0 usable; -2 .. -7 as the refresh found the file
  nic_info_key keys[kKeyRows];
};

// Everything below is guarded by the table lock.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
bool g_initialised = false;
nic_table_t g_table{};
std::vector<nic_interface_node> g_nodes;
// Each nic_read_info_file call replaces the contents, so the lines belong to the node read last.
std::vector<std::string> g_lines; // the shared line buffer of the info-file reader
// No file count equals -1, so this value forces a rebuild at the next refresh.
int g_previousCount = -1;
bool g_rebuild = true;
time_t g_nextRefresh = 0;
int g_minPoll = 0;
bool g_setsAllowed = true;
int g_indexMessages = 0;
// Times before which the same slot-table message is held back; opening errors and short lines are
// timed separately.
time_t g_slotOpenQuietUntil = 0, g_slotLineQuietUntil = 0;
int g_mapHandle = -1; // hwio handle of the map node, or
int g_rawSocket = -1; // the raw socket of the interface-map request
struct SlotRow {
  int bus, device, slot;
};
std::vector<SlotRow> g_slotRows; // /proc/zrvpci as read by this refresh
bool g_slotTableRead = false, g_slotTableMissing = false;

// Atomic because readLines also runs for nic_dev_index, which does not take the table lock.
std::atomic<long> g_filesRead{0};
bool (*g_mapOverride)(const char *, ifmap *) = nullptr;
time_t (*g_clock)() = nullptr;

time_t now() { return g_clock != nullptr ? g_clock() : std::time(nullptr); }

// Cuts the text to size - 1 bytes and always terminates it; a size of 0 writes nothing.
void copyText(char *dst, size_t size, const char *src) {
  if (size == 0) return;
  size_t n = std::min(std::strlen(src), size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Reads a file as lines of at most 255 bytes each (a longer line continues in the next), as the
// drivers' line-oriented files are read. False when it cannot be opened.
bool readLines(const std::string &hostFile, std::vector<std::string> &lines) {
  lines.clear();
  // The e flag closes the file on exec, so a program started meanwhile does not inherit it.
  FILE *f = std::fopen(zrv::hostPath(hostFile).c_str(), "re");
  if (f == nullptr) return false;
  nic_count_file_read();
  char buffer[kLineBytes];
  while (std::fgets(buffer, sizeof buffer, f) != nullptr) lines.emplace_back(buffer);
  std::fclose(f);
  return true;
}

std::string stripLineEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// "key<blank>..." at the start of a line.
bool lineHasKey(const std::string &line, const char *key) {
  size_t n = std::strlen(key);
  // The length test comes first so that line[n] exists. The blank after the key keeps "Link" from
  // matching a longer key that begins with the same letters.
  return line.size() > n && line.compare(0, n, key) == 0 && (line[n] == ' ' || line[n] == '\t');
}

// The value of a key line: after the first word and the blanks that follow it, line end kept.
std::string valueOf(const std::string &line) {
  size_t i = line.find_first_of(" \t");
  if (i == std::string::npos) return {};
  i = line.find_first_not_of(" \t", i);
  return i == std::string::npos ? std::string() : line.substr(i);
}

// nic_find_value: the value of the first line that begins with the key and a blank.
bool nic_find_value(const std::vector<std::string> &lines, const char *key, std::string &value) {
  for (const auto &l : lines)
    if (lineHasKey(l, key)) {
      value = valueOf(l);
      return true;
    }
  return false;
}

// strtoll stops at the unit, so "100 Mbps" gives 100000000. A value of 10000 would be 10000000000
// and is capped at 2147483647; "N/A" in any case gives 0.
int32_t parseSpeed(const std::string &v) {
  if (v.size() >= 3 && std::tolower(static_cast<unsigned char>(v[0])) == 'n' && v[1] == '/' &&
      std::tolower(static_cast<unsigned char>(v[2])) == 'a')
    return 0;
  // Megabits to bits per second in 64 bits: 2,148 Mbit/s and more do not fit the 32-bit field.
  long long bits = std::strtoll(v.c_str(), nullptr, 10) * 1000000LL;
  if (bits > 2147483647LL) bits = 2147483647LL;
  if (bits < 0) bits = 0;
  return static_cast<int32_t>(bits);
}

// Compares the first four characters without regard to case. "Down" and anything longer that
// starts with it give 4, but "up" has to be the whole value; all else gives 1.
int32_t parseLink(const std::string &v) {
  std::string w;
  for (size_t i = 0; i < v.size() && i < 4; ++i) w += static_cast<char>(std::tolower(static_cast<unsigned char>(v[i])));
  if (w == "up") return 2;
  if (w == "down") return 4;
  return 1;
}

// The field is reached by its byte offset, so each row of kKeys must pair a parser with a field of
// the width it writes: two bytes for P_HEX16, six for P_MAC and four for the numeric parsers. The
// text parsers alone use the size.
void parseInto(nic_adapter &a, const KeySpec &k, const std::string &value) {
  unsigned char *field = reinterpret_cast<unsigned char *>(&a) + k.offset;
  auto put = [&](int32_t v) { std::memcpy(field, &v, 4); };
  switch (k.parser) {
  case P_HEX16: {
    uint16_t v = static_cast<uint16_t>(std::strtoul(value.c_str(), nullptr, 16));
    std::memcpy(field, &v, 2);
    break;
  }
  // Parsed in 64 bits and then cut to the low 32, so a counter of 4294967297 is stored as 1.
  case P_INTEGER: put(static_cast<int32_t>(std::strtoll(value.c_str(), nullptr, 10))); break;
  case P_TEXT:
  case P_PART: copyText(reinterpret_cast<char *>(field), k.size, value.c_str()); break;
  case P_MAC:
    for (int i = 0; i < 6; ++i) {
      // Each byte takes two digits and a separator, so byte 3 of "00:0C:29:AB:CD:EF" starts at 9
      // and reads "AB". Bytes beyond the end of a short value become 0.
      size_t at = 3 * static_cast<size_t>(i);
      unsigned v = 0;
      if (at + 2 <= value.size()) v = static_cast<unsigned>(std::strtoul(value.substr(at, 2).c_str(), nullptr, 16));
      field[i] = static_cast<unsigned char>(v);
    }
    break;
  case P_DUPLEX: {
    int c = value.empty() ? 0 : std::tolower(static_cast<unsigned char>(value[0]));
    // The first letter decides: full gives 3, half gives 2, and anything else or an empty value
    // gives 1.
    put(c == 'f' ? 3 : c == 'h' ? 2 : 1);
    break;
  }
  case P_LINK: put(parseLink(value)); break;
  case P_SPEED: put(parseSpeed(value)); break;
  }
}

bool fileExists(const std::string &hostFile) {
  struct stat st;
  return ::stat(zrv::hostPath(hostFile).c_str(), &st) == 0;
}

// The info files of the four directories, in the order `ls` lists them.
std::vector<std::string> listInfoFiles() {
  std::vector<std::string> all;
  for (const char *dir : kInfoDirectories) {
    DIR *d = opendir(zrv::hostPath(dir).c_str());
    if (d == nullptr) continue;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      bool info = n.size() > 5 && n.compare(n.size() - 5, 5, ".info") == 0;
      if (info && (n.rfind("eth", 0) == 0 || n.rfind("vmnic", 0) == 0)) names.push_back(std::string(dir) + "/" + n);
    }
    closedir(d);
    all.insert(all.end(), names.begin(), names.end());
  }
  // Sorts whole paths as text, so eth10.info comes before eth2.info; rebuild puts them in numeric
  // order.
  std::sort(all.begin(), all.end());
  return all;
}

// Reads the digits between the interface prefix and the last dot, so
// "/proc/net/nicinfo/eth12.info" gives 12. A path without the prefix or the dot gives 0.
int interfaceNumber(const std::string &path) {
  const bool vmnic = path.find("/vmnic") != std::string::npos;
  size_t at = path.rfind(vmnic ? "/vmnic" : "/eth");
  if (at == std::string::npos) return 0;
  at += vmnic ? 6 : 4;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < at) return 0;
  return std::atoi(path.substr(at, dot - at).c_str());
}

// nic_read_info_file: the node's file into the shared line buffer; the line count, or -1 when
// memory runs out. A file that cannot be opened marks the node -5.
int nic_read_info_file(nic_interface_node &node) {
  try {
    if (!readLines(node.path, g_lines)) {
      node.status = -5;
      g_lines.clear();
      return 0;
    }
    return static_cast<int>(g_lines.size());
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "ERROR: zrvnic out of memory, %s,%d\n", "zrvnic", __LINE__);
    return -1;
  }
}

// The VLAN array is released with free as well, so whatever fills it must allocate with malloc or
// calloc. Zeroing the counts makes readers see empty tables and not null rows.
void freeArrays() {
  std::free(g_table.map);
  std::free(g_table.adapters);
  std::free(g_table.vlans);
  g_table.map = nullptr;
  g_table.adapters = nullptr;
  g_table.vlans = nullptr;
  g_table.map_count = g_table.adapter_count = g_table.vlan_count = 0;
}

// Rebuild: scan, capture, allocate. False when the rebuild was abandoned.
bool rebuild(const std::vector<std::string> &files) {
  g_nodes.clear();
  freeArrays();
  int sequence = 0;
  for (const auto &f : files) {
    nic_interface_node n;
    n.sequence = sequence++;
    n.path = f;
    n.number = interfaceNumber(f);
    // Files arrive sorted as text: eth0, eth10, eth2. Inserting by number gives 0, 2, 10, and
    // upper_bound places a node behind others with the same number, so eth0 stays ahead of vmnic0
    // within a directory.
    auto at = std::upper_bound(g_nodes.begin(), g_nodes.end(), n.number,
                               [](int number, const nic_interface_node &x) { return number < x.number; });
    g_nodes.insert(at, std::move(n));
  }
  for (size_t i = 0; i < g_nodes.size(); ++i) {
    nic_interface_node &n = g_nodes[i];
    int count = nic_read_info_file(n);
    if (count < 0) {
      g_previousCount = -1;
      return false;
    }
    if (n.status == -5) continue;
    if (count == 0) {
      // A file that opens but has no lines ends the capture. This node and the ones after it get
      // -4, which makes refresh skip them and ask for another rebuild; earlier nodes keep what was
      // captured.
      for (size_t j = i; j < g_nodes.size(); ++j) g_nodes[j].status = -4;
      break;
    }
    n.lines = count;
    if (!nic_find_value(g_lines, "Driver_Version", n.driver_version)) n.status = -3;
    // Tested after the version, so a file that lacks both keys ends with -2. Such nodes stay out
    // of the table without causing a rebuild.
    if (!nic_find_value(g_lines, "Driver_Name", n.driver_name)) n.status = -2;
    for (int k = 0; k < kKeyRows; ++k) {
      for (size_t l = 0; l < g_lines.size(); ++l)
        if (lineHasKey(g_lines[l], kKeys[k].key)) {
          // The first matching line is recorded, the same choice that nic_find_value makes.
          n.keys[k].found = 1;
          n.keys[k].line = static_cast<int>(l);
          break;
        }
    }
  }
  // One element more than there are nodes, because map[0] is the loopback entry: two adapters need
  // three map entries. It also keeps the size above zero without any info files, so null here
  // means that memory ran out.
  g_table.adapters = static_cast<nic_adapter *>(std::calloc(g_nodes.size() + 1, sizeof(nic_adapter)));
  g_table.map = static_cast<nic_map_entry *>(std::calloc(g_nodes.size() + 1, sizeof(nic_map_entry)));
  if (g_table.adapters == nullptr || g_table.map == nullptr) {
    g_nodes.clear();
    freeArrays();
    g_previousCount = -1;
    return false;
  }
  return true;
}

// The interface-map request: the simulated server's node when there is one, else the raw socket.
int openMapSource() {
  // The source that opens is kept for later refreshes, so after one success this returns at once.
  // A map node that exists but does not open falls back to the raw socket.
  if (g_mapHandle >= 0 || g_rawSocket >= 0) return 0;
  struct stat st;
  if (::stat(zrv::hostPath(kMapNode).c_str(), &st) == 0) {
    g_mapHandle = hwio_open(kMapNode, O_RDWR);
    if (g_mapHandle >= 0) return 0;
  }
  g_rawSocket = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  return g_rawSocket >= 0 ? 0 : -1;
}

// Unless an override is set, openMapSource must have succeeded first, because one of the two
// handles is used without a test.
bool interfaceMap(const char *name, ifmap &map) {
  if (g_mapOverride != nullptr) return g_mapOverride(name, &map);
  ifreq request{};
  copyText(request.ifr_name, sizeof request.ifr_name, name);
  int rc = g_mapHandle >= 0 ? hwio_ioctl(g_mapHandle, SIOCGIFMAP, &request) : ioctl(g_rawSocket, SIOCGIFMAP, &request);
  if (rc != 0) return false;
  map = request.ifr_map;
  return true;
}

// Reads /proc/zrvpci once per refresh: after two lines, rows of bus, device and three other fields
// in hexadecimal and the slot in decimal, up to a line that begins with ")".
void readSlotTable() {
  // Set before the file is opened, so a missing slot table is not tried again for each adapter of
  // the same refresh.
  g_slotTableRead = true;
  g_slotRows.clear();
  std::vector<std::string> lines;
  g_slotTableMissing = !readLines(kSlotTable, lines);
  const time_t t = now();
  if (g_slotTableMissing) {
    if (t >= g_slotOpenQuietUntil) {
      g_slotOpenQuietUntil = t + kHour;
      std::fprintf(stderr, "ERROR: zrvnic can't open %s, errno=%d, %s,%d\n", kSlotTable, errno, "zrvnic", __LINE__);
    }
    return;
  }
  // The first two lines are skipped without being looked at, so rows start at index 2.
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    if (!line.empty() && line[0] == ')') break;
    unsigned b, d, x1, x2, x3;
    int slot;
    char tail;
    // The extra %c detects a seventh field: a good row returns exactly 6, since the blank before
    // %c swallows the line end, and trailing text returns 7 and is refused. "2 1f 0 0 0 3" gives
    // bus 2, device 31, slot 3.
    int fields = std::sscanf(line.c_str(), "%x %x %x %x %x %d %c", &b, &d, &x1, &x2, &x3, &slot, &tail);
    if (fields != 6) {
      if (t >= g_slotLineQuietUntil) {
        g_slotLineQuietUntil = t + kHour;
        std::fprintf(stderr, "ERROR: zrvnic short line in %s, (%d,%d) line=\"%s\", %s,%d\n", kSlotTable,
                     fields < 0 ? 0 : std::min(fields, 6), 6, stripLineEnd(line).c_str(), "zrvnic", __LINE__);
      }
      continue;
    }
    g_slotRows.push_back({static_cast<int>(b), static_cast<int>(d), slot});
  }
}

// nic_pci_slot: the slot of a PCI bus and device, -1 when the slot table does not have it.
int nic_pci_slot(int bus, int device) {
  // The slot table is read when the first adapter with a known bus and device asks for it, and at
  // most once in a refresh.
  if (!g_slotTableRead) readSlotTable();
  for (const SlotRow &r : g_slotRows)
    if (r.bus == bus && r.device == device) return r.slot;
  return -1;
}

// nic_fill_adapter: one adapter from its node; 0, or the failure.
int nic_fill_adapter(nic_interface_node &node, nic_adapter &a) {
  // This failure, like that of interfaceMap further down, is returned without marking the node, so
  // the adapter is left out of this refresh and tried again in the next.
  if (g_mapOverride == nullptr && openMapSource() != 0) return -4;
  int count = nic_read_info_file(node);
  if (node.status == -5) return -5;
  if (count < 0) return -1;
  // A different line count means the recorded key lines may point at other keys, so nothing is
  // parsed from the file and the node is marked for a rebuild.
  if (count != node.lines) {
    node.status = -4;
    return -4;
  }
  std::string v;
  // The name must still be the one captured by rebuild. Both texts keep their line end, so they
  // compare directly.
  if (!nic_find_value(g_lines, "Driver_Name", v) || v != node.driver_name) {
    node.status = -6;
    return -6;
  }
  if (!nic_find_value(g_lines, "Driver_Version", v) || v != node.driver_version) {
    node.status = -7;
    return -7;
  }
  // Clears what the previous refresh left, since the array is reused. The values set next mean
  // unknown and stay when the file lacks the key.
  std::memset(&a, 0, sizeof a);
  a.slot = a.port = a.pci_device_number = a.pci_bus = -1;
  a.speed = 0;
  copyText(a.part_number, sizeof a.part_number, "UNKNOWN");
  copyText(a.model, sizeof a.model, "EMPTY");
  for (int k = 0; k < kKeyRows; ++k) {
    if (node.keys[k].found != 1) continue;
    parseInto(a, kKeys[k], stripLineEnd(valueOf(g_lines[static_cast<size_t>(node.keys[k].line)])));
  }
  a.role = 2;
  // Without a name in the file, one is made from the node's number and the first matching info
  // file; in each directory eth is tried before vmnic.
  if (a.name[0] == '\0') {
    for (const char *dir : kInfoDirectories) {
      char file[128];
      std::snprintf(file, sizeof file, "%s/eth%d.info", dir, node.number);
      if (fileExists(file)) {
        std::snprintf(a.name, sizeof a.name, "eth%d", node.number);
        break;
      }
      std::snprintf(file, sizeof file, "%s/vmnic%d.info", dir, node.number);
      if (fileExists(file)) {
        std::snprintf(a.name, sizeof a.name, "vmnic%d", node.number);
        break;
      }
    }
  }
  int index = nic_if_index(a.name);
  if (index < 0) {
    std::fprintf(stderr, "ERROR: zrvnic could not get index for interface %s, %s,%d\n", a.name, "zrvnic", __LINE__);
    index = 0;
  }
  // Stored with the low byte first, so index 2 becomes 2 0 0 0. An index that could not be found
  // is stored as 0, which makes the group all zero, and the MIB then returns four zero bytes.
  zrv_put_le32(a.if_numbers, static_cast<uint32_t>(index));
  ifmap map{};
  if (!interfaceMap(a.name, map)) return -4;
  a.io_address = map.base_addr;
  a.dma = map.dma == 0 ? -1 : map.dma;
  a.memory_address = static_cast<int32_t>(map.mem_start);
  a.state = a.status == 2 ? 2 : a.status == 4 ? 4 : 1;
  a.stats_valid = 1;
  // Replaces whatever Tx_Errors supplied, so the total always equals the sum of the four counters;
  // the received errors are treated the same way.
  a.bad_transmits = a.late_collisions + a.excessive_collisions + a.mac_transmit_errors + a.carrier_errors;
  a.bad_receives = a.alignment_errors + a.fcs_errors + a.frames_too_long + a.mac_receive_errors;
  a.hw_location[0] = '\0';
  for (const ModelRow &m : kModels) {
    if (m.vendor == a.pci_vendor && m.device == a.pci_device && m.subsystem_vendor == a.pci_subsystem_vendor &&
        m.subsystem == a.pci_subsystem) {
      // The model table takes precedence over the part number and description that the driver
      // published.
      if (m.part[0] != '\0') copyText(a.part_number, sizeof a.part_number, m.part);
      if (m.model[0] != '\0') copyText(a.model, sizeof a.model, m.model);
      break;
    }
  }
  return 0;
}

void nic_map_loopback(nic_map_entry &e) {
  std::memset(&e, 0, sizeof e);
  copyText(e.name, sizeof e.name, "lo");
  e.index = 1;
  zrv_put_le32(e.if_numbers, 1);
  e.group_type = 1;
  e.switchover_mode = 1;
  e.condition = 1;
  e.status = 1;
}

// Starts as a group of one adapter, which nic_apply_teams_and_vlans may change afterwards.
// Condition 2 gives one good member and status 2; condition 4 gives none and status 5.
void nic_map_from_adapter(nic_map_entry &e, const nic_adapter &a, int index) {
  std::memset(&e, 0, sizeof e);
  copyText(e.name, sizeof e.name, a.name);
  e.index = index;
  std::memcpy(e.if_numbers, a.if_numbers, sizeof a.if_numbers);
  e.group_type = 2;
  e.adapter_count = 1;
  e.ok_count = a.condition == 2 ? 1 : 0;
  // Members are stored as single bytes, and a.index must already be set, so refresh numbers the
  // adapter before it calls this.
  e.adapters[0] = static_cast<unsigned char>(a.index);
  std::memcpy(e.mac, a.current_mac, 6);
  e.switchover_mode = 2;
  e.condition = a.condition;
  e.status = a.condition == 2 ? 2 : a.condition == 4 ? 5 : 1;
  e.speed = a.speed;
}

// The caller must hold the table lock, because the arrays may be freed and allocated again here.
void refresh() {
  const time_t t = now();
  if (t < g_nextRefresh) return;
  // Set before the work starts, so a refresh that fails also waits a full period: one that runs at
  // 1000 with a period of 20 is followed by the next at 1020.
  g_nextRefresh = t + g_table.poll_period;
  g_slotTableRead = false;
  std::vector<std::string> files = listInfoFiles();
  const int count = static_cast<int>(files.size());
  if (count != g_previousCount || g_rebuild) {
    g_rebuild = false;
    // Stored before rebuild runs, because a failed rebuild sets it back to -1 to make the next
    // refresh try again.
    g_previousCount = count;
    if (!rebuild(files)) return;
  }
  if (g_table.map == nullptr || g_table.adapters == nullptr) return;
  nic_map_loopback(g_table.map[0]);
  int mapCount = 1, adapterCount = 0;
  int portCounters[NIC_MAX_SLOTS] = {};
  g_table.map_condition = 2;
  for (nic_interface_node &node : g_nodes) {
    // Statuses -4 to -7 ask for a rebuild, which happens at the next refresh that runs; until then
    // the adapter stays out of the table.
    if (node.status < -3) {
      g_rebuild = true;
      continue;
    }
    if (node.status != 0) continue;
    nic_adapter &a = g_table.adapters[adapterCount];
    // On failure adapterCount does not move, so the next node reuses this element and the rows
    // stay without gaps.
    if (nic_fill_adapter(node, a) != 0) continue;
    a.index = adapterCount + 1;
    if (a.pci_bus >= 0 && a.pci_device_number >= 0) {
      int slot = nic_pci_slot(a.pci_bus, a.pci_device_number);
      if (slot >= 0) {
        a.slot = slot;
        // portCounters has NIC_MAX_SLOTS elements, so a larger slot number is kept in the adapter
        // but its port stays -1.
        if (slot >= NIC_MAX_SLOTS) {
          std::fprintf(stderr, "ERROR: zrvnic slot number %d >= %d, %s,%d\n", slot, NIC_MAX_SLOTS, "zrvnic", __LINE__);
        } else {
          const bool shared = portCounters[slot] > 0;
          a.port = ++portCounters[slot];
          // Ports of one card follow its PCI device numbers: an earlier adapter of the slot with a
          // larger device number gives its port to this one.
          if (shared)
            for (int i = 0; i < adapterCount; ++i) {
              nic_adapter &o = g_table.adapters[i];
              if (o.slot == slot && o.pci_device_number > a.pci_device_number) std::swap(o.port, a.port);
            }
        }
      }
    }
    // The loopback entry holds map index 1, so adapter n gets map index n + 1.
    nic_map_from_adapter(g_table.map[mapCount], a, mapCount + 1);
    ++mapCount;
    g_table.map_condition = nic_fold_condition(g_table.map_condition, a.condition);
    ++adapterCount;
  }
  g_table.adapter_count = adapterCount;
  g_table.map_count = mapCount;
  g_table.condition = 2;
  for (int i = 0; i < adapterCount; ++i) g_table.condition = nic_fold_condition(g_table.condition, g_table.adapters[i].condition);
  // Runs last because it works on the table with its rows and counts already filled in.
  nic_apply_teams_and_vlans(&g_table);
}

// When there is nothing to copy or memory runs out, both the pointer and the count show an empty
// array, so loops over a snapshot need no null test.
template <class T> T *duplicate(const T *from, int count, int &countOut) {
  countOut = 0;
  if (from == nullptr || count <= 0) return nullptr;
  T *copy = static_cast<T *>(std::malloc(sizeof(T) * static_cast<size_t>(count)));
  if (copy == nullptr) {
    std::fprintf(stderr, "ERROR: zrvnic out of memory, %s,%d\n", "zrvnic", __LINE__);
    return nullptr;
  }
  std::memcpy(copy, from, sizeof(T) * static_cast<size_t>(count));
  countOut = count;
  return copy;
}

} // namespace

// Keeps the worst condition in the order 4, 3, 1; a condition of 2 leaves the value as it is.
// Starting from 2, the conditions 2, 1, 3 fold to 2, 1, 3, and a later 1 does not lower the 3.
int nic_fold_condition(int value, int condition) {
  switch (condition) {
  case 4: return 4;
  case 3: return value == 4 ? 4 : 3;
  case 1: return value == 4 || value == 3 ? value : 1;
  default: return value;
  }
}

// Runs inside nic_lock at each call and acts the first time, so the defaults are in place before
// anyone reads the table.
void nic_init_table() {
  if (g_initialised) return;
  g_initialised = true;
  g_table = nic_table_t{};
  g_table.rev_major = 1;
  g_table.rev_minor = 7;
  g_table.condition = 2;
  g_table.poll_period = 20;
  g_table.map_condition = 2;
}

// The mutex is not recursive: a thread that holds it must not call another function here that
// takes it, such as nic_snapshot or nic_set_poll_frequency.
void nic_lock() {
  pthread_mutex_lock(&g_lock);
  nic_init_table();
}

void nic_unlock() { pthread_mutex_unlock(&g_lock); }

// Call with the lock held and use the pointer until nic_unlock; it is never null, though its
// arrays may be null with counts of 0.
nic_table_t *nic_refresh_table() {
  refresh();
  return &g_table;
}

void nic_snapshot(nic_table_t *copy) {
  nic_lock();
  refresh();
  *copy = g_table;
  // The plain assignment above copied the shared pointers. Each is replaced by an own copy before
  // the lock is released, so that nic_free_snapshot does not free the live arrays.
  copy->map = duplicate(g_table.map, g_table.map_count, copy->map_count);
  copy->adapters = duplicate(g_table.adapters, g_table.adapter_count, copy->adapter_count);
  copy->vlans = duplicate(g_table.vlans, g_table.vlan_count, copy->vlan_count);
  nic_unlock();
}

void nic_free_snapshot(nic_table_t *copy) {
  std::free(copy->map);
  std::free(copy->adapters);
  std::free(copy->vlans);
  copy->map = nullptr;
  copy->adapters = nullptr;
  copy->vlans = nullptr;
  copy->map_count = copy->adapter_count = copy->vlan_count = 0;
}

void nic_force_refresh() {
  nic_lock();
  // Makes the refresh due but does not run it; the work happens at the next nic_refresh_table or
  // nic_snapshot.
  g_nextRefresh = 0;
  nic_unlock();
}

void nic_set_min_poll(int seconds) {
  nic_lock();
  g_minPoll = seconds;
  nic_unlock();
}

void nic_disable_sets() {
  nic_lock();
  g_setsAllowed = false;
  nic_unlock();
}

int nic_check_poll_frequency(int seconds) {
  nic_lock();
  const int current = g_table.poll_period;
  nic_unlock();
  return seconds > 0 && current != 0 ? 0 : -1;
}

int nic_set_poll_frequency(int seconds) {
  nic_lock();
  const bool refused = !g_setsAllowed || seconds < g_minPoll;
  nic_unlock();
  // nic_check_poll_frequency takes the lock itself, so it is called between the two locked
  // sections. With a minimum of 10, a period of 5 is refused before this check is reached.
  if (refused || nic_check_poll_frequency(seconds) != 0) return -1;
  nic_lock();
  // Makes the table due at once, so the new period counts from the next refresh and not from the
  // end of the old one.
  g_nextRefresh = 0;
  g_table.poll_period = seconds;
  nic_unlock();
  return 0;
}

// nic_fill_adapter calls this while the table lock is held, so it must not take the lock itself.
int nic_if_index(const char *name) {
  // The kernel's interface index, which is what the SNMP library's interface scan reports on
  // Linux. A name that is not a plain interface name never becomes part of a path.
  bool plain = name != nullptr && name[0] != '\0' && std::strlen(name) < IFNAMSIZ && std::strchr(name, '/') == nullptr &&
               std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
  if (plain) {
    std::vector<std::string> lines;
    if (readLines(std::string("/sys/class/net/") + name + "/ifindex", lines) && !lines.empty()) {
      int index = std::atoi(lines[0].c_str());
      if (index > 0) return index;
    }
  }
  // The counter starts at 0 and is tested with <= 20, so 21 messages are printed before it falls
  // silent.
  if (g_indexMessages <= 20) {
    ++g_indexMessages;
    std::fprintf(stderr, "zmanic: SNMP object index not found for %s, %s,%d\n", name ? name : "", "zrvnic", __LINE__);
  }
  return -1;
}

// Returns the place of the name in /proc/net/dev, counted from 1 after the two heading lines, and
// not the kernel's index. If lo is listed first and eth0 second, eth0 gives 2. Lines without a
// colon are reported and not counted.
int nic_dev_index(const char *name) {
  std::vector<std::string> lines;
  if (!readLines("/proc/net/dev", lines)) {
    std::fprintf(stderr, "ERROR: zrvnic could not open /proc/net/dev, %s,%d\n", "zrvnic", __LINE__);
    return -1;
  }
  int position = 0;
  for (size_t i = 2; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string::npos) {
      std::fprintf(stderr, "ERROR: zrvnic could not find : in line \"%s\" , %s,%d\n", stripLineEnd(lines[i]).c_str(),
                   "zrvnic", __LINE__);
      continue;
    }
    ++position;
    std::string n = lines[i].substr(0, colon);
    n.erase(0, n.find_first_not_of(' '));
    if (n == name) return position;
  }
  return -1;
}

void nic_dump_table(const nic_table_t *t) {
  std::fprintf(stderr, "MibRevMajor %d\nMibRevMinor %d\nMibCondition %d\nPollFreq %d\nMapOverallCondition %d\n",
               t->rev_major, t->rev_minor, t->condition, t->poll_period, t->map_condition);
  for (int i = 0; i < t->map_count; ++i) {
    const nic_map_entry &e = t->map[i];
    std::fprintf(stderr, "MapIndex %d MapName %s MapIfNumber %u MapGroupType %d MapAdapterCount %d MapCondition %d "
                         "MapStatus %d MapSpeed %d MapVlanCount %d\n",
                 e.index, e.name, e.if_numbers[0] | e.if_numbers[1] << 8, e.group_type, e.adapter_count, e.condition,
                 e.status, e.speed, e.vlan_count);
  }
  if (t->adapter_count == 0)
    std::fprintf(stderr, "No NICs detected that support procfs reporting, %s,%d\n", "zrvnic", __LINE__);
  for (int i = 0; i < t->adapter_count; ++i) {
    const nic_adapter &a = t->adapters[i];
    std::fprintf(stderr, "AdapterIndex %d AdapterName %s AdapterMACAddress %02x:%02x:%02x:%02x:%02x:%02x AdapterSlot %d "
                         "AdapterPort %d AdapterRole %d AdapterCondition %d AdapterSpeed %d\n",
                 a.index, a.name, a.permanent_mac[0], a.permanent_mac[1], a.permanent_mac[2], a.permanent_mac[3],
                 a.permanent_mac[4], a.permanent_mac[5], a.slot, a.port, a.role, a.condition, a.speed);
  }
  for (int i = 0; i < t->vlan_count; ++i)
    std::fprintf(stderr, "MapVlanIndex %d MapVlanId %d MapVlanName %s MapVlanLogIndex %d\n", t->vlans[i].index,
                 t->vlans[i].vlan_id, t->vlans[i].name, t->vlans[i].map_index);
}

void nic_set_clock(time_t (*clock)()) { g_clock = clock; }
void nic_set_interface_map(bool (*map)(const char *, ifmap *)) { g_mapOverride = map; }
long nic_files_read() { return g_filesRead.load(); }
void nic_count_file_read() { ++g_filesRead; }

// Returns the table state and its settings to their starting values and closes the map source, so
// the next refresh rebuilds everything. The clock, the map override, the file counter and the
// message limits keep their current values.
void nic_reset_for_tests() {
  nic_lock();
  g_nodes.clear();
  freeArrays();
  g_previousCount = -1;
  g_rebuild = true;
  g_nextRefresh = 0;
  g_minPoll = 0;
  g_setsAllowed = true;
  g_table.poll_period = 20;
  g_table.condition = 2;
  g_table.map_condition = 2;
  if (g_mapHandle >= 0) hwio_close(g_mapHandle);
  if (g_rawSocket >= 0) close(g_rawSocket);
  g_mapHandle = g_rawSocket = -1;
  nic_unlock();
}
