// Configuration space, bus walks and the interrupt-routing table.
#include "pci_rom.h"

#include "host_path.h"
#include "hwio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Reads and writes PCI configuration space through hwio, walks the buses and devices listed under
// /proc, and finds the slot number of a controller. The first slot lookup builds a routing table:
// from the proc file, or from the PCI BIOS if that gives nothing, with entries then added for
// devices behind bridges whose topmost bridge has a ROM entry. The walks hand out open directories
// that next_bus and next_device close at the end of the listing, so a directory must not be used
// after they return -1. The tables and their flags are process-wide state shared by the callers.
constexpr const char *kProcBusPci = "/proc/bus/pci";
constexpr const char *kZrvPci = "/proc/zrvpci";
constexpr int kMaxBuses = 256;
// Bridge chains are followed at most this far; a loop in the bridge table cannot hang a walk.
constexpr int kMaxBridgeSteps = 256;

irq_route_entry internal_table[64];
int internal_table_size = 0; // 0 not read yet, -1 reading failed

// The routing table of the slot lookups (a walk over every PCI function builds it), kept until
// pci_route_table_forget().
irq_route_entry route_table[50];
// Can exceed the 50 entries of route_table, because the builders count entries that did not fit;
// readers must bound their loops by both.
int route_table_count = 0;
int route_table_result = 0;
bool route_table_kept = false;
// Set before the one romcall_init attempt made here, so a machine without a usable ROM is not
// scanned again on later lookups.
int rom_initialized = 0;

// Stops at a terminating NUL, which is no hex digit, so a string shorter than n is rejected
// without reading past its end.
bool isHex(const char *s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Fills internal_table by a PCI BIOS call and returns the number of entries, at most 64, or -1. It
// goes to hwio directly because EDI must carry a native pointer, which the 32-bit fields of
// rom_regs would cut off.
int pciRouteTableFromRomInternal() {
  if ((pci_bios_entry_point == nullptr || pci_es == 0) && !rom_initialized) {
    rom_initialized = 1;
    // Flags 3 leave out the INT 15 and $EVS entry points, so just the PCI BIOS is looked up.
    romcall_init(3);
  }
  if (pci_bios_entry_point == nullptr || pci_es == 0) return -1;
  pci_route_buffer descriptor{};
  // The capacity in bytes goes in: 64 entries of 16 bytes, 1024.
  descriptor.size = sizeof internal_table;
  descriptor.table = internal_table;
  descriptor.es = pci_es;
  hwio_rom_regs regs{};
  regs.entry = static_cast<uint64_t>(pci_bios_entry_point - rom) + ROM_BASE;
  regs.eax = PCI_BIOS_GET_IRQ_ROUTING;
  regs.edi = reinterpret_cast<uintptr_t>(&descriptor);
  if (hwio_rom_call(&regs) != 0) return -1;
  // The BIOS reports failure by a nonzero AH or by the carry flag, bit 0 of EFLAGS.
  if (((regs.eax >> 8) & 0xFF) != 0 || (regs.eflags & 1)) return -1;
  // The size field now holds the bytes of the answer; 160 bytes make 10 entries.
  int entries = descriptor.size >> 4;
  if (entries > 64) entries = 64;
  return entries;
}

// Searches the table read from the ROM for an exact bus, device and function. A size of 0 or -1
// means no entries, so the loop does not run.
int getIrqRouteTableEntry(int bus, int devfn) {
  for (int i = 0; i < internal_table_size && i < 64; ++i)
    if (internal_table[i].bus == bus && internal_table[i].devfn == devfn) return i;
  return -1;
}

// Gives each device behind a bridge a routing entry copied from that of the topmost bridge above
// it, so that it inherits the bridge's slot. Buses without a recorded bridge, or whose top bridge
// has no ROM entry, are left out.
void addToIrqRouteTable(irq_route_entry *entries, int capacity, int *count) {
  static int bridges[kMaxBuses];
  compute_predecessor_bridge(bridges, kMaxBuses);
  for (int bus = 0; bus < kMaxBuses; ++bus) {
    if (bridges[bus] < 0) continue;
    int top = bridges[bus];
    // Climbs until the bridge's own bus has no recorded bridge. With bridges[3] = 0x0210 and
    // bridges[2] = 0x00F0, bus 3 goes from 0x0210 to 0x00F0 and stops at bus 0, so the entry
    // looked up is bus 0, devfn 0xF0.
    for (int step = 0; step < kMaxBridgeSteps; ++step) {
      int parentBus = top >> 8;
      if (parentBus < 0 || parentBus >= kMaxBuses || bridges[parentBus] < 0) break;
      top = bridges[parentBus];
    }
    int found = getIrqRouteTableEntry(top >> 8, top & 0xFF);
    if (found < 0) continue;
    DIR *dir = nullptr;
    if (first_device(&dir, bus) < 0) continue;
    for (int devfn = next_device(dir); devfn >= 0; devfn = next_device(dir)) {
      if (*count < capacity) {
        entries[*count] = internal_table[found];
        entries[*count].bus = static_cast<uint8_t>(bus);
        entries[*count].devfn = static_cast<uint8_t>(devfn);
      }
      // Counts entries that did not fit as well, so the caller can see that its array was too
      // small.
      ++*count;
    }
  }
}

} // namespace

