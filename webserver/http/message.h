// A request as the transport hands it to the server, and the answer the server gives back.
#ifndef ZRV_WEBSERVER_HTTP_MESSAGE_H
#define ZRV_WEBSERVER_HTTP_MESSAGE_H

#include <algorithm>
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

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// Header lines of one message after another on the same connection (or thread): an emptied list's
// lines go to `spare` with their strings, and the next message's lines are written into those, so
// that a line that fits them costs no allocation. Only short lines, and a few, are kept.
struct KeptHeaderLines {
  HeaderLines spare;
  static constexpr size_t kKeptLines = 32, kKeptBytes = 256;

  void add(HeaderLines &lines, std::string_view name, std::string_view value) {
    // (A short text fits in its string itself: a new line costs no allocation then either.)
    if (spare.empty() || (name.size() <= kShort && value.size() <= kShort)) {
      lines.emplace_back(name, value);
      return;
    }
    lines.push_back(std::move(spare.back()));
    spare.pop_back();
    lines.back().first.assign(name);
    lines.back().second.assign(value);
  }
  // Empties `lines`, keeping their strings for the next message.
  void keep(HeaderLines &lines) {
    for (auto &line : lines)
      if (spare.size() < kKeptLines && std::max(line.first.capacity(), line.second.capacity()) > kShort &&
          line.first.capacity() <= kKeptBytes && line.second.capacity() <= kKeptBytes)
        spare.push_back(std::move(line));
    lines.clear();
  }

private:
  // (Not a constant expression with every compiler: a default string's room is read once.)
  static inline const size_t kShort = std::string().capacity();
};

struct HttpRequest {
  std::string method;
  std::string target; // as received: path and query
  HeaderLines headers; // in the order received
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

  // Appends a header line (in the strings of one of an earlier request's lines).
  void addHeader(std::string_view name, std::string_view value) { keptLines.add(headers, name, value); }

  // Empties the request for the next one on the same connection. Its strings keep their memory,
  // so that the next request is read into it without allocating, except a large body, which an
  // idle connection does not hold on to.
  void reset() {
    method.clear();
    target.clear();
    keptLines.keep(headers);
    clearBody(body);
    https = false;
    arrived = {};
    cookiesCut = false;
    droppedCookies.clear();
    allCookiesNamed = true;
    canonicalState = 0;
    canonicalPath.clear();
  }

private:
  KeptHeaderLines keptLines;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/html";
  HeaderLines headers; // beyond type and length
  std::string body;
  std::shared_ptr<const std::string> file; // sent in place of `body` when set (cached contents)
  // The request carried the session of a logged-in user: its connection no longer counts against
  // its client address's connections.
  bool authenticated = false;

  // Appends a header line (in the strings of one of an earlier answer's lines).
  void setHeader(std::string_view name, std::string_view value) { keptLines.add(headers, name, value); }
  // Empties the answer for the next request on the same connection (see HttpRequest::reset).
  void reset() {
    status = 200;
    contentType.assign("text/html");
    keptLines.keep(headers);
    clearBody(body);
    file.reset();
    authenticated = false;
  }
  std::string_view content() const { return file ? std::string_view(*file) : std::string_view(body); }

private:
  KeptHeaderLines keptLines;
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
