/*
 * Blocking loopback clients for the server tests. Both the plain HTTP exchange and the TLS
 * certificate fetch open their socket through connectTo, so its time-outs bound every wait, and
 * each closes that socket itself before returning. Failures come back as -1, 0 or an empty string,
 * never as exceptions of their own.
 */
#include "test_client.h"

#include "testing/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

namespace zrv::web::testing {

int connectTo(unsigned port, int timeoutSeconds) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{timeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

unsigned freePort() { return static_cast<unsigned>(::zrv::testing::freeLoopbackPort(SOCK_STREAM)); }

std::string rawExchange(unsigned port, const std::string &request) {
  int fd = connectTo(port);
  if (fd < 0) return "";
  size_t off = 0;
  while (off < request.size()) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break; // the server may answer and close before reading everything
    off += static_cast<size_t>(n);
  }
  std::string answer;
  char buf[4096];
  ssize_t n;
  // Ends on a close (0) as well as on an error or time-out (-1); what has arrived by then is
  // returned, even if incomplete.
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    answer.append(buf, static_cast<size_t>(n));
    // A complete answer ends the exchange even when the server keeps the connection open.
    size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    size_t at = answer.find("Content-Length: ");
    // The header counts only if it starts before the blank line, so body text cannot match. With
    // the blank line at 40 and a length of 5, the answer is complete at 40 + 4 + 5 = 49 bytes.
    size_t length = at != std::string::npos && at < end ? std::strtoul(answer.c_str() + at + 16, nullptr, 10) : 0;
    if (answer.size() >= end + 4 + length) break;
  }
  ::close(fd);
  return answer;
}

int statusOf(const std::string &answer) {
  // "HTTP/1.1 200" is 12 characters, with the code at offset 9.
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

std::string peerCertificatePem(unsigned port) {
  int fd = connectTo(port);
  if (fd < 0) return "";
  std::string pem;
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  SSL *ssl = SSL_new(ctx);
  // SSL_free leaves a descriptor set this way open, hence the separate close.
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) == 1) {
    if (X509 *cert = SSL_get1_peer_certificate(ssl)) {
      BIO *bio = BIO_new(BIO_s_mem());
      PEM_write_bio_X509(bio, cert);
      char *data = nullptr;
      long len = BIO_get_mem_data(bio, &data);
      // Copied out because the bytes belong to the BIO and go with it.
      pem.assign(data, static_cast<size_t>(len));
      BIO_free(bio);
      X509_free(cert);
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return pem;
}

} // namespace zrv::web::testing
