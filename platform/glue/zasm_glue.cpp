// The health driver core's glue functions over the user-space runtime (glue_runtime.h).
#include "glue_runtime.h"
#include "zasm_glue.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using zrv::glue::Runtime;

namespace {
Runtime &rt() { return Runtime::instance(); }

// With no bus set a read gives all ones, as an absent device does; the byte and word callers
// narrow that to 0xFF and 0xFFFF.
uint32_t portRead(uint32_t port, int width) {
  auto *bus = rt().bus();
  return bus ? bus->portRead(port, width) : ~0u;
}

void portWrite(uint32_t port, uint32_t value, int width) {
  if (auto *bus = rt().bus()) bus->portWrite(port, value, width);
}

// An address inside a register window goes to the bus with sizeof(T) as the access width. Any
// other address is plain memory, read with memcpy so that it need not be aligned for T.
template <class T> T memRead(volatile void *addr) {
  uint64_t phys;
  if (rt().windowAddress(addr, phys)) {
    auto *bus = rt().bus();
    return static_cast<T>(bus ? bus->windowRead(phys, sizeof(T)) : ~0u);
  }
  T v;
  std::memcpy(&v, const_cast<void *>(addr), sizeof v);
  return v;
}

// T comes from the type of `value`, so the callers' uint8_t, uint16_t and uint32_t parameters are
// what choose a width of 1, 2 or 4.
template <class T> void memWrite(volatile void *addr, T value) {
  uint64_t phys;
  if (rt().windowAddress(addr, phys)) {
    if (auto *bus = rt().bus()) bus->windowWrite(phys, value, sizeof(T));
    return;
  }
  std::memcpy(const_cast<void *>(addr), &value, sizeof value);
}

std::mutex g_iicLock;
std::mutex g_semMutex;
std::condition_variable g_semCv;
// Guarded by g_semMutex. It counts signals not yet consumed, so one sent before the wait begins is
// still seen.
int g_semCount = 0;
std::mutex g_mcaMutex;
std::condition_variable g_mcaCv;
// Raised by one for each wake-up, under g_mcaMutex. Waiters compare generations, so a spurious
// return from the condition variable is not taken for a wake-up.
uint64_t g_mcaGeneration = 0;
std::map<int, uint64_t> g_mcaWaiting; // processor -> the generation its thread waits to pass
} // namespace

// An entry alone does not prove idleness. A thread waiting at generation 4 is idle while the
// counter is 4; a wake-up makes it 5, and the stale entry no longer matches, even before the
// thread has run. It is idle again once it waits at 5.
bool zrv::glue::mcaThreadIdle(int cpu) {
  std::lock_guard<std::mutex> lock(g_mcaMutex);
  auto it = g_mcaWaiting.find(cpu);
  return it != g_mcaWaiting.end() && it->second == g_mcaGeneration;
}

extern "C" {

// The memory comes back zeroed, and a size of 0 gives null.
void *zasmw_malloc(uint32_t size) { return size ? std::calloc(1, size) : nullptr; }
void zasmw_free(void *p, uint32_t) { std::free(p); }
void zasmw_memset(void *p, int byte, uint32_t n) { std::memset(p, byte, n); }
void zasmw_memzero(void *p, uint32_t n) { std::memset(p, 0, n); }
// memmove, so overlapping ranges are copied correctly.
void zasmw_memcpy(void *dst, const void *src, uint32_t n) { std::memmove(dst, src, n); }
char *zasmw_strcpy(char *dst, const char *src) { return std::strcpy(dst, src); }
char *zasmw_strcat(char *dst, const char *src) { return std::strcat(dst, src); }
uint32_t zasmw_strlen(const char *s) { return static_cast<uint32_t>(std::strlen(s)); }
int zasmw_strncmp(const char *a, const char *b, uint32_t n) { return std::strncmp(a, b, n); }
// The core passes no buffer size: `buf` must have room for the whole text, which is cut at 1023
// characters and a terminator. The result is the uncut length, so it can exceed what was stored.
int zasmw_sprintf(char *buf, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, 1024, fmt, ap);
  va_end(ap);
  return n;
}

uint8_t zasmw_read_byte(uint32_t port, void *) { return static_cast<uint8_t>(portRead(port, 1)); }
uint16_t zasmw_read_word(uint32_t port, void *) { return static_cast<uint16_t>(portRead(port, 2)); }
uint32_t zasmw_read_dword(uint32_t port, void *) { return portRead(port, 4); }
void zasmw_write_byte(uint32_t port, uint8_t v, void *) { portWrite(port, v, 1); }
void zasmw_write_word(uint32_t port, uint16_t v, void *) { portWrite(port, v, 2); }
void zasmw_write_dword(uint32_t port, uint32_t v, void *) { portWrite(port, v, 4); }

uint8_t zasmw_in_byte_mem(volatile void *a, void *) { return memRead<uint8_t>(a); }
uint16_t zasmw_in_word_mem(volatile void *a, void *) { return memRead<uint16_t>(a); }
uint32_t zasmw_in_dword_mem(volatile void *a, void *) { return memRead<uint32_t>(a); }
void zasmw_out_byte_mem(volatile void *a, uint8_t v, void *) { memWrite(a, v); }
void zasmw_out_word_mem(volatile void *a, uint16_t v, void *) { memWrite(a, v); }
void zasmw_out_dword_mem(volatile void *a, uint32_t v, void *) { memWrite(a, v); }

