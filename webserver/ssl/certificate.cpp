/*
 * Loads or creates a private key, then keeps an X.509 certificate on disk that belongs to it. The
 * key is settled first because the certificate is checked against it and, if need be, signed with
 * it. New files of both kinds go through the same temporary-file-and-rename helper. Errors travel
 * back as text, with an empty string for success.
 */
#include "ssl/certificate.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace zrv::web {
namespace {

struct Deleter {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
  void operator()(X509 *p) const { X509_free(p); }
  void operator()(FILE *p) const { std::fclose(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter>;
using CertPtr = std::unique_ptr<X509, Deleter>;
using FilePtr = std::unique_ptr<FILE, Deleter>;

// Writes `path` through a temporary file and a rename, so a reader never sees half a file.
template <typename WriteFn> bool writeFileAtomically(const std::string &path, mode_t mode, WriteFn write) {
  std::string tmp = path + ".new";
  ::unlink(tmp.c_str());
  // O_EXCL makes the open fail if something has reappeared under the temporary name. The umask can
  // strip bits from `mode` here (0644 under umask 077 gives 0600), so fchmod sets them again.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  ::fchmod(fd, mode);
  FILE *f = ::fdopen(fd, "w");
  if (f == nullptr) {
    ::close(fd);
    return false;
  }
  bool ok = write(f);
  // Buffered data may reach the disk only in fclose, so its result counts too, and it comes first
  // so that the file is closed even after a failed write.
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// Creates each missing directory above `path`: for "/a/b/key" it tries "/a", then "/a/b". Results
// are ignored, since existing directories fail as well.
void makeParent(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  std::string dir = path.substr(0, slash);
  for (size_t p = 1; p <= dir.size(); ++p)
    if (p == dir.size() || dir[p] == '/') ::mkdir(dir.substr(0, p).c_str(), 0755);
}

CertPtr makeSelfSigned(EVP_PKEY *key, const std::string &commonName) {
  CertPtr cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  // With the top bit clear, the serial's DER form needs no extra leading zero byte.
  serial[0] &= 0x7f;
  uint64_t s = 0;
  for (unsigned char b : serial) s = (s << 8) | b;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), s);
  // Starting an hour back lets clients whose clocks run slightly behind accept it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>(commonName.c_str()), -1, -1, 0);
  // Issuer equals subject in a self-signed certificate. The name is copied, so CN must be added
  // before this.
  X509_set_issuer_name(cert.get(), name);
  if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
  // Signing comes last because the signature covers the fields set above.
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

} // namespace

std::string ensureCertificate(const std::string &keyPath, const std::string &certPath,
                              const std::string &commonName) {
  makeParent(keyPath);
  makeParent(certPath);
  KeyPtr key;
  if (FilePtr f{std::fopen(keyPath.c_str(), "r")}) {
    key.reset(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
    if (!key) return "the key file " + keyPath + " cannot be read";
  } else if (errno == ENOENT) {
    key.reset(EVP_EC_gen("P-256"));
    if (!key) return "no key could be made";
    if (!writeFileAtomically(keyPath, 0600, [&](FILE *out) {
          return PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        }))
      return "the key file " + keyPath + " cannot be written";
  } else {
    return "the key file " + keyPath + " cannot be opened";
  }

  bool matches = false;
  if (FilePtr f{std::fopen(certPath.c_str(), "r")}) {
    CertPtr cert(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
    // Only the key is compared, so a different `commonName` alone keeps the present certificate.
    matches = cert && X509_check_private_key(cert.get(), key.get()) == 1;
  }
  if (matches) return {};
  CertPtr cert = makeSelfSigned(key.get(), commonName);
  if (!cert) return "no certificate could be made";
  if (!writeFileAtomically(certPath, 0644, [&](FILE *out) { return PEM_write_X509(out, cert.get()) == 1; }))
    return "the certificate file " + certPath + " cannot be written";
  return {};
}

} // namespace zrv::web
