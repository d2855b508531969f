#include "wire_io.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zrv::wire {

static bool sendAll(int sock, const void *data, size_t len) {
  const char *p = static_cast<const char *>(data);
  while (len > 0) {
    ssize_t n = send(sock, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

static bool recvAll(int sock, void *data, size_t len) {
  char *p = static_cast<char *>(data);
  while (len > 0) {
    ssize_t n = recv(sock, p, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// The header and the payload go out in one sendmsg, so a message costs one system call.
bool sendMessage(int sock, const Header &h, const void *payload, int passFd) {
  iovec iov[2] = {{const_cast<Header *>(&h), sizeof h},
                  {const_cast<void *>(payload), h.length}};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = h.length ? 2 : 1;
  if (passFd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cm), &passFd, sizeof(int));
  }
  ssize_t n;
  do {
    n = sendmsg(sock, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  size_t sent = static_cast<size_t>(n);
  if (sent < sizeof h) {
    if (!sendAll(sock, reinterpret_cast<const char *>(&h) + sent, sizeof h - sent)) return false;
    sent = sizeof h;
  }
  size_t done = sent - sizeof h;
  return done >= h.length ||
         sendAll(sock, static_cast<const char *>(payload) + done, h.length - done);
}

// The header and, for a short message, its payload come in one recvmsg. Reading past the header
// never takes bytes of a later message, since a peer sends its next message only once this one is
// answered (each side waits for the other's reply).
bool receiveMessage(int sock, Header &h, std::vector<uint8_t> &payload, int *receivedFd) {
  if (receivedFd) *receivedFd = -1;
  // A short payload lands in a buffer of this thread's and is copied out at its length, so a
  // message costs no clearing of a payload-sized buffer.
  constexpr size_t kInline = 4096;
  thread_local uint8_t inlineBuffer[kInline];
  iovec iov[2] = {{&h, sizeof h}, {inlineBuffer, kInline}};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = 2;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    payload.clear();
    return false;
  }
  for (cmsghdr *cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
    if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(cm), sizeof fd);
      if (receivedFd && *receivedFd < 0)
        *receivedFd = fd;
      else
        close(fd);
    }
  }
  size_t got = static_cast<size_t>(n);
  if (got < sizeof h) {
    if (!recvAll(sock, reinterpret_cast<char *>(&h) + got, sizeof h - got)) return false;
    got = sizeof h;
  }
  size_t have = got - sizeof h;
  if (h.length > kMaxPayload || have > h.length) {
    payload.clear();
    return false;
  }
  payload.assign(inlineBuffer, inlineBuffer + have);
  payload.resize(h.length);
  return have == h.length || recvAll(sock, payload.data() + have, h.length - have);
}

int connectUnix(const char *path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t len = std::strlen(path);
  if (len >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path, len + 1);
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    int e = errno;
    close(s);
    errno = e;
    return -1;
  }
  return s;
}

} // namespace zrv::wire