void *zasmw_map32_bit_phys(uint32_t phys, uint32_t size, void *) { return rt().mapPhys(phys, size); }
void zasmw_unmap32_bit_phys(void *addr, uint32_t, void *) { rt().unmapPhys(addr); }

// The core expects 0 for success, the reverse of the runtime's bool; the same holds for
// zasmw_put_ubuff.
int zasmw_get_ubuff(uint64_t user, void *kernel, uint32_t n, void *) {
  return rt().copyFromUser(user, kernel, n) ? 0 : 1;
}
int zasmw_put_ubuff(uint64_t user, const void *kernel, uint32_t n, void *) {
  return rt().copyToUser(user, kernel, n) ? 0 : 1;
}

void zasmw_microdelay(uint32_t usec, void *) { rt().delay(usec); }
uint32_t zasmw_get_seconds_from_jan11970(void *) { return rt().utcSeconds(); }
// Only the pointers are captured, so whatever `arg` points to must live until the timer has fired
// or been cancelled.
void zasmw_timeout(void (*func)(void *), void *arg, uint64_t usec, int id, void *) {
  rt().setTimer(id, [func, arg] { func(arg); }, usec);
}
void zasmw_cancel_timeout(int id, void *) { rt().cancelTimer(id); }

void zasmw_wait_for_event(void *) { rt().waitEvent(); }
void zasmw_event_notify(void *) { rt().notifyEvent(); }
void zasmw_mca_thread_wait(void *, int cpu) {
  // Entered holding the queue lock: wait for the next wake-up with it released.
  std::unique_lock<std::mutex> lock(g_mcaMutex);
  // Read and recorded under g_mcaMutex before the queue lock is released. A wake-up sent from then
  // on must wait for that mutex, which the wait gives up only once it is blocked, so it cannot be
  // missed.
  uint64_t gen = g_mcaGeneration;
  g_mcaWaiting[cpu] = gen;
  rt().queueLock().unlock();
  g_mcaCv.wait(lock, [gen] { return g_mcaGeneration != gen; });
  g_mcaWaiting.erase(cpu);
  // Released before the queue lock is taken again; otherwise a thread that sends a wake-up while
  // holding the queue lock would deadlock with this one.
  lock.unlock();
  rt().queueLock().lock();
}
// One increment releases every thread now waiting. Several wake-ups before a waiter gets to run
// count as one: a thread waiting at 4 that finds 6 returns once.
void zasmw_wakeup_mca_threads(void *) {
  std::lock_guard<std::mutex> lock(g_mcaMutex);
  g_mcaGeneration++;
  g_mcaCv.notify_all();
}

// These are plain std::mutex objects: a thread must not take one it already holds, and the thread
// that locked it must unlock it.
void zasmw_lock_queue(void *) { rt().queueLock().lock(); }
void zasmw_unlock_queue(void *) { rt().queueLock().unlock(); }
void zasmw_lock_rom(void *) { rt().romLock().lock(); }
void zasmw_unlock_rom(void *) { rt().romLock().unlock(); }
void zasmw_lock_iic(void *) { g_iicLock.lock(); }
void zasmw_unlock_iic(void *) { g_iicLock.unlock(); }
// Returns 0 when a signal was consumed and 1 on timeout; either way the I2C lock is held again on
// return.
int zasmw_wait_iic_semaphore(void *) {
  // Entered holding the I2C lock. A bus transfer completes within a second or fails.
  g_iicLock.unlock();
  std::unique_lock<std::mutex> lock(g_semMutex);
  bool ok = g_semCv.wait_for(lock, std::chrono::seconds(1), [] { return g_semCount > 0; });
  if (ok) g_semCount--;
  // Dropped before the I2C lock is retaken, so that a signaller holding the I2C lock can still get
  // g_semMutex.
  lock.unlock();
  g_iicLock.lock();
  return ok ? 0 : 1;
}
// There is one process-wide semaphore. Setting it to 0 discards a signal left over from an earlier
// transfer, such as one that came after its wait had timed out.
int zasmw_allocate_iic_semaphore(void *) {
  std::lock_guard<std::mutex> lock(g_semMutex);
  g_semCount = 0;
  return 0;
}
void zasmw_signal_iic_semaphore(void *) {
  std::lock_guard<std::mutex> lock(g_semMutex);
  g_semCount++;
  g_semCv.notify_one();
}
void zasmw_free_iic_semaphore(void *) {}
// The core owns the returned mutex and must hand it to zasmw_free_iic_thread_lock, unlocked,
// exactly once.
void *zasmw_allocate_iic_thread_lock(void *) { return new std::mutex; }
void zasmw_take_iic_thread_lock(void *l, void *) { static_cast<std::mutex *>(l)->lock(); }
void zasmw_release_iic_thread_lock(void *l, void *) { static_cast<std::mutex *>(l)->unlock(); }
void zasmw_free_iic_thread_lock(void *l, void *) { delete static_cast<std::mutex *>(l); }

