/*
 * Replaces server-side tags in one left-to-right pass, handing each tag's name and value to a
 * callback, and lists tag names by running that same pass with a callback that declines every tag.
 */
#include "forms/form_engine.h"

#include <algorithm>

namespace zrv::web {

std::string expandTemplate(std::string_view text, const TagExpander &expand) {
  static constexpr std::string_view open = "<!=";
  std::string out;
  out.reserve(text.size());
  size_t p = 0;
  while (p < text.size()) {
    size_t start = text.find(open, p);
    if (start == std::string_view::npos) break;
    size_t end = text.find('>', start + open.size());
    if (end == std::string_view::npos) break;
    out.append(text.substr(p, start - p));
    std::string_view body = text.substr(start + open.size(), end - start - open.size());
    size_t eq = body.find('=');
    // A body of A=b=c gives the name A and the value b=c; without an equals sign eq is npos and
    // the whole body is the name.
    std::string_view name = body.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string_view::npos) value = std::string(body.substr(eq + 1));
    if (name.empty() || !expand(name, value, out)) out.append(text.substr(start, end + 1 - start));
    p = end + 1;
  }
  // What follows the last complete tag, an unterminated one included, is copied here.
  out.append(text.substr(p));
  return out;
}

std::vector<std::string> templateTagNames(std::string_view text) {
  std::vector<std::string> names;
  expandTemplate(text, [&](std::string_view name, const std::optional<std::string> &, std::string &) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    return false;
  });
  return names;
}

} // namespace zrv::web
