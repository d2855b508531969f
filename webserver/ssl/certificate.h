// The server's key and self-signed certificate under the WBEM directory.
#ifndef ZRV_WEBSERVER_SSL_CERTIFICATE_H
#define ZRV_WEBSERVER_SSL_CERTIFICATE_H

#include <string>

namespace zrv::web {

// Makes sure a key (made when missing, mode 0600) and a certificate that matches it exist at the
// given resolved paths. A missing certificate, an unreadable one or one made for another key is
// replaced by a new self-signed certificate for `commonName`. Returns "" or what went wrong; a key
// file that exists but cannot be read is an error, never overwritten.
std::string ensureCertificate(const std::string &keyPath, const std::string &certPath,
                              const std::string &commonName);

} // namespace zrv::web

#endif
