// Path and text helpers of the request layer: the canonical form of a request path, lexical
// normalisation of host paths and the directory-containment rule, form and URL coding.
#ifndef ZRV_WEBSERVER_HTTP_PATHS_H
#define ZRV_WEBSERVER_HTTP_PATHS_H

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zrv::web {

// The canonical form of a raw request path (without its query): %-escapes decoded, empty and "."
// segments dropped, no trailing "/" (the root stays "/"). Empty when the path is refused: not
// absolute, a ".." segment, a bad escape, an encoded "/" or "\", a backslash, NUL or control byte.
std::optional<std::string> canonicalUrlPath(std::string_view raw);
// The same into `out` (whose memory it keeps using); false when the path is refused.
bool canonicalUrlPath(std::string_view raw, std::string &out);

// Lexical normal form of an absolute host path ("." and empty segments dropped, ".." taking the
// previous segment away). Empty when the path is not absolute or ".." climbs above the root.
std::optional<std::string> normaliseHostPath(std::string_view path);

// True when `path` is `dir` or lies below it (both normalised).
bool isInside(std::string_view dir, std::string_view path);

// Calls `fn`(name, value) for each "name=value" piece of `text` between `separator`s, with
// leading blanks dropped from the piece; a piece without "=" has an empty value.
void forEachPair(std::string_view text, char separator,
                 const std::function<void(std::string_view name, std::string_view value)> &fn);
// application/x-www-form-urlencoded body or query: name -> first value.
std::map<std::string, std::string> parseForm(std::string_view text);
// %-decoding with '+' as a blank; bad escapes are kept as they stand.
std::string formDecode(std::string_view text);
// %-encoding of everything but unreserved characters and '/'.
std::string urlEncode(std::string_view text);
std::string htmlEscape(std::string_view text);

// Content type by the file name's extension (text/html when unknown to the form engine's users).
std::string contentTypeFor(std::string_view path);

std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
bool equalsNoCase(std::string_view a, std::string_view b);

} // namespace zrv::web

#endif