extern "C" {

int pci_open(int bus, int device, int function, int flags) {
  char path[64];
  // Bus 2, device 0x1F, function 3 gives /proc/bus/pci/02/1f.3; the masks keep each part within
  // its field width.
  std::snprintf(path, sizeof path, "%s/%2.2x/%2.2x.%1.1x", kProcBusPci, bus & 0xFF, device & 0x1F,
                function & 7);
  return hwio_open(path, flags);
}

int pci_close(int fd) {
  hwio_close(fd);
  return 0;
}

int pci_read_config(int bus, int device, int function, int offset, void *buffer, int length) {
  if (length < 0 || offset < 0) return -1;
  // Preset to all ones, the value a PCI read of an absent device returns, so that bytes hwio does
  // not deliver do not keep stale data. The sign check must come first, as a negative length would
  // turn into a huge size_t.
  std::memset(buffer, 0xFF, static_cast<size_t>(length));
  ssize_t got = hwio_pci_config_read(0, bus, device, function, offset, buffer, length);
  // A short read counts as failure, even though part of the buffer may be filled.
  return got == length ? 0 : -1;
}

int pci_write_config(int bus, int device, int function, int offset, const void *buffer,
                     int length) {
  if (length < 0 || offset < 0) return -1;
  ssize_t put = hwio_pci_config_write(0, bus, device, function, offset, buffer, length);
  return put == length ? 0 : -1;
}

int pci_read_config_header(int bus, int device, int function, void *buffer) {
  return pci_read_config(bus, device, function, 0, buffer, 64);
}
int pci_read_config_byte(int bus, int device, int function, int offset, uint8_t *value) {
  return pci_read_config(bus, device, function, offset, value, 1);
}
int pci_read_config_word(int bus, int device, int function, int offset, uint16_t *value) {
  return pci_read_config(bus, device, function, offset, value, 2);
}
int pci_read_config_dword(int bus, int device, int function, int offset, uint32_t *value) {
  return pci_read_config(bus, device, function, offset, value, 4);
}
int pci_write_config_byte(int bus, int device, int function, int offset, uint8_t value) {
  return pci_write_config(bus, device, function, offset, &value, 1);
}
int pci_write_config_word(int bus, int device, int function, int offset, uint16_t value) {
  return pci_write_config(bus, device, function, offset, &value, 2);
}
int pci_write_config_dword(int bus, int device, int function, int offset, uint32_t value) {
  return pci_write_config(bus, device, function, offset, &value, 4);
}

int first_bus(DIR **dir) {
  *dir = opendir(zrv::hostPath(kProcBusPci).c_str());
  if (*dir == nullptr) return -1;
  // Returns the first bus number itself, unlike first_device, which just opens the directory. If
  // no bus is listed, next_bus has already closed it.
  return next_bus(*dir);
}

int next_bus(DIR *dir) {
  if (dir == nullptr) return -1;
  while (struct dirent *e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Bus directories have two hex digits; other names, such as the devices file, are passed over.
    if (std::strlen(e->d_name) != 2 || !isHex(e->d_name, 2)) continue;
    return static_cast<int>(std::strtol(e->d_name, nullptr, 16));
  }
  // The end of the listing releases the directory; a caller that stops earlier must close it
  // itself.
  closedir(dir);
  return -1;
}

int first_device(DIR **dir, int bus) {
  char path[64];
  std::snprintf(path, sizeof path, "%s/%2.2x", kProcBusPci, bus & 0xFF);
  *dir = opendir(zrv::hostPath(path).c_str());
  if (*dir == nullptr) return -1;
  return 0;
}

int next_device(DIR *dir) {
  if (dir == nullptr) return -1;
  while (struct dirent *e = readdir(dir)) {
    const char *n = e->d_name;
    if (std::strlen(n) < 4) continue;
    if (!isHex(n, 2) || n[2] != '.' || !isHex(n + 3, 1)) continue;
    int device = static_cast<int>(std::strtol(std::string(n, 2).c_str(), nullptr, 16));
    int function = static_cast<int>(std::strtol(std::string(n + 3, 1).c_str(), nullptr, 16));
    // Packs the name into a devfn: "1f.3" becomes 0x1F << 3 | 3 = 0xFB.
    return ((device & 0x1F) << 3) | (function & 7);
  }
  closedir(dir);
  return -1;
}

int first_pci_device(pci_cursor *cursor) {
  cursor->bus_dir = nullptr;
  cursor->device_dir = nullptr;
  cursor->bus = first_bus(&cursor->bus_dir);
  if (cursor->bus < 0) return -1;
  // A bus whose directory cannot be opened is skipped, not treated as the end of the walk.
  if (first_device(&cursor->device_dir, cursor->bus) < 0) cursor->device_dir = nullptr;
  return next_pci_device(cursor);
}

int next_pci_device(pci_cursor *cursor) {
  while (cursor->bus >= 0) {
    if (cursor->device_dir != nullptr) {
      int devfn = next_device(cursor->device_dir);
      // Bus in the high byte, devfn in the low one: bus 2, devfn 0xFB is 0x02FB. The callers take
      // it apart with shifts.
      if (devfn >= 0) return (cursor->bus << 8) | devfn;
      cursor->device_dir = nullptr; // closed by next_device
    }
    cursor->bus = next_bus(cursor->bus_dir);
    if (cursor->bus < 0) {
      cursor->bus_dir = nullptr; // closed by next_bus
      return -1;
    }
    if (first_device(&cursor->device_dir, cursor->bus) < 0) cursor->device_dir = nullptr;
  }
  return -1;
}

// Records PCI-to-PCI bridges (class 6, subclass 4) in the table, indexed by the subordinate bus
// number at offset 0x1A; -1 marks a bus with none. A bridge at bus 0, device 0x1E, function 0 with
// subordinate bus 2 gives table[2] = 0x00F0. If two bridges share a number, the later one stays.
// Returns the highest bus on which a device was seen, or -1.
int compute_predecessor_bridge(int *table, int count) {
  for (int i = 0; i < count; ++i) table[i] = -1;
  int highest = -1;
  pci_cursor cursor{};
  for (int dev = first_pci_device(&cursor); dev >= 0; dev = next_pci_device(&cursor)) {
    int bus = dev >> 8, device = (dev >> 3) & 0x1F, function = dev & 7;
    if (bus > highest) highest = bus;
    uint8_t baseClass = 0, subClass = 0, subordinate = 0;
    if (pci_read_config_byte(bus, device, function, 0x0B, &baseClass) != 0 || baseClass != 6)
      continue;
    if (pci_read_config_byte(bus, device, function, 0x0A, &subClass) != 0 || subClass != 4)
      continue;
    if (pci_read_config_byte(bus, device, function, 0x1A, &subordinate) == 0 &&
        subordinate < count)
      table[subordinate] = dev;
  }
  return highest;
}

int pci_irq_route_table_from_proc(irq_route_entry *entries, int *count) {
  int capacity = *count;
  if (capacity > 0) std::memset(entries, 0, sizeof(irq_route_entry) * static_cast<size_t>(capacity));
  FILE *f = std::fopen(zrv::hostPath(kZrvPci).c_str(), "r");
  if (f == nullptr) return -1;
  int c;
  // Skips to the opening parenthesis; the two reads after it drop the rest of that line and the
  // one that follows.
  while ((c = std::fgetc(f)) != EOF && c != '(') {
  }
  char line[80];
  for (int i = 0; i < 2; ++i)
    if (std::fgets(line, sizeof line, f) == nullptr) break;
  int n = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strchr(line, ')') != nullptr) break;
    unsigned bus, device, discard, link, bitmap;
    int slot;
    // A line that does not yield all six fields is ignored. The width limits let the last two
    // stand without a space: the bitmap takes up to four hex digits, then the slot up to two
    // decimal ones.
    if (std::sscanf(line, "%2x %2x %2x %2x %4x%2d", &bus, &device, &discard, &link, &bitmap,
                    &slot) != 6)
      continue;
    if (n < capacity) {
      irq_route_entry &e = entries[n];
      e.bus = static_cast<uint8_t>(bus);
      // The file gives a device number without a function, so the entry names function 0: device
      // 0x1F is devfn 0xF8.
      e.devfn = static_cast<uint8_t>(device << 3);
      e.links[0] = static_cast<uint8_t>(link);
      // The bitmap is stored low byte first: 0xDEB8 becomes 0xB8, 0xDE.
      e.links[1] = static_cast<uint8_t>(bitmap & 0xFF);
      e.links[2] = static_cast<uint8_t>(bitmap >> 8);
      e.slot = static_cast<uint8_t>(slot);
    }
    // Advances past the capacity too, so *count reports the lines found rather than those stored.
    ++n;
  }
  std::fclose(f);
  *count = n;
  return 0;
}

