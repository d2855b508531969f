// Management channel client (see zrvci.h).
#include "zrvci.h"

#include "hwio.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Sets up message channels through the device and moves messages over their shared rings. Create
// and open fill a request record and hand it to one common routine, which runs the ioctl, maps the
// channel memory and returns the record as the handle. Send and receive then take a descriptor
// from a ring, copy the data and post the descriptor back, checking first for a reset. Close
// undoes mapping and open. The record also holds the device descriptor, which the receive wait
// needs.
static_assert(sizeof(ZRVCI_REQUEST) == 356, "the channel request record is 356 bytes");
// The driver reads and writes the record by byte position, so these offsets must not move. The
// size is also encoded in the create and open codes: 0x164 is 356.
static_assert(offsetof(ZRVCI_REQUEST, option) == 64);
static_assert(offsetof(ZRVCI_REQUEST, name_wanted) == 84);
static_assert(offsetof(ZRVCI_REQUEST, name) == 88);
static_assert(offsetof(ZRVCI_REQUEST, block) == 216);
static_assert(offsetof(ZRVCI_REQUEST, status) == 344);
static_assert(offsetof(ZRVCI_REQUEST, key) == 348);
static_assert(offsetof(ZRVCI_REQUEST, fd) == 352);
static_assert(sizeof(ci_channel_block) == 64);

// The agent log of the program, when it has one (the peer managers do); plain standard error else.
extern "C" int agentlog_fprintf(FILE *stream, const char *format, ...) __attribute__((weak));

