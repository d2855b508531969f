/*
 * Turns text from requests into forms the server can compare and use, and encodes text for output.
 * URL paths are decoded and reduced to one spelling or refused, while host paths are normalised
 * without decoding, which gives isInside() the plain form its prefix test relies on. Form text is
 * split into pairs first and decoded afterwards, so an encoded separator stays part of its name or
 * value. The functions keep no state between calls.
 */
#include "http/paths.h"

#include <cctype>

namespace zrv::web {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

namespace {

// Whether `raw` (starting with "/") is canonical as it stands: no escape, no character the slow
// path refuses, and no segment that is empty, "." or ".." (no "/" followed by "/" or ".", no "/"
// at the end). Nearly every request's path is: it is then taken as it is, byte for byte.
bool alreadyCanonical(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20 || c == 0x7f || c == '%' || c == '\\') return false;
    // The path "/" alone is canonical although its slash is last. A name such as .hidden merely
    // fails this quick test; the slow path then accepts it.
    if (c == '/' && (i + 1 == raw.size() || raw[i + 1] == '/' || raw[i + 1] == '.')) return raw.size() == 1;
  }
  return true;
}

} // namespace

std::optional<std::string> canonicalUrlPath(std::string_view raw) {
  std::string out;
  if (!canonicalUrlPath(raw, out)) return std::nullopt;
  return out;
}

// Returns false for a refused path, when out may already hold part of the result. For example,
// /a//b/%2E/c becomes /a/b/c: the empty segment and the decoded dot are each cut back to their
// slash, and /a/ likewise becomes /a.
bool canonicalUrlPath(std::string_view raw, std::string &out) {
  if (raw.empty() || raw[0] != '/') return false;
  if (alreadyCanonical(raw)) {
    out.assign(raw);
    return true;
  }
  // One pass: each segment is decoded straight into the result and taken back out again when it
  // is empty or ".".
  out.clear();
  out.reserve(raw.size());
  size_t segment = 0; // where the current segment's "/" stands in `out`
  out.push_back('/');
  auto endSegment = [&]() -> bool {
    std::string_view seg = std::string_view(out).substr(segment + 1);
    // Segments are judged after decoding, so %2e%2e is refused just like a plain "..".
    if (seg == "..") return false;
    if (seg.empty() || seg == ".") out.resize(segment);
    return true;
  };
  for (size_t i = 1; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '/') {
      if (!endSegment()) return false;
      segment = out.size();
      out.push_back('/');
      continue;
    }
    if (c == '%') {
      if (i + 2 >= raw.size()) return false;
      int hi = hexValue(raw[i + 1]), lo = hexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return false;
      // Decoding happens once: %2541 yields the text %41, which is not decoded again.
      c = static_cast<unsigned char>(hi * 16 + lo);
      if (c == '/' || c == '\\') return false; // an encoded separator
      i += 2;
    }
    // Placed after the decoding so that an escaped control character such as %00 is refused as
    // well.
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
    out.push_back(static_cast<char>(c));
  }
  if (!endSegment()) return false;
  // Dropping the only segment, as in "/.", also removes the leading slash, so the root is put
  // back.
  if (out.empty()) out = "/";
  return true;
}

std::optional<std::string> normaliseHostPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  // One pass over the segments, each appended to the result as "/name"; ".." takes the last one
  // away again.
  std::string out;
  out.reserve(path.size());
  size_t p = 1;
  while (p <= path.size()) {
    size_t q = path.find('/', p);
    if (q == std::string_view::npos) q = path.size();
    std::string_view seg = path.substr(p, q - p);
    p = q + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." that would climb above the root refuses the whole path instead of being ignored.
      if (out.empty()) return std::nullopt;
      // Every segment in out begins with its own slash, so cutting at the last one removes exactly
      // one name: /a/b becomes /a.
      out.resize(out.rfind('/'));
      continue;
    }
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) out = "/";
  return out;
}

bool isInside(std::string_view dir, std::string_view path) {
  // The root already ends in a slash, so the boundary test below would look for a second one and
  // reject /etc.
  if (dir == "/") return !path.empty() && path[0] == '/';
  if (path.size() < dir.size() || path.substr(0, dir.size()) != dir) return false;
  // The match must end at a segment boundary: /a/bc is not inside /a/b. This needs dir without a
  // trailing slash.
  return path.size() == dir.size() || path[dir.size()] == '/';
}

std::string formDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() &&
               hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void forEachPair(std::string_view text, char separator,
                 const std::function<void(std::string_view name, std::string_view value)> &fn) {
  size_t p = 0;
  while (p < text.size()) {
    size_t end = text.find(separator, p);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(p, end - p);
    // Leading spaces are skipped so that "a=1; b=2" split at semicolons gives the name b, not "
    // b". Blank pieces make no call.
    size_t b = piece.find_first_not_of(' ');
    if (b != std::string_view::npos) {
      piece = piece.substr(b);
      size_t eq = piece.find('=');
      // Only the first equals sign divides the piece, and a piece without one gets an empty value.
      // Both views point into text and last no longer than it does.
      fn(piece.substr(0, eq), eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    }
    p = end + 1;
  }
}

std::map<std::string, std::string> parseForm(std::string_view text) {
  std::map<std::string, std::string> out;
  forEachPair(text, '&', [&](std::string_view name, std::string_view value) {
    std::string decoded = formDecode(name);
    // emplace leaves an existing entry alone, so the first of several equal names wins: a=1&a=2
    // gives a the value 1.
    if (!decoded.empty()) out.emplace(std::move(decoded), formDecode(value));
  });
  return out;
}

std::string urlEncode(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Slashes stay, so a whole path can be encoded in one call; a space becomes %20, not a plus
    // sign.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    default: out.push_back(c);
    }
  }
  return out;
}

std::string contentTypeFor(std::string_view path) {
  struct Row {
    const char *ext;
    const char *type;
  };
  static constexpr Row table[] = {
      {".htm", "text/html"},         {".html", "text/html"},  {".tpl", "text/html"},
      {".tpf", "text/html"},         {".frm", "text/html"},
      {".js", "text/javascript"},    {".css", "text/css"},    {".xml", "text/xml"},
      {".txt", "text/plain"},        {".gif", "image/gif"},   {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".png", "image/png"},   {".ico", "image/x-icon"},
  };
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // Only a dot after the last slash starts an extension: /v1.2/readme has none and is given
  // text/html.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext = toLower(path.substr(dot));
    for (const Row &r : table)
      if (ext == r.ext) return r.type;
    return "application/octet-stream";
  }
  return "text/html";
}

std::string toLower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string toUpper(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // ASCII letters only, as header names and the paths' letters are compared: no call into the
  // locale per byte (every request compares its header names and path this way).
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c; };
  // Setting bit 0x20 folds A (0x41) to a (0x61). The lambda's range test limits that to letters;
  // otherwise @ (0x40) would equal a backquote (0x60).
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

} // namespace zrv::web
