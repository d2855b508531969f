/*
 * Supplies the eight-byte management key from a settings file, or the built-in default when that
 * file yields none. The result is cached on first use; after a reload the next call reads again,
 * so don't hold the returned reference across one.
 */
#include "model/commands/management_key.h"

#include "host_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace {

std::optional<ManagementKey> gKey;

std::optional<ManagementKey> readSetting() {
  std::string path = zrv::hostPath(kManagementKeyFile);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  struct stat st;
  char buf[16];
  ssize_t n = -1;
  // Checked on the open descriptor, so the file examined is the one read. A failed check leaves n
  // at -1, which selects the default.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 &&
      (st.st_uid == 0 || st.st_uid == ::geteuid()))
    n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  // One trailing newline is allowed; the larger buffer lets longer content show up as a wrong
  // length.
  if (n == 9 && buf[8] == '\n')
    n = 8;
  if (n != 8)
    return std::nullopt;
  ManagementKey key;
  for (int i = 0; i < 8; ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (c < 0x20 || c > 0x7E)
      return std::nullopt;
    key[static_cast<std::size_t>(i)] = c;
  }
  return key;
}

} // namespace

const ManagementKey &defaultManagementKey() {
  static const ManagementKey key = {'Z', 'R', 'V', 'Y', 'E', 'L', 'M', 'O'};
  return key;
}

const ManagementKey &managementIdentifierKey() {
  if (!gKey)
    gKey = readSetting().value_or(defaultManagementKey());
  return *gKey;
}

void reloadManagementKey() { gKey.reset(); }
