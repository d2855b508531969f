// The deployment transport over named pipes (see vrk_transport.h).
#include "vrk_transport.h"

#include "host_path.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr uint32_t kFrameMagic = 0x314B5256;  // "VRK1"
constexpr size_t kFrameHeaderSize = 32;
constexpr int kMaxHandles = 64;
constexpr int kFrameWaitMs = 250;  // a started frame must complete within this time (writers send it whole)
constexpr int kFrameFinishMs = 5000;  // a writer waits this long for room to finish a started frame

struct Connection {
  int fd = -1;
  std::string path;
  std::mutex sendLock;
  std::mutex receiveLock;
};

std::mutex tableLock;
Connection table[kMaxHandles];

Connection *lookup(int handle) {
  if (handle < 0 || handle >= kMaxHandles) return nullptr;
  std::lock_guard<std::mutex> g(tableLock);
  return table[handle].fd >= 0 ? &table[handle] : nullptr;
}

void putWord(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t getWord(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes all of `n` bytes, waiting for room on a full pipe. Once part of the frame is on the pipe
// it waits much longer before giving up, since a frame left unfinished tears the stream.
bool writeAll(int fd, const unsigned char *p, size_t n) {
  bool started = false;
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      started = true;
    } else if (w < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      if (::poll(&pfd, 1, started ? kFrameFinishMs : kFrameWaitMs) <= 0) return false;
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Waits a bounded time until the pipe has room for all `n` bytes, so a frame is normally written
// whole or not at all: a frame given up half way would leave the reader a torn stream. (The pipe
// counts room in pages, so this byte count can still promise too much; writeAll then finishes.)
bool waitForRoom(int fd, size_t n) {
  int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  if (capacity <= 0 || n > static_cast<size_t>(capacity)) return true;  // cannot tell: just write
  for (int waited = 0;; ++waited) {
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0) return true;
    if (static_cast<size_t>(capacity - queued) >= n) return true;
    if (waited >= kFrameWaitMs) return false;
    ::poll(nullptr, 0, 1);
  }
}

// Reads exactly `n` bytes of a frame that has begun, waiting a bounded time for the rest.
bool readAll(int fd, unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
    } else if (r < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, kFrameWaitMs) <= 0) return false;
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Throws away whatever is waiting on the pipe after a malformed frame.
void drain(int fd) {
  unsigned char scratch[4096];
  while (::read(fd, scratch, sizeof scratch) > 0) {
  }
}

// Logs a refused frame; called once what was waiting has been drained, so a sender that waits
// for this line finds its next frame read, not thrown away.
void refuse(const Connection &c, const char *tag, const char *why) {
  std::fprintf(stderr, "VRK transport (%s): refused packet on %s: %s\n", tag ? tag : "?",
               c.path.c_str(), why);
}

// Letters of the token format; anything else ends the format with an error.
int valueSize(char letter) {
  switch (letter) {
    case 'U':
    case 'L':
      return 4;
    case 'B':
    case 'C':
    case 'X':
      return 1;
    case 'S':
      return 0;  // variable
    default:
      return -1;
  }
}

int tokenize(unsigned char *out, const char *format, va_list ap) {
  size_t off = 0;
  for (const char *f = format; *f; ++f) {
    if (*f != '%') continue;
    char letter = *++f;
    int size = valueSize(letter);
    if (size < 0) return -1;
    if (letter == 'U' || letter == 'L') {
      uint32_t v = letter == 'U' ? va_arg(ap, unsigned int) : static_cast<uint32_t>(va_arg(ap, int));
      if (off + 4 > VRK_MAX_DATA) return -1;
      putWord(out + off, v);
      off += 4;
    } else if (size == 1) {
      int v = va_arg(ap, int);
      if (off + 1 > VRK_MAX_DATA) return -1;
      out[off++] = static_cast<unsigned char>(v);
    } else {
      const char *s = va_arg(ap, const char *);
      if (s == nullptr) s = "";
      size_t len = std::strlen(s) + 1;
      if (off + len > VRK_MAX_DATA) return -1;
      std::memcpy(out + off, s, len);
      off += len;
    }
  }
  return static_cast<int>(off);
}

int detokenize(const unsigned char *in, const char *format, int offset, va_list ap) {
  if (offset < 0 || offset > VRK_MAX_DATA) return -1;
  size_t off = static_cast<size_t>(offset);
  for (const char *f = format; *f; ++f) {
    if (*f != '%') continue;
    char letter = *++f;
    int size = valueSize(letter);
    if (size < 0) return -1;
    if (size == 4) {
      if (off + 4 > VRK_MAX_DATA) return -1;
      uint32_t v = getWord(in + off);
      off += 4;
      if (letter == 'U')
        *va_arg(ap, uint32_t *) = v;
      else
        *va_arg(ap, int32_t *) = static_cast<int32_t>(v);
    } else if (size == 1) {
      if (off + 1 > VRK_MAX_DATA) return -1;
      unsigned char v = in[off++];
      if (letter == 'C')
        *va_arg(ap, signed char *) = static_cast<signed char>(v);
      else
        *va_arg(ap, unsigned char *) = v;
    } else {
      const void *end = std::memchr(in + off, 0, VRK_MAX_DATA - off);
      if (end == nullptr) return -1;
      size_t len = static_cast<size_t>(static_cast<const unsigned char *>(end) - (in + off)) + 1;
      char *dst = va_arg(ap, char *);
      if (dst) std::memcpy(dst, in + off, len);
      off += len;
    }
  }
  return static_cast<int>(off);
}

}  // namespace