namespace {

// Zero means never initialised, because ZrvCiInitialize stores -1 when it is given 0.
std::atomic<int> g_initValue{0};

// The handle: the request record first, then the mapping of the channel's memory.
struct Channel {
  ZRVCI_REQUEST record;
  // Null until the mapping succeeds, which tells freeChannel whether there is anything to unmap.
  void *map;
  size_t mapLength;
};
static_assert(offsetof(Channel, record) == 0);

// Valid only for handles made by requestChannel: the record is the first member, so both pointers
// are the same address. A bare ZRVCI_REQUEST has no mapping fields behind it.
Channel *channelOf(ZRVCI_HANDLE h) { return reinterpret_cast<Channel *>(h); }

ci_channel_block *blockOf(ZRVCI_REQUEST *r) { return reinterpret_cast<ci_channel_block *>(r->block); }

// Indexed by status code, so the order is fixed and the last entry, 40, serves as the text for
// unknown codes.
constexpr const char *kTexts[] = {
    "Successful.",
    "ZRVCIDRV driver is not loaded.",
    "Unable to locate the device on this system.",
    "Memory allocation error.",
    "Bad name for the target connection object.",
    "The requested number of descriptors is not supported.",
    "The requested descriptor size is not supported.",
    "Unable to map device's base address register (BAR).",
    "Unable to map device's doorbell base address.",
    "Unable to map device's shared ram base address.",
    "The device is not reporting a shared memory region.",
    "The requested channel priority is not supported.",
    "All channels are currently in use for the requested priority.",
    "All connection objects are currently in use.",
    "Unable to allocate host memory for the target channel.",
    "Unable to map channel's host memory into caller's address space.",
    "Unable to map channel's send descriptor pool into caller's address space.",
    "Unable to map channel's recv descriptor pool into caller's address space.",
    "Unable to map channel's doorbell aperature into caller's address space.",
    "The driver is unable to process the specified object type.",
    "The send fifo is full.",
    "The receive fifo is empty.",
    "The requested message size is larger than the target descriptor size.",
    "The channel is still in use by 1 or more processes.",
    "Access to the requested channel is denied.",
    "The requested channel cannot be opened because it is marked for deletion.",
    "A valid key must be specified to open a channel.",
    "The device signature does not match this version of the ZRVCIDRV driver.",
    "There are no channels pending service of the receive fifo.",
    "A signal event could not be created for a channel.",
    "A connection to the channel's event signal could not be obtained.",
    "The requested function is not implemented.",
    "The channel has no more pending waiters to alert.",
    "The requested function for the target channel only supports polling.",
    "The routine timedout without completing the request.",
    "The channel interface is not initialized.",
    "The adapter is not responding to a channel request.",
    "The caller's environment context is not valid for this function.",
    "The target channel has been disconnected due to an adapter reset.",
    "An invalid parameter was passed to this routine.",
    "Error code not supported.",
};
static_assert(sizeof kTexts / sizeof kTexts[0] == 41);

// Maps the channel's memory and turns the block's offsets into addresses. Every offset must lie
// inside the mapping the driver announced; a block that does not fit is refused.
int mapChannel(Channel *c) {
  ci_channel_block *b = blockOf(&c->record);
  // At this point the driver word holds the size of the mapping; zero and anything above 1 GiB are
  // refused.
  const uint64_t length = b->driver_word;
  if (length == 0 || length > (uint64_t{1} << 30)) return ZRVCI_MAP_FAILED;
  for (uint64_t off : {b->send_ring, b->send_pool, b->recv_ring, b->recv_pool, b->doorbell})
    if (off >= length) return ZRVCI_MAP_FAILED;
  void *p = hwio_mmap(c->record.fd, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, 0);
  if (p == MAP_FAILED) return ZRVCI_MAP_FAILED;
  c->map = p;
  c->mapLength = static_cast<size_t>(length);
  const uint64_t base = reinterpret_cast<uintptr_t>(p);
  // Must run exactly once per record, after the offset check: a second pass would add the base
  // twice. On the failure paths above the fields remain offsets, and only freeChannel follows,
  // which does not use them.
  b->send_ring += base;
  b->send_pool += base;
  b->recv_ring += base;
  b->recv_pool += base;
  b->doorbell += base;
  return ZRVCI_SUCCESS;
}

// Also takes half-built channels: a null pointer, a channel not yet mapped, or one whose
// descriptor is still -1.
void freeChannel(Channel *c) {
  if (c == nullptr) return;
  if (c->map != nullptr) hwio_munmap(c->map, c->mapLength);
  if (c->record.fd >= 0) hwio_close(c->record.fd);
  std::free(c);
}

// The create and open calls: open the device, run the ioctl on a filled record, map the channel.
int requestChannel(unsigned long ioctlCode, const ZRVCI_REQUEST &fill, ZRVCI_HANDLE *handle) {
  if (handle) *handle = nullptr;
  int fd = hwio_open(ZRVCI_DEVICE, O_RDWR);
  if (fd < 0) return ZRVCI_DRIVER_NOT_LOADED;
  auto *c = static_cast<Channel *>(std::calloc(1, sizeof(Channel)));
  if (c == nullptr) {
    hwio_close(fd);
    return ZRVCI_NO_MEMORY;
  }
  c->record = fill;
  // The copied record has status 0, which means success. Presetting an error makes an ioctl that
  // never writes the status count as failed.
  c->record.status = ZRVCI_BAD_NAME;
  c->record.fd = -1;
  hwio_ioctl(fd, ioctlCode, &c->record); // the outcome is the record's status word
  // Stored only after the exchange with the driver; from here on freeChannel closes the
  // descriptor.
  c->record.fd = fd;
  int status = static_cast<int>(c->record.status);
  if (status == ZRVCI_SUCCESS) status = mapChannel(c);
  // Driver refusals and mapping failures leave through the same cleanup, and the caller's handle
  // stays null.
  if (status != ZRVCI_SUCCESS) {
    freeChannel(c);
    return status;
  }
  if (handle) *handle = &c->record;
  return ZRVCI_SUCCESS;
}

// A nonzero reset word in either ring disconnects the whole channel. The words are read through
// mapped addresses, so the handle must be fully set up.
bool channelReset(ZRVCI_REQUEST *r) {
  ci_channel_block *b = blockOf(r);
  auto ring = [](uint64_t a) { return reinterpret_cast<void *>(static_cast<uintptr_t>(a)); };
  return ci_queue_reset_word(ring(b->send_ring)) != 0 || ci_queue_reset_word(ring(b->recv_ring)) != 0;
}

// The packed word holds the size as a power of two, so 7 stands for 128 bytes.
unsigned descriptorSize(uint64_t packed) { return 1u << CI_PACKED_LOG2(packed); }

} // namespace

