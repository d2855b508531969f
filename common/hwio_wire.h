// The wire protocol between hwio and a simulated device (a UNIX-domain stream socket).
//
// Every message is a 40-byte header followed by `length` payload bytes. A connection carries one
// open file of the device at a time: a file is opened with OPEN (or joined with ATTACH, an extra
// connection to a file opened earlier, so that one handle can make concurrent calls). A call is one
// request from hwio (IOCTL, READ, WRITE, MMAP, CLOSE); while serving it the device may send any
// number of COPYIN / COPYOUT requests, each answered by a DATA message, before it sends DONE. DONE
// carries the result: a value >= 0, or minus an errno; for READ the payload holds the bytes read;
// for MMAP the file descriptor of the shared memory comes with DONE as ancillary data (SCM_RIGHTS)
// and the `b` field gives the offset within it. After CLOSE the connection holds no file and may
// OPEN or ATTACH again, so a process can keep it for its next open of the node.
//
// One round trip per call. An IOCTL whose code encodes an argument size may carry the argument's
// bytes as its payload (read from the caller's memory at `b`): the device then copies in from them
// without asking. Copy-outs are batched: the device sends them with its next message (COPYIN,
// COPYOUT or DONE) as `batch` leading payload bytes of records {u64 address, u64 length, bytes},
// and hwio writes them, in order, before it acts on the message. A COPYOUT message carries only a
// batch (sent when the batch grows large). A batched copy-out that hwio cannot write makes a call
// that would have succeeded fail with EFAULT.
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
  OP_COPYOUT = 17,// device -> hwio: a batch of copy-outs    -> DATA a = 0 or -EFAULT
  OP_DATA = 18,
  OP_DONE = 19,
};

struct Header {
  uint32_t op;
  uint32_t length; // payload bytes that follow
  uint64_t a;
  uint64_t b;
  uint64_t c;
  uint64_t batch; // leading payload bytes that are batched copy-outs (device -> hwio messages)
};
static_assert(sizeof(Header) == 40, "wire header is 40 bytes");
static_assert(offsetof(Header, a) == 8 && offsetof(Header, c) == 24, "wire header layout");

// The largest payload one message may carry; longer transfers are refused with EINVAL.
constexpr uint32_t kMaxPayload = 16u << 20;

// One batched copy-out: `length` bytes for `address` follow it.
struct BatchRecord {
  uint64_t address;
  uint64_t length;
};
static_assert(sizeof(BatchRecord) == 16, "batch record is 16 bytes");

// A batch grows to at most this many bytes before it is sent on its own.
constexpr uint32_t kMaxBatch = 1u << 20;

} // namespace zrv::wire
#endif

#endif
