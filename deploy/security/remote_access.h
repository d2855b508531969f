// Checks on remote-access values before they reach a mount or share-listing command, and the
// private credentials file the SMB commands read the user name and password from.
#ifndef ZRV_DEPLOY_SECURITY_REMOTE_ACCESS_H
#define ZRV_DEPLOY_SECURITY_REMOTE_ACCESS_H

#include <string>

namespace zrv::deploy::security {

enum class ValueKind { Host, ExportPath, Share, User, Password, Workgroup, MountPoint };

// True when `value` may be passed to a command as the given kind: bounded length, no control
// characters, no leading "-" where it could be read as an option (user names and passwords only
// ever go through a credentials file), and the kind's own characters.
bool acceptableValue(ValueKind kind, const std::string &value);

// A credentials file created exclusively with mode 0600 in the host's /tmp, removed when the
// object goes. `text` is its whole content.
class CredentialsFile {
public:
  explicit CredentialsFile(const std::string &text);
  ~CredentialsFile();
  CredentialsFile(const CredentialsFile &) = delete;
  CredentialsFile &operator=(const CredentialsFile &) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

}  // namespace zrv::deploy::security

#endif
