// A request as the transport hands it to the server, and the answer the server gives back.
#ifndef ZRV_WEBSERVER_HTTP_MESSAGE_H
#define ZRV_WEBSERVER_HTTP_MESSAGE_H

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zrv::web {

// Empties a request's or answer's body for the next request on the same connection, keeping its
// memory unless it grew past `kKeptBodyBytes`, which an idle connection does not hold on to.
constexpr size_t kKeptBodyBytes = 4096;
inline void clearBody(std::string &body) {
  if (body.capacity() > kKeptBodyBytes) std::string().swap(body);
  else body.clear();
}

struct HttpRequest {
  std::string method;
  std::string target; // as received: path and query
  std::vector<std::pair<std::string, std::string>> headers; // in the order received
  std::string body;
  std::string remoteAddr;
  bool https = false;
  // When the transport read the request's first bytes (the epoch when not known).
  std::chrono::steady_clock::time_point arrived{};
  // A Cookie line too long for the server was taken apart (OversizedCookies): `headers` hold the
  // cookies it kept; these are the names of those it dropped (every one of them, when
  // `allCookiesNamed`).
  bool cookiesCut = false;
  std::vector<std::string> droppedCookies;
  bool allCookiesNamed = true;

  // The value of the first header `name` (compared without regard to case), or "".
  std::string header(std::string_view name) const;

  // The canonical form of the target's path, made once for the request by the server (the
  // transport asks where a request runs before it is answered): 0 not made yet, 1 in
  // `canonicalPath`, -1 refused.
  mutable int canonicalState = 0;
  mutable std::string canonicalPath;

  // Empties the request for the next one on the same connection. Its strings keep their memory,
  // so that the next request is read into it without allocating, except a large body, which an
  // idle connection does not hold on to.
  void reset() {
    method.clear();
    target.clear();
    headers.clear();
    clearBody(body);
    https = false;
    arrived = {};
    cookiesCut = false;
    droppedCookies.clear();
    allCookiesNamed = true;
    canonicalState = 0;
    canonicalPath.clear();
  }
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/html";
  std::vector<std::pair<std::string, std::string>> headers; // beyond type and length
  std::string body;
  std::shared_ptr<const std::string> file; // sent in place of `body` when set (cached contents)
  // The request carried the session of a logged-in user: its connection no longer counts against
  // its client address's connections.
  bool authenticated = false;

  void setHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  // Empties the answer for the next request on the same connection (see HttpRequest::reset).
  void reset() {
    status = 200;
    contentType.assign("text/html");
    headers.clear();
    clearBody(body);
    file.reset();
    authenticated = false;
  }
  std::string_view content() const { return file ? std::string_view(*file) : std::string_view(body); }
};

// The reason phrase of a status code.
const char *reasonPhrase(int status);

// Appends the pieces to `out` one after another: its size is set once and each piece copied in,
// rather than each piece appended on its own (this runs several times for every request).
inline void appendJoined(std::string &out, std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  const size_t at = out.size();
  out.resize(at + size);
  char *to = out.data() + at;
  for (std::string_view piece : pieces) {
    std::memcpy(to, piece.data(), piece.size());
    to += piece.size();
  }
}

} // namespace zrv::web

#endif
