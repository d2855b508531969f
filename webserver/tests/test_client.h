// Client helpers of the server tests: free ports, raw HTTP exchanges and the TLS peer certificate.
#ifndef ZRV_WEBSERVER_TESTS_TEST_CLIENT_H
#define ZRV_WEBSERVER_TESTS_TEST_CLIENT_H

#include <string>

namespace zrv::web::testing {

// A TCP port on 127.0.0.1 that was free a moment ago.
unsigned freePort();
// A TCP connection to 127.0.0.1:`port` whose sends and receives give up after `timeoutSeconds`,
// or -1.
int connectTo(unsigned port, int timeoutSeconds = 30);
// Sends `request` as it stands to 127.0.0.1:`port` and returns the whole answer ("" on failure).
std::string rawExchange(unsigned port, const std::string &request);
// The status code of a raw answer, or 0.
int statusOf(const std::string &answer);
// The PEM text of the certificate that the TLS server on `port` presents ("" on failure).
std::string peerCertificatePem(unsigned port);

} // namespace zrv::web::testing

#endif
