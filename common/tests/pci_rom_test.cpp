// PCI and ROM helpers over a host root: the routing-table file, bus walks, ROM bounds.
#include "pci_rom.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Resets the helpers on both sides of each test, since every test has its own root. The root is a
// member, so it exists before SetUp and outlives TearDown.
class PciRom : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  void SetUp() override { pci_rom_reset_for_tests(); }
  void TearDown() override { pci_rom_reset_for_tests(); }
  // Writes a 256-byte configuration space for one function. Fields are little-endian: vendor
  // 0x0E11 is stored as 11 0E, and the bytes at 0x2C (3D 7A 9A 40) read back as 0x7A3D and 0x409A.
  void pciFunction(int bus, int device, int function, uint16_t vendor, uint16_t id) {
    std::string config(256, '\0');
    config[0] = char(vendor), config[1] = char(vendor >> 8);
    config[2] = char(id), config[3] = char(id >> 8);
    // With the zero left at 0x09, these bytes make the class code 0x010400.
    config[0x0A] = 4, config[0x0B] = 1;
    config[0x2C] = 0x3D, config[0x2D] = 0x7A, config[0x2E] = 0x9A, config[0x2F] = 0x40;
    char name[80];
    std::snprintf(name, sizeof name, "/sys/bus/pci/devices/0000:%02x:%02x.%x/config", bus, device,
                  function);
    root.writeFile(name, config);
  }
};

TEST_F(PciRom, RoutingTableFromTheProcFileGivesTheSlot) {
  root.writeFile("/proc/zrvpci", "Zorvan PCI (routing\n"
                                 "Bus Dev Fn Link Map Slot\n"
                                 "-- -- -- -- ---- --\n"
                                 "03 01 00 0a 1234 5\n"
                                 "07 00 00 0b 4321 12\n"
                                 ")\n");
  irq_route_entry entries[4];
  int count = 1; // capacity 1: both lines are counted, only the first is stored
  ASSERT_EQ(pci_irq_route_table_from_proc(entries, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(entries[0].bus, 3);
  // Device number in bits 3 and up, function in bits 0-2: device 01, function 00 gives 8.
  EXPECT_EQ(entries[0].devfn, 1 << 3);
  EXPECT_EQ(entries[0].slot, 5);

  // This is the row that did not fit in `entries`; the lookup below still finds its slot.
  pciFunction(7, 0, 0, 0x0E11, 0xB060);
  CtlrDetails_t d{};
  ASSERT_EQ(GetSlotAndCtlrDetails(7, 0, &d), 0);
  // Slots are read as decimal: "12" is 12, not 0x12.
  EXPECT_EQ(d.SlotNumber, 12u);
  EXPECT_EQ(d.VendorID, 0x0E11);
  EXPECT_EQ(d.ClassCode, 0x010400u);
  EXPECT_EQ(d.SubVendorID, 0x7A3D);
  EXPECT_EQ(d.SubDeviceID, 0x409A);
}

TEST_F(PciRom, WithoutARoutingSourceTheSlotLookupFailsButFillsTheIds) {
  // The row is well formed, but without a "(" line before it nothing is counted.
  root.writeFile("/proc/zrvpci", "no opening bracket here\n03 01 00 0a 1234 5\n");
  irq_route_entry entries[4];
  int count = 4;
  // An empty table is a success with a count of 0, not an error.
  ASSERT_EQ(pci_irq_route_table_from_proc(entries, &count), 0);
  EXPECT_EQ(count, 0);
  pciFunction(3, 1, 0, 0x0E11, 0xB178);
  CtlrDetails_t d{};
  EXPECT_EQ(GetSlotAndCtlrDetails(3, 1 << 3, &d), -1); // no ROM to fall back on here
  EXPECT_EQ(d.DeviceID, 0xB178);
}

TEST_F(PciRom, AShortConfigurationSpaceStillGivesTheFieldsItHolds) {
  root.writeFile("/proc/zrvpci", "Zorvan PCI (routing\n"
                                 "Bus Dev Fn Link Map Slot\n"
                                 "-- -- -- -- ---- --\n"
                                 "05 02 00 0a 1234 9\n"
                                 ")\n");
  // Twelve bytes: the ids and the class code, but no subsystem ids.
  std::string config = {'\x11', '\x0E', '\x60', '\xB0', 0, 0, 0, 0, 0, 0, 4, 1};
  root.writeFile("/sys/bus/pci/devices/0000:05:02.0/config", config);
  CtlrDetails_t d{};
  ASSERT_EQ(GetSlotAndCtlrDetails(5, 2 << 3, &d), 0);
  EXPECT_EQ(d.SlotNumber, 9u);
  EXPECT_EQ(d.VendorID, 0x0E11);
  EXPECT_EQ(d.DeviceID, 0xB060);
  EXPECT_EQ(d.ClassCode, 0x010400u);
  // `d` started zeroed, so the lookup itself stores 0xFFFF for fields past the twelve bytes.
  EXPECT_EQ(d.SubVendorID, 0xFFFF);
  EXPECT_EQ(d.SubDeviceID, 0xFFFF);
}

TEST_F(PciRom, BusWalkTakesTwoDigitHexNamesOnly) {
  zrv::testing::makeDirs(root / "/proc/bus/pci/0a");
  // Three digits, so the walk must skip it, as it must skip "xx" among the devices.
  zrv::testing::makeDirs(root / "/proc/bus/pci/abc");
  root.writeFile("/proc/bus/pci/0a/1f.7", "");
  root.writeFile("/proc/bus/pci/0a/xx", "");
  DIR *dir = nullptr;
  EXPECT_EQ(first_bus(&dir), 10);
  EXPECT_EQ(next_bus(dir), -1);
  pci_cursor cursor{};
  // Bus, device and function packed into one number: 0x0A00 | 0xF8 | 7 = 0x0AFF.
  EXPECT_EQ(first_pci_device(&cursor), (10 << 8) | (0x1F << 3) | 7);
  EXPECT_EQ(next_pci_device(&cursor), -1);
}

TEST_F(PciRom, RomPeekStaysInsideTheRomArea) {
  // The image is 1 MiB, so its last byte is at 0xFFFFF.
  std::string memory(1 << 20, '\0');
  memory[0xFFFF0] = char(0xEA);
  root.writeFile("/dev/mem", memory);
  uint8_t byte = 0;
  // The image does hold this address, so the refusal comes from the lower bound of the ROM area,
  // not from the end of the file.
  EXPECT_EQ(rom_peek(0x9FFFF, &byte, 1), -1);
  EXPECT_EQ(rom_peek(0x100000, &byte, 1), -1);
  EXPECT_EQ(rom_peek(0xFFFFF, &byte, 2), -1); // would run past the end
  EXPECT_EQ(rom_peek(0xFFFF0, &byte, 1), 0);
  EXPECT_EQ(byte, 0xEA);
}

} // namespace