extern "C" int OpenVRKTransport(const char *path) {
  if (path == nullptr || *path == '\0') return VRK_TRANSPORT_BAD_ARGUMENT;
  std::string host = zrv::hostPath(path);
  if (::mkfifo(host.c_str(), 0600) != 0 && errno != EEXIST) return VRK_TRANSPORT_NO_PIPE;
  // Read-write, so that opening never waits for the other end and writes never find it missing.
  int fd = ::open(host.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? VRK_TRANSPORT_REFUSED : VRK_TRANSPORT_OPEN_FAILED;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    std::fprintf(stderr, "VRK transport: refusing %s: not a private pipe of this user\n",
                 host.c_str());
    ::close(fd);
    return VRK_TRANSPORT_REFUSED;
  }
  std::lock_guard<std::mutex> g(tableLock);
  for (int h = 0; h < kMaxHandles; ++h) {
    if (table[h].fd < 0) {
      table[h].fd = fd;
      table[h].path = host;
      return h;
    }
  }
  ::close(fd);
  return VRK_TRANSPORT_NO_SLOT;
}

extern "C" void CloseVRKTransport(int handle) {
  if (handle < 0 || handle >= kMaxHandles) return;
  Connection &c = table[handle];
  std::scoped_lock g(c.sendLock, c.receiveLock);
  std::lock_guard<std::mutex> t(tableLock);
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
  c.path.clear();
}

extern "C" int VRKTransportDescriptor(int handle) {
  Connection *c = lookup(handle);
  return c ? c->fd : -1;
}