extern "C" {

int ZrvCiInitialize(int value) {
  g_initValue = value == 0 ? -1 : value;
  return 0;
}

int ZrvCiInitializeEx(int value) { return ZrvCiInitialize(value); }

int zrvci_initialize_value(void) { return g_initValue; }

// name is output only: its content is ignored, and it must have room for 128 bytes, since the
// whole field is copied back on success. A null key is sent as 0.
int ZrvCiCreate(char *name, ZRVCI_HANDLE *handle, uint32_t send_count, uint32_t send_size, uint32_t recv_count,
                uint32_t recv_size, uint32_t option, const uint32_t *key) {
  ZRVCI_REQUEST fill{};
  fill.option = option;
  fill.send_count = send_count;
  fill.send_size = send_size;
  fill.recv_count = recv_count;
  fill.recv_size = recv_size;
  fill.name_wanted = name != nullptr ? 1 : 0;
  fill.key = key != nullptr ? *key : 0;
  ZRVCI_HANDLE h = nullptr;
  int status = requestChannel(ZRVCI_IOCTL_CREATE, fill, &h);
  if (status == ZRVCI_SUCCESS && name != nullptr) std::memcpy(name, h->name, ZRVCI_NAME_SIZE);
  // Without a place to return the handle nobody could close the channel, so it is closed here;
  // after a failure h is null, which ZrvCiClose accepts.
  if (handle) *handle = h;
  else ZrvCiClose(h);
  return status;
}

int ZrvCiOpen(const char *name, ZRVCI_HANDLE *handle) {
  if (handle) *handle = nullptr;
  if (name == nullptr) return ZRVCI_KEY_REQUIRED;
  ZRVCI_REQUEST fill{};
  // Longer names are cut at 128 bytes, and shorter ones are padded by the zeroed record.
  std::memcpy(fill.name, name, strnlen(name, ZRVCI_NAME_SIZE)); // a full 128-byte name has no terminator
  fill.name_wanted = 1;
  return requestChannel(ZRVCI_IOCTL_OPEN, fill, handle);
}

// Afterwards the handle and the channel block obtained from it are invalid. A null handle is
// accepted.
int ZrvCiClose(ZRVCI_HANDLE handle) {
  freeChannel(channelOf(handle));
  return 0;
}

// Takes a free descriptor from queue 0, fills it, posts it and rings the doorbell. Bad arguments,
// a reset and a wait request are ruled out in that order before a descriptor is taken, so these
// failures leave the ring unchanged.
int ZrvCiSend(ZRVCI_HANDLE handle, const void *data, uint32_t length, int *status, int wait) {
  int st = ZRVCI_SUCCESS;
  int placed = 0;
  if (handle == nullptr || (data == nullptr && length > 0)) {
    st = ZRVCI_INVALID_PARAMETER;
  } else if (channelReset(handle)) {
    st = ZRVCI_ADAPTER_RESET;
  } else if (wait) {
    st = ZRVCI_POLLING_ONLY;
  } else {
    ci_channel_block *b = blockOf(handle);
    unsigned index = 0, room = 0;
    void *address = nullptr;
    if (!ci_queue_get(b, 0, &index, &room, &address)) {
      st = ZRVCI_SEND_FULL;
    } else {
      // A descriptor never holds more than its size, whatever its entry says.
      room = room < descriptorSize(b->send_packed) ? room : descriptorSize(b->send_packed);
      uint32_t n = length;
      // An oversized message is shortened but still sent: 5000 bytes into a 4096-byte descriptor
      // place 4096 with status 22.
      if (n > room) {
        n = room;
        st = ZRVCI_MESSAGE_TOO_LARGE;
      }
      if (n > 0) std::memcpy(address, data, n);
      // Posting hands the descriptor over, so the data must be in place before it and the
      // descriptor must not be written after it.
      ci_queue_post(b, 0, index, n);
      // The release store keeps the data and the ring entry ordered before the doorbell.
      __atomic_store_n(reinterpret_cast<uint32_t *>(static_cast<uintptr_t>(b->doorbell)), 1u, __ATOMIC_RELEASE);
      placed = static_cast<int>(n);
    }
  }
  if (status) *status = st;
  return placed;
}

int ZrvCiRecv(ZRVCI_HANDLE handle, void *buffer, uint32_t length, int *status, uint32_t *wait) {
  int st = ZRVCI_SUCCESS;
  int copied = 0;
  if (handle == nullptr || (buffer == nullptr && length > 0)) {
    if (status) *status = ZRVCI_INVALID_PARAMETER;
    return 0;
  }
  ci_channel_block *b = blockOf(handle);
  // Runs at most twice: if the first pass finds nothing and a wait was asked for, the ring is
  // tried once more after it.
  for (;;) {
    // Checked again on the second pass, so a reset that happens during the wait is noticed.
    if (channelReset(handle)) {
      // The symbol is weak, so its address is null when the program does not define it.
      if (agentlog_fprintf) agentlog_fprintf(stderr, "***Channel Reset\n");
      else std::fprintf(stderr, "***Channel Reset\n");
      st = ZRVCI_ADAPTER_RESET;
      break;
    }
    unsigned index = 0, size = 0;
    void *address = nullptr;
    if (ci_queue_get(b, 1, &index, &size, &address)) {
      const unsigned full = descriptorSize(b->recv_packed);
      unsigned msg = size < full ? size : full;
      uint32_t n = msg;
      // What does not fit is lost, since the descriptor is given back right after the copy. A
      // 12-byte answer is recorded as 16, so a 12-byte buffer gets all of it and still status 22.
      if (n > length) {
        n = length;
        st = ZRVCI_MESSAGE_TOO_LARGE;
      }
      if (n > 0) std::memcpy(buffer, address, n);
      // Posted with the full size, not the message length, to offer the whole descriptor again.
      // The copy must come first.
      ci_queue_post(b, 1, index, full); // the descriptor is free again
      copied = static_cast<int>(n);
      break;
    }
    // Reached by a polling caller, and after the one wait if the ring is still empty.
    if (wait == nullptr) {
      st = ZRVCI_RECV_EMPTY;
      break;
    }
    // The driver works on a copy, so the caller's value is unchanged.
    uint32_t value = *wait;
    // Whatever the cause, a failed wait is answered with status 38; the errno text goes only to
    // standard error.
    if (hwio_ioctl(handle->fd, ZRVCI_IOCTL_WAIT, &value) < 0) {
      std::fprintf(stderr, "IOCTL returned with failure: %s\n", std::strerror(errno));
      st = ZRVCI_ADAPTER_RESET;
      break;
    }
    wait = nullptr; // one wait per call
  }
  if (status) *status = st;
  return copied;
}

// Accepts any number and never returns null; the text is static and must not be freed.
const char *ZrvCiErrorText(int status) {
  if (status < 0 || status > ZRVCI_UNSUPPORTED_CODE) status = ZRVCI_UNSUPPORTED_CODE;
  return kTexts[status];
}

// The block's ring, pool and doorbell fields already hold addresses of this process. The pointer
// lies inside the handle and is valid until the close.
ci_channel_block *zrvci_channel_block(ZRVCI_HANDLE handle) {
  return handle == nullptr ? nullptr : blockOf(handle);
}

} // extern "C"