// A line longer than 1023 characters is kept cut, while the result is still its full length.
int zasmw_printf(int level, const char *fmt, va_list args, void *) {
  char buf[1024];
  int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  rt().print(level, buf);
  return n;
}

// Hand-overs the host may watch through the runtime: the management log's registration and the
// messages for the remote management board (u32 1, operation, argument, number, then the record:
// its length word says how much, at most 260 bytes).
int zasmw_register_UVL(void *) {
  rt().countLogRegistration(1);
  return 0;
}
int zasmw_deregister_UVL(void *) {
  rt().countLogRegistration(-1);
  return 0;
}
int zasmw_log_to_RLB(const void *buffer, void *) {
  constexpr size_t kHeader = 16, kMaxRecord = 260;
  if (!buffer) return 1;
  auto p = static_cast<const uint8_t *>(buffer);
  // The length is a little-endian word at offset 16, so at least 18 bytes must be readable. Bytes
  // 0x10 0x00 give a 16-byte record and a 32-byte message; 0x00 0x02 would be 512 and is capped at
  // 260, giving 276.
  size_t record = std::min<size_t>(p[kHeader] | (p[kHeader + 1] << 8), kMaxRecord);
  rt().handOverRemote(std::vector<uint8_t>(p, p + kHeader + record));
  return 0;
}
int zasmw_graceful_shutdown(void *) {
  rt().print(1, "graceful shutdown requested");
  return rt().shutdownAnswer();
}

// The hooks from here to zasmw_add_memory do no work and give fixed answers, except
// zasmw_pci_hotplug_nmi, whose code the host sets.
void zasmw_hook_mca_vector(int, void *) {}
int zasmw_os_mca_init(void *, int) { return 0; }
int zasmmca_os_mca_poll(void *, int) { return 1; }
int zasmw_pci_get_subordinate_bus(int, int, int) { return 0; }
int zasmw_pci_is_device_present(int, int, int) { return 0; }
int zasmw_pci_hotplug_nmi(void *) { return rt().hotplugNmiCode(); }
int zasmw_add_memory(void *) { return 0; }

// The processor primitives of the user-space build: the simulated processor this thread is bound
// to. Without processors there is no CPUID, and MSRs read 0.
void zasmpent_ReadMSR(uint32_t msr, uint32_t *low, uint32_t *high) {
  auto *p = rt().processors();
  uint64_t v = p ? p->readMsr(Runtime::currentCpu(), msr) : 0;
  *low = static_cast<uint32_t>(v);
  *high = static_cast<uint32_t>(v >> 32);
}
void zasmpent_WriteMSR(uint32_t msr, uint32_t low, uint32_t high) {
  if (auto *p = rt().processors())
    p->writeMsr(Runtime::currentCpu(), msr, (static_cast<uint64_t>(high) << 32) | low);
}
// Leaf 0 is asked only to learn whether the bound processor exists; its registers are dropped.
uint8_t zasmpent_CheckCPUIdAvailable(void) {
  uint32_t out[4];
  auto *p = rt().processors();
  return p && p->cpuid(Runtime::currentCpu(), 0, out) ? 1 : 0;
}
void zasmpent_ZRVCpuId(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx) {
  // Zeroed first, so the caller reads zeros when no processors are set.
  uint32_t out[4] = {0, 0, 0, 0};
  if (auto *p = rt().processors()) p->cpuid(Runtime::currentCpu(), leaf, out);
  *eax = out[0];
  *ebx = out[1];
  *ecx = out[2];
  *edx = out[3];
}

// The ROM-call trampoline of the user-space build: the registers go to the service whose marker
// the entry carries. No such service: carry set and AH 0x86 (function not supported).
int zasma_rom_call(RomRegs *r, const void *entry, int) {
  hwio_rom_regs regs{};
  regs.eax = r->eax;
  regs.ebx = r->ebx;
  regs.ecx = r->ecx;
  regs.edx = r->edx;
  regs.esi = r->esi;
  regs.edi = r->edi;
  regs.eflags = r->eflags;
  // Failure is reported through the registers, not the result, which is 0 either way. EAX
  // 0x1234E820 becomes 0x12348620: only AH changes, and bit 0 of the flags is carry. The other
  // registers keep the caller's values.
  if (!rt().romCall(entry, regs)) {
    r->eax = (r->eax & ~0xFF00u) | 0x8600u;
    r->eflags |= 1u;
    return 0;
  }
  r->eax = static_cast<uintptr_t>(regs.eax);
  r->ebx = static_cast<uintptr_t>(regs.ebx);
  r->ecx = static_cast<uintptr_t>(regs.ecx);
  r->edx = static_cast<uintptr_t>(regs.edx);
  r->esi = static_cast<uintptr_t>(regs.esi);
  r->edi = static_cast<uintptr_t>(regs.edi);
  // No segment is passed to the service or read back from it, so ES is set to the caller's DS.
  r->es = r->ds;
  r->eflags = static_cast<uintptr_t>(regs.eflags);
  return 0;
}

} // extern "C"
