// System-ROM access: the ROM area, the BIOS32 service directory and ROM calls through hwio.
#include "pci_rom.h"
#include "byte_order.h"

#include "hwio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
// Maps the ROM area, finds service entry points in it and passes register records to hwio to make
// the calls. romcall_init has to run first: it sets rom, the base for converting between physical
// addresses and pointers, then asks the BIOS32 directories it finds for the wanted services. The
// entry points are pointers into that mapping and lose their meaning once romcall_fini has
// unmapped it.
uint8_t *rom = nullptr;
int fd_mem = -1;
uint8_t *pci_bios_entry_point = nullptr;
uint16_t pci_es = 0;
uint8_t *ev_entry_point = nullptr;
uint8_t *int15_entry_point = nullptr;
}

namespace {

uint8_t *mapped(uint32_t physical) { return rom + (physical - ROM_BASE); }

uint32_t physicalOf(const uint8_t *entry) {
  return static_cast<uint32_t>(entry - rom) + ROM_BASE;
}

// Next BIOS32 directory header at or after the cursor; its entry point, or 0.
uint8_t *findBios32Call(uint32_t &cursor) {
  // The last paragraph tried is 0xFFFF0, as 0xFFFF0 + 16 equals ROM_END + 1. The cursor stays on a
  // matching header, so the caller has to step past it.
  for (; cursor + 16 <= ROM_END + 1; cursor += 16) {
    const uint8_t *p = mapped(cursor);
    if (zrv_le32(p) != BIOS32_SIGNATURE) continue;
    unsigned length = p[9];
    if (length == 0 || p[8] != 0) continue;
    if (cursor + length * 16 > ROM_END + 1) continue;
    uint8_t sum = 0;
    for (unsigned i = 0; i < length * 16; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    if (sum != 0) continue;
    uint32_t entry = zrv_le32(p + 4);
    if (entry > ROM_END || entry < ROM_BASE) {
      // An entry point outside the ROM ends the whole search, not just the check of this header.
      cursor = ROM_END + 1;
      return nullptr;
    }
    return mapped(entry);
  }
  return nullptr;
}

uint8_t *findCall(uint32_t service) {
  uint32_t cursor = ROM_BASE;
  for (;;) {
    uint8_t *directory = findBios32Call(cursor);
    if (directory == nullptr) return nullptr;
    rom_regs regs{};
    regs.eax = service;
    // The result needs no check: a failed call leaves the service in EAX, and the low byte of both
    // service codes is 0x24, so the AL test below rejects it.
    rom_call(&regs, directory, 2);
    cursor += 16;
    if ((regs.eax & 0xFF) != 0) continue;
    // The directory answers with the service's base in EBX and its offset from there in EDX.
    uint32_t entry = regs.ebx + regs.edx;
    if (entry > ROM_END || entry < ROM_BASE) {
      std::fprintf(stderr, "rom_call returned invalid entry point %p\n",
                   reinterpret_cast<void *>(static_cast<uintptr_t>(entry)));
      return nullptr;
    }
    return mapped(entry);
  }
}

// PCI BIOS presence. The flat calls through hwio carry no segment registers, so a present PCI
// BIOS reports the flat selector 1 in place of its ES.
uint16_t pciBiosPresent(uint8_t *entry) {
  rom_regs regs{};
  regs.eax = PCI_BIOS_PRESENT;
  if (rom_call(&regs, entry, 2) != 0) return 0;
  if (((regs.eax >> 8) & 0xFF) != 0 || (regs.eflags & 1)) return 0;
  return regs.es != 0 ? regs.es : 1;
}

} // namespace

extern "C" {

int romcall_init(int flags) {
  if (rom == nullptr) {
    const void *area = hwio_phys_map(ROM_BASE, ROM_SIZE);
    if (area == nullptr) {
      std::perror("mmaping /dev/mem");
      return -1;
    }
    rom = static_cast<uint8_t *>(const_cast<void *>(area));
  }
  // A set flag bit leaves a lookup out: 1 for INT 15, 2 for $EVS, 4 for the PCI BIOS.
  if (!(flags & 1)) int15_entry_point = mapped(INT15_ENTRY);
  if (!(flags & 2)) ev_entry_point = findCall(EV_SERVICE);
  if (!(flags & 4)) {
    pci_bios_entry_point = findCall(PCI_BIOS_SERVICE);
    if (pci_bios_entry_point != nullptr) pci_es = pciBiosPresent(pci_bios_entry_point);
  }
  return 0;
}

int romcall_fini(void) {
  if (rom != nullptr) hwio_phys_unmap(rom, ROM_SIZE);
  rom = nullptr;
  fd_mem = -1;
  return 0;
}

int rom_peek(uint32_t physical, void *destination, size_t length) {
  if (physical < ROM_BASE || physical > ROM_END) return -1;
  // Subtracting from the end avoids a sum that could wrap for a huge length; from 0xFFFF0 up to 16
  // bytes are allowed.
  if (length > ROM_END + 1 - physical) return -1;
  return hwio_phys_read(physical, destination, length) == 0 ? 0 : -1;
}

int rom_call(rom_regs *regs, uint8_t *entry, int mode) {
  if (rom == nullptr || entry == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (mode == 3) { // a software SMI through port 0xCD4 cannot be raised from here
    errno = ENOSYS;
    return -1;
  }
  hwio_rom_regs r{};
  r.entry = physicalOf(entry);
  r.eax = regs->eax;
  r.ebx = regs->ebx;
  r.ecx = regs->ecx;
  r.edx = regs->edx;
  r.esi = regs->esi;
  r.edi = regs->edi;
  r.eflags = regs->eflags;
  if (hwio_rom_call(&r) != 0) return -1;
  // Copied back after success only, so a failed call leaves the caller's record unchanged. The ds
  // and es fields take no part.
  regs->eax = static_cast<uint32_t>(r.eax);
  regs->ebx = static_cast<uint32_t>(r.ebx);
  regs->ecx = static_cast<uint32_t>(r.ecx);
  regs->edx = static_cast<uint32_t>(r.edx);
  regs->esi = static_cast<uint32_t>(r.esi);
  regs->edi = static_cast<uint32_t>(r.edi);
  regs->eflags = static_cast<uint32_t>(r.eflags);
  return 0;
}

int do_rom_call(rom_regs *regs, uint8_t *entry, int mode) {
  if (rom_call(regs, entry, mode) != 0) {
    std::perror("iopl(3)");
    return -1;
  }
  int ah = (regs->eax >> 8) & 0xFF;
  // The sign carries the carry flag: AH 0x86 returns 134 with carry clear and -134 with it set.
  return (regs->eflags & 1) ? -ah : ah;
}

} // extern "C"
