// The form engine: expands the server-side tags "<!=Name>" and "<!=Name=Value>" of a template.
#ifndef ZRV_WEBSERVER_FORMS_FORM_ENGINE_H
#define ZRV_WEBSERVER_FORMS_FORM_ENGINE_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zrv::web {

// Called for each tag with its name and value (nullopt when the tag has no "="). Appends the
// tag's replacement to `out` and returns true, or returns false to keep the tag as it stands.
using TagExpander =
    std::function<bool(std::string_view name, const std::optional<std::string> &value, std::string &out)>;

// The template with every tag that `expand` takes replaced. Closing marks "<!/Name>", unknown
// tags and an unterminated "<!=" are copied unchanged; replacements are not scanned again.
std::string expandTemplate(std::string_view text, const TagExpander &expand);

// The names of the tags a template holds, each once, in the order they first appear.
std::vector<std::string> templateTagNames(std::string_view text);

} // namespace zrv::web

#endif
