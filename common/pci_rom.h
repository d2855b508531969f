/* PCI and system-ROM helpers shared by the plug-ins and the storage agents.
 *
 * Configuration space, the interrupt-routing table and ROM calls all go through hwio, so the same
 * code runs on a real server and against the simulated one. On a machine whose ROM cannot be
 * called from user space the ROM calls fail cleanly (-1) and the routing table then comes only
 * from /proc/zrvpci.
 *
 * ROM call registers: the documented 32-byte register record keeps its layout. A ROM service that
 * takes a buffer address (the PCI BIOS routing-table call) gets it as a native pointer: the call
 * is made through hwio, whose registers are 64 bits wide, and its buffer descriptor holds a native
 * pointer in place of the 32-bit offset (pci_route_buffer below).
 */
#ifndef ZRV_PLUGINS_PCI_ROM_H
#define ZRV_PLUGINS_PCI_ROM_H

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CtlrDetails_t {
  uint32_t SlotNumber;
  uint16_t VendorID;
  uint16_t DeviceID;
  uint32_t ClassCode;
  uint16_t SubVendorID;
  uint16_t SubDeviceID;
} CtlrDetails_t;
typedef CtlrDetails_t CTLRDETAILS;

/* One entry of the PCI interrupt routing table. */
typedef struct irq_route_entry {
  uint8_t bus;
  uint8_t devfn;
  uint8_t links[12];
  uint8_t slot;
  uint8_t reserved;
} irq_route_entry;

/* Register record of a ROM call. AL is byte 0, AH byte 1. */
typedef struct rom_regs {
  uint32_t eax, ebx, ecx, edx, esi, edi;
  uint16_t ds, es;
  uint32_t eflags;
} rom_regs;

/* Buffer descriptor of the PCI BIOS routing-table call (function 0xB18E), pointed to by EDI. */
typedef struct pci_route_buffer {
  uint16_t size;
  void *table;
  uint16_t es;
} pci_route_buffer;

#define ROM_BASE 0xA0000u
#define ROM_SIZE 0x60000u
#define ROM_END 0xFFFFFu
#define PCI_BIOS_SERVICE 0x49435024u /* "$PCI" */
#define EV_SERVICE 0x53564524u       /* "$EVS" */
#define BIOS32_SIGNATURE 0x5F32335Fu /* "_32_" */
/* The BIOS32 service directory's header, on a 16-byte boundary of the ROM area: the signature, the
 * directory's 32-bit entry point, revision 0, its length in 16-byte paragraphs (1) and a checksum
 * byte that makes the 16 bytes sum to 0; the rest is 0. */
#define BIOS32_HEADER_SIZE 16
#define INT15_ENTRY 0xFF859u
#define PCI_BIOS_PRESENT 0xB181u
#define PCI_BIOS_GET_IRQ_ROUTING 0xB18Eu

static inline void bios32_write_header(uint8_t header[BIOS32_HEADER_SIZE], uint32_t entry) {
  uint8_t sum = 0;
  int i;
  for (i = 0; i < BIOS32_HEADER_SIZE; i++) header[i] = 0;
  for (i = 0; i < 4; i++) {
    header[i] = (uint8_t)(BIOS32_SIGNATURE >> (8 * i));
    header[4 + i] = (uint8_t)(entry >> (8 * i));
  }
  header[9] = 1;
  for (i = 0; i < BIOS32_HEADER_SIZE; i++) sum = (uint8_t)(sum + header[i]);
  header[10] = (uint8_t)(0x100 - sum);
}

/* Configuration space. */
int pci_open(int bus, int device, int function, int flags);
int pci_close(int fd);
int pci_read_config(int bus, int device, int function, int offset, void *buffer, int length);
int pci_write_config(int bus, int device, int function, int offset, const void *buffer,
                     int length);
int pci_read_config_header(int bus, int device, int function, void *buffer);
int pci_read_config_byte(int bus, int device, int function, int offset, uint8_t *value);
int pci_read_config_word(int bus, int device, int function, int offset, uint16_t *value);
int pci_read_config_dword(int bus, int device, int function, int offset, uint32_t *value);
int pci_write_config_byte(int bus, int device, int function, int offset, uint8_t value);
int pci_write_config_word(int bus, int device, int function, int offset, uint16_t value);
int pci_write_config_dword(int bus, int device, int function, int offset, uint32_t value);

/* Bus and device walks over /proc/bus/pci. */
int first_bus(DIR **dir);
int next_bus(DIR *dir);
int first_device(DIR **dir, int bus);
int next_device(DIR *dir);
typedef struct pci_cursor {
  int bus;
  DIR *bus_dir;
  DIR *device_dir;
} pci_cursor;
int first_pci_device(pci_cursor *cursor);
int next_pci_device(pci_cursor *cursor);
int compute_predecessor_bridge(int *table, int count);

/* Interrupt routing. `count` holds the capacity on entry and the entries found on return. */
int pci_irq_route_table(irq_route_entry *entries, int *count);
int pci_irq_route_table_from_proc(irq_route_entry *entries, int *count);
int copy_irq_route_table_from_rom_internal(irq_route_entry *entries, int *count);
/* Looks the slot up in the routing table, which is built on the first lookup and kept until
 * pci_route_table_forget() (a caller that walks its controllers again calls it first). */
int GetSlotAndCtlrDetails(int bus, int devfn, CtlrDetails_t *details);
void pci_route_table_forget(void);

/* ROM access. */
extern uint8_t *rom;
extern int fd_mem;
extern uint8_t *pci_bios_entry_point;
extern uint16_t pci_es;
extern uint8_t *ev_entry_point;
extern uint8_t *int15_entry_point;
int romcall_init(int flags);
int romcall_fini(void);
int rom_peek(uint32_t physical, void *destination, size_t length);
int do_rom_call(rom_regs *regs, uint8_t *entry, int mode);
int rom_call(rom_regs *regs, uint8_t *entry, int mode);
/* Resets the process-wide ROM and routing-table state (tests only). */
void pci_rom_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
