// Hardware access for product code.
//
// Product code reaches hardware only through these calls. They behave like the system calls they
// stand for: on failure they return -1 (or NULL) and set errno.
//
// Device nodes. hwio_open() resolves the path under ZRV_ROOT (host_path.h). When the resolved path
// is an ordinary device node or file, the calls are the plain system calls. When it is a UNIX-domain
// socket, it is a device played by the simulated server: each request (open, ioctl with its code
// and the argument's address, read, write, close, mmap) is sent to the device model, and hwio serves
// the model's copy-in and copy-out requests against this process's memory until the answer comes,
// exactly as a kernel driver copies from and to user memory. So hwio knows no driver's records: an
// ioctl argument may embed pointers to further buffers, and the model reads and writes those too.
// A bad address in a copy request fails that copy with EFAULT, as in a kernel. When the simulator
// goes away in the middle of a call, the call fails with EIO and the handle stays failed.
// One handle may be used by several threads at once; concurrent calls on it run concurrently.
//
// Physical memory reads and maps use /dev/mem (resolved: the simulator provides a memory image
// there). PCI configuration space uses /sys/bus/pci/devices/DDDD:BB:DD.F/config.
//
// System-ROM calls: a real Linux machine offers no way to call the system ROM from user space, so
// hwio_rom_call() fails with ENOSYS there; the simulated server answers it.
#ifndef ZRV_COMMON_HWIO_H
#define ZRV_COMMON_HWIO_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Device nodes. `flags` are open(2) flags. Returns a handle >= 0. */
int hwio_open(const char *path, int flags);
int hwio_ioctl(int handle, unsigned long request, void *arg);
ssize_t hwio_read(int handle, void *buf, size_t count);
ssize_t hwio_write(int handle, const void *buf, size_t count);
/* Maps `length` bytes at `offset` of the device (for a simulated device, shared memory that the
 * model hands over as a file descriptor). Returns MAP_FAILED on failure. */
void *hwio_mmap(int handle, size_t length, int prot, int flags, off_t offset);
int hwio_munmap(void *addr, size_t length);
int hwio_close(int handle);

/* Physical memory. */
int hwio_phys_read(uint64_t address, void *buf, size_t length);
/* Read-only mapping of physical memory; unmap with hwio_phys_unmap. Returns NULL on failure. */
const void *hwio_phys_map(uint64_t address, size_t length);
void hwio_phys_unmap(const void *addr, size_t length);

/* PCI configuration space. Returns the number of bytes transferred, or -1. */
ssize_t hwio_pci_config_read(unsigned domain, unsigned bus, unsigned device, unsigned function,
                             unsigned offset, void *buf, size_t length);
ssize_t hwio_pci_config_write(unsigned domain, unsigned bus, unsigned device, unsigned function,
                              unsigned offset, const void *buf, size_t length);

/* A call into a 32-bit system-ROM service. `entry` is the service's physical entry point; the
 * registers go in and come back. Register fields are 64 bits wide so that a register that carries
 * a buffer address can hold a pointer of this process; the ROM reads and writes such buffers with
 * copy-in and copy-out like a device model. Returns 0 when the service ran (its own status is in
 * the registers), -1 with errno ENOSYS when no ROM service can be called here. */
struct hwio_rom_regs {
  uint64_t entry;
  uint64_t eax, ebx, ecx, edx, esi, edi;
  uint64_t eflags;
};
int hwio_rom_call(struct hwio_rom_regs *regs);

/* The device node of the simulated ROM service (resolved under ZRV_ROOT). */
#define HWIO_ROM_DEVICE "/dev/.zrvrom"
/* The ioctl code that carries a ROM call to that node: _IOWR('Z', 1, struct hwio_rom_regs), so
 * the registers travel with the request. */
#define HWIO_ROM_CALL_IOCTL 0xC0405A01UL

#ifdef __cplusplus
}
#endif

#endif