int copy_irq_route_table_from_rom_internal(irq_route_entry *entries, int *count) {
  if (internal_table_size == 0) {
    int n = pciRouteTableFromRomInternal();
    // A failure is kept as -1 and not retried, while an empty answer stays 0 and makes the next
    // call ask the ROM again.
    internal_table_size = n < 0 ? -1 : n;
  }
  if (internal_table_size <= 0) return -1;
  int capacity = *count;
  // A null entries pointer just asks for the number of entries.
  if (entries != nullptr)
    for (int i = 0; i < internal_table_size && i < capacity; ++i) entries[i] = internal_table[i];
  *count = internal_table_size;
  return 0;
}

int pci_irq_route_table(irq_route_entry *entries, int *count) {
  // Saved because the proc reader overwrites *count with what it found, and both later steps need
  // the original capacity.
  int capacity = *count;
  int result = pci_irq_route_table_from_proc(entries, count);
  if (result != 0 || *count == 0) {
    *count = capacity;
    result = copy_irq_route_table_from_rom_internal(entries, count);
  }
  if (result == 0) addToIrqRouteTable(entries, capacity, count);
  return result;
}

// Fills in the IDs and class code from configuration space, then the slot from the routing table.
// On a failed lookup the IDs are already set but SlotNumber is left untouched.
int GetSlotAndCtlrDetails(int bus, int devfn, CtlrDetails_t *details) {
  int device = (devfn >> 3) & 0x1F, function = devfn & 7;
  uint32_t classWord = 0xFFFFFFFF;
  // The header's first 48 bytes in one read; field by field when the function gives fewer.
  uint8_t header[0x30];
  if (pci_read_config(bus, device, function, 0, header, sizeof header) == 0) {
    std::memcpy(&details->VendorID, header + 0x00, 2);
    std::memcpy(&details->DeviceID, header + 0x02, 2);
    std::memcpy(&classWord, header + 0x08, 4);
    std::memcpy(&details->SubVendorID, header + 0x2C, 2);
    std::memcpy(&details->SubDeviceID, header + 0x2E, 2);
  } else {
    pci_read_config_word(bus, device, function, 0x00, &details->VendorID);
    pci_read_config_word(bus, device, function, 0x02, &details->DeviceID);
    pci_read_config_dword(bus, device, function, 0x08, &classWord);
    pci_read_config_word(bus, device, function, 0x2C, &details->SubVendorID);
    pci_read_config_word(bus, device, function, 0x2E, &details->SubDeviceID);
  }
  // The low byte of this dword is the revision: 0x01000002 gives class code 0x010000.
  details->ClassCode = classWord >> 8;

  if (!route_table_kept) {
    route_table_count = 50;
    route_table_result = pci_irq_route_table(route_table, &route_table_count);
    // Set after a failure as well, so a failed build is not repeated until the table is forgotten.
    route_table_kept = true;
  }
  const irq_route_entry *entries = route_table;
  int count = route_table_count;
  if (route_table_result != 0) return route_table_result;
  if (count <= 0) return -1;
  for (int i = 0; i < count && i < 50; ++i) {
    // The function number is dropped from the comparison, since the functions of one device share
    // its slot.
    if (entries[i].bus == bus && (entries[i].devfn >> 3) == device) {
      details->SlotNumber = entries[i].slot;
      return 0;
    }
  }
  return -1;
}

void pci_route_table_forget(void) { route_table_kept = false; }

void pci_rom_reset_for_tests(void) {
  route_table_kept = false;
  internal_table_size = 0;
  rom_initialized = 0;
  romcall_fini();
  // romcall_fini leaves the entry points alone; they point into the area it has just unmapped, so
  // they are cleared here.
  pci_bios_entry_point = nullptr;
  pci_es = 0;
  ev_entry_point = nullptr;
  int15_entry_point = nullptr;
}

} // extern "C"
