/*
 * Judges values before they are put into command arguments or credentials, and keeps credentials
 * text in a temporary file for as long as its object lives. The checks go from length and leading
 * character to control characters and then to the rules of the kind. A CredentialsFile that could
 * not be written whole has an empty path.
 */
#include "remote_access.h"

#include "host_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace zrv::deploy::security {

bool acceptableValue(ValueKind kind, const std::string &v) {
  size_t limit = (kind == ValueKind::ExportPath || kind == ValueKind::MountPoint) ? 1023 : 255;
  // User names and passwords travel in a credentials file, never as arguments, so a leading "-"
  // is an ordinary character there.
  bool inFile = kind == ValueKind::User || kind == ValueKind::Password;
  if (v.empty() || v.size() > limit || (v[0] == '-' && !inFile)) return false;
  for (unsigned char c : v)
    if (std::iscntrl(c)) return false;
  switch (kind) {
    case ValueKind::Host:
      for (unsigned char c : v)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
      return true;
    case ValueKind::ExportPath:
    case ValueKind::MountPoint:
      return v[0] == '/';
    case ValueKind::Share:
      return v.find('/') == std::string::npos && v.find('\\') == std::string::npos;
    default:
      return true;
  }
}

CredentialsFile::CredentialsFile(const std::string &text) {
  std::string dir = zrv::hostPath("/tmp");
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) dir = "/tmp";
  std::string tmpl = dir + "/zrvsecurity.XXXXXX";
  int fd = ::mkstemp(tmpl.data());  // O_EXCL, mode 0600
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  // A short write counts as failure: path_ stays empty, so ok() is false and the destructor
  // removes nothing.
  if (!written) {
    ::unlink(tmpl.c_str());
    return;
  }
  path_ = tmpl;
}

CredentialsFile::~CredentialsFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace zrv::deploy::security
