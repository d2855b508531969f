// Bytes as a client sends them: parsed by Beast as the transport sets its parser up (eager, the
// transport's header and body limits), then handed to the server's own request code: the
// canonical path, the query and url-encoded body forms, the cookies and header look-ups.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.h"
#include "http/paths.h"

namespace http = boost::beast::http;
using namespace zrv::web;

namespace {

// As TransportSettings' defaults.
constexpr size_t kMaxHeaderBytes = 16384, kMaxLineBytes = 8192, kMaxBodyBytes = 1 << 20;

void useRequest(const HttpRequest &req) {
  std::string_view target = req.target;
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q), query = q == std::string_view::npos ? "" : target.substr(q + 1);
  if (auto canonical = canonicalUrlPath(path)) {
    // A canonical path is absolute and never climbs.
    const std::string &c = *canonical;
    if (c.empty() || c[0] != '/' || c.find("/../") != std::string::npos ||
        (c.size() >= 3 && c.compare(c.size() - 3, 3, "/..") == 0))
      __builtin_trap();
    auto host = normaliseHostPath("/srv/www" + *canonical);
    if (!host || !isInside("/srv/www", *host)) __builtin_trap();
  }
  for (const auto &[name, value] : parseForm(query)) (void)htmlEscape(formDecode(name + "=" + value));
  for (const auto &[header, text] : req.headers)
    if (equalsNoCase(header, "Content-Type") && equalsNoCase(text, "application/x-www-form-urlencoded"))
      (void)parseForm(req.body);
    else if (equalsNoCase(header, "Cookie"))
      forEachPair(text, ';', [](std::string_view name, std::string_view value) {
        (void)urlEncode(name);
        (void)urlEncode(value);
      });
  (void)contentTypeFor(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  // Requests one after another on one connection, as a keep-alive client sends them.
  while (!input.empty()) {
    http::request_parser<http::string_body> parser;
    parser.eager(true);
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes + 2 * kMaxLineBytes));
    parser.body_limit(kMaxBodyBytes);
    boost::beast::error_code ec;
    size_t used = 0;
    while (!parser.is_done() && used < input.size()) {
      size_t n = parser.put(boost::asio::buffer(input.data() + used, input.size() - used), ec);
      used += n;
      // As the transport: after need_more the parser is called again only with more bytes.
      if (ec == http::error::need_more) break;
      if (ec) return 0;
    }
    if (!parser.is_header_done()) return 0;
    const auto &msg = parser.get();
    HttpRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto &f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    if (parser.is_done()) req.body = msg.body();
    useRequest(req);
    if (!parser.is_done() || used == 0) return 0;
    input.remove_prefix(used);
  }
  return 0;
}