extern "C" int ReceiveVRKDataAsyncRaw(int handle, VRK_HEADER_PACKET *header, void *data,
                                      const char *tag) {
  Connection *c = lookup(handle);
  if (c == nullptr || header == nullptr) return VRK_TRANSPORT_BAD_HANDLE;
  std::lock_guard<std::mutex> g(c->receiveLock);
  unsigned char frame[kFrameHeaderSize];
  ssize_t r;
  // The whole header in one read where it has arrived (a read never takes more than it asks for,
  // so nothing of the next frame is taken with it).
  do {
    r = ::read(c->fd, frame, kFrameHeaderSize);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return VRK_TRANSPORT_NOTHING;
  if (!readAll(c->fd, frame + r, kFrameHeaderSize - static_cast<size_t>(r))) {
    drain(c->fd);
    refuse(*c, tag, "short header");
    return VRK_TRANSPORT_BAD_PACKET;
  }
  if (getWord(frame) != kFrameMagic) {
    drain(c->fd);
    refuse(*c, tag, "bad header");
    return VRK_TRANSPORT_BAD_PACKET;
  }
  int32_t fields[7];
  for (int i = 0; i < 7; ++i) fields[i] = static_cast<int32_t>(getWord(frame + 4 + 4 * i));
  int32_t length = fields[6];
  if (length < 0 || length > VRK_MAX_DATA) {
    drain(c->fd);
    refuse(*c, tag, "data length out of range");
    return VRK_TRANSPORT_BAD_PACKET;
  }
  unsigned char buffer[VRK_MAX_DATA];
  if (length > 0 && !readAll(c->fd, buffer, static_cast<size_t>(length))) {
    drain(c->fd);
    refuse(*c, tag, "data shorter than its length");
    return VRK_TRANSPORT_BAD_PACKET;
  }
  header->SrcHandle = fields[0];
  header->DestHandle = fields[1];
  header->LocalSequenceNumber = fields[2];
  header->RemoteSequenceNumber = fields[3];
  header->opCode = static_cast<uint32_t>(fields[4]);
  header->ReturnCode = fields[5];
  header->DataLength = length;
  if (data != nullptr) {
    std::memset(data, 0, VRK_MAX_DATA);
    std::memcpy(data, buffer, static_cast<size_t>(length));
  }
  return 0;
}

extern "C" int SendVRKDataRaw(VRK_HEADER_PACKET *header, void *data, const char *tag) {
  (void)tag;
  if (header == nullptr) return VRK_TRANSPORT_BAD_ARGUMENT;
  if (header->DataLength < 0 || header->DataLength > VRK_MAX_DATA ||
      (header->DataLength > 0 && data == nullptr))
    return VRK_TRANSPORT_BAD_ARGUMENT;
  Connection *c = lookup(header->DestHandle);
  if (c == nullptr) return VRK_TRANSPORT_BAD_HANDLE;
  unsigned char frame[kFrameHeaderSize + VRK_MAX_DATA];
  putWord(frame, kFrameMagic);
  const int32_t fields[7] = {header->SrcHandle,           header->DestHandle,
                             header->LocalSequenceNumber, header->RemoteSequenceNumber,
                             static_cast<int32_t>(header->opCode), header->ReturnCode,
                             header->DataLength};
  for (int i = 0; i < 7; ++i) putWord(frame + 4 + 4 * i, static_cast<uint32_t>(fields[i]));
  size_t n = kFrameHeaderSize;
  if (header->DataLength > 0) {
    std::memcpy(frame + n, data, static_cast<size_t>(header->DataLength));
    n += static_cast<size_t>(header->DataLength);
  }
  std::lock_guard<std::mutex> g(c->sendLock);
  // A write of at most PIPE_BUF bytes goes on the pipe whole or not at all by itself: only a larger
  // frame needs to wait for room first.
  if (n > PIPE_BUF && !waitForRoom(c->fd, n)) return VRK_TRANSPORT_SEND_FAILED;
  return writeAll(c->fd, frame, n) ? 0 : VRK_TRANSPORT_SEND_FAILED;
}

extern "C" int Tokenize(void *out, const char *format, ...) {
  if (out == nullptr || format == nullptr) return -1;
  va_list ap;
  va_start(ap, format);
  int r = tokenize(static_cast<unsigned char *>(out), format, ap);
  va_end(ap);
  return r;
}

extern "C" int DeTokenize(const void *in, const char *format, ...) {
  if (in == nullptr || format == nullptr) return -1;
  va_list ap;
  va_start(ap, format);
  int r = detokenize(static_cast<const unsigned char *>(in), format, 0, ap);
  va_end(ap);
  return r;
}

extern "C" int DeTokenizeWithOffset(const void *in, const char *format, int offset, ...) {
  if (in == nullptr || format == nullptr) return -1;
  va_list ap;
  va_start(ap, offset);
  int r = detokenize(static_cast<const unsigned char *>(in), format, offset, ap);
  va_end(ap);
  return r;
}

static_assert(sizeof(VRK_HEADER_PACKET) == 40, "header: seven 32-bit fields and a pointer slot");
static_assert(offsetof(VRK_HEADER_PACKET, DataLength) == 24);
static_assert(offsetof(VRK_HEADER_PACKET, Data) == 32);
