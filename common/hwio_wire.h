// The wire protocol between hwio and a simulated device (a UNIX-domain stream socket).
//
// Every message is a 40-byte header followed by `length` payload bytes. A connection carries one
// open file of the device: the first message is OPEN (or ATTACH, which joins an extra connection to
// a file opened earlier, so that one handle can make concurrent calls). A call is one request from
// hwio (IOCTL, READ, WRITE, MMAP, CLOSE); while serving it the device may send any number of
// COPYIN / COPYOUT requests, each answered by a DATA message, before it sends DONE. DONE carries
// the result: a value >= 0, or minus an errno; for READ the payload holds the bytes read; for MMAP
// the file descriptor of the shared memory comes with DONE as ancillary data (SCM_RIGHTS) and the
// `b` field gives the offset within it.
#ifndef ZRV_COMMON_HWIO_WIRE_H
#define ZRV_COMMON_HWIO_WIRE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
namespace zrv::wire {

enum Op : uint32_t {
  OP_OPEN = 1,    // a = open flags            -> DONE a = file id or -errno
  OP_ATTACH = 2,  // a = file id               -> DONE a = 0 or -errno
  OP_IOCTL = 3,   // a = request, b = argument address
  OP_READ = 4,    // a = byte count            -> DONE payload = bytes read
  OP_WRITE = 5,   // payload = bytes
  OP_MMAP = 6,    // a = length, b = offset, c = prot -> DONE + fd, b = offset in the fd
  OP_CLOSE = 7,   // release the open file
  OP_COPYIN = 16, // device -> hwio: a = address, b = length -> DATA payload, a = 0 or -EFAULT
  OP_COPYOUT = 17,// device -> hwio: a = address, payload    -> DATA a = 0 or -EFAULT
  OP_DATA = 18,
  OP_DONE = 19,
};

struct Header {
  uint32_t op;
  uint32_t length; // payload bytes that follow
  uint64_t a;
  uint64_t b;
  uint64_t c;
  uint64_t reserved;
};
static_assert(sizeof(Header) == 40, "wire header is 40 bytes");
static_assert(offsetof(Header, a) == 8 && offsetof(Header, c) == 24, "wire header layout");

// The largest payload one message may carry; longer transfers are refused with EINVAL.
constexpr uint32_t kMaxPayload = 16u << 20;

} // namespace zrv::wire
#endif

#endif
