// A Cookie header line too long for the server. Browsers send every cookie of a host with every
// request to it, whatever the port: a page of another program on the host can set cookies for "/"
// that make the line longer than any server takes, and the browser would then be refused at every
// request until its user cleared the cookies by hand. Instead the transport takes such a line apart
// as it arrives, a few bytes at a time, without keeping it: it keeps the server's session cookie and
// small cookies (the line it passes on holds only those), and records the names of the others, so
// that the server can answer with its login page and tell the browser to drop them.
#ifndef ZRV_WEBSERVER_HTTP_OVERSIZED_COOKIES_H
#define ZRV_WEBSERVER_HTTP_OVERSIZED_COOKIES_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zrv::web {

class OversizedCookies {
public:
  static constexpr size_t kKeptPairBytes = 256; // a cookie kept: name, "=" and value at most
  static constexpr size_t kKeptBytes = 4096;    // all kept cookies together
  static constexpr size_t kNameBytes = 256;     // a dropped cookie's name that can be recorded
  static constexpr size_t kNames = 64;          // dropped names recorded

  // `session`: the name of the server's session cookie (kept whenever it is small).
  explicit OversizedCookies(std::string session = {}) : session_(std::move(session)) {}
  void reset();
  // The next bytes of the line's value (after "Cookie:"); the line end (CR LF) may be among them.
  void feed(std::string_view bytes);
  // The line has ended: the Cookie line to pass on in its place ("" when nothing is kept).
  std::string finish();
  // Whether a line was taken apart since the last reset.
  bool cut() const { return cut_; }
  // The names of the cookies dropped (those whose name was too long, or past kNames, are not).
  const std::vector<std::string> &dropped() const { return dropped_; }
  // Whether every dropped cookie's name is in dropped().
  bool allNamed() const { return allNamed_; }

private:
  void endPair();
  std::string session_;
  std::string kept_;
  std::vector<std::string> dropped_;
  bool cut_ = false, allNamed_ = true;
  // The cookie being read: its name and value so far (the value only while it may be kept).
  std::string name_, value_;
  size_t nameLength_ = 0, valueLength_ = 0;
  bool inValue_ = false;
};

// Whether a cookie name is a token (RFC 6265), so that a Set-Cookie line can name it.
bool isCookieName(std::string_view name);

} // namespace zrv::web

#endif
