#include "services/request.h"

#include "services/form_decoding.h"

#include <algorithm>
#include <cctype>

namespace Glue {

namespace {
std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}
} // namespace

std::string HTMLRequest::userFromCookie(std::string_view cookie) {
  const std::size_t equals = cookie.find('=');
  const std::string_view value = equals == std::string_view::npos ? cookie : cookie.substr(equals + 1);
  if (value.size() < 8)
    return {};
  return std::string(value.substr(8, 4));
}

std::string HTMLRequest::pageFromPath(std::string_view upperPath) {
  const std::size_t slash = upperPath.rfind('/');
  std::string_view page = slash == std::string_view::npos ? upperPath : upperPath.substr(slash + 1);
  if (const std::size_t htm = page.rfind(".HTM"); htm != std::string_view::npos)
    page = page.substr(0, htm);
  return upper(page);
}

HTMLRequest::HTMLRequest(std::string_view cookie, std::string_view upperPath, std::string_view formData)
    : user_(userFromCookie(cookie)), tag_(true), target_(pageFromPath(upperPath)) {
  const std::string data = decodeFormData(formData);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= data.size(); ++i) {
    if (i < data.size() && isFieldCharacter(data[i]))
      continue;
    if (i > start)
      processField(std::string_view(data).substr(start, i - start));
    start = i + 1;
  }
}

void HTMLRequest::processField(std::string_view field) {
  const std::size_t equals = field.find('=');
  const std::string key = upper(equals == std::string_view::npos ? field : field.substr(0, equals));
  const std::string_view value = equals == std::string_view::npos ? field : field.substr(equals + 1);
  if (key == "FOCUS") {
    focus_ = Focus(value);
  } else if (key == "NEW_FOCUS") {
    newFocus_ = Focus(value);
  } else if (key == "TAG") {
    tag_ = Tag::fromText(value, true);
  } else if (key == "USER") {
    // The user comes from the login cookie alone; a posted name is not taken.
  } else if (key == "SOURCE") {
    source_ = upper(value);
  } else if (key == "NO_COMMAND") {
  } else {
    commands_.push_back(makeCommandByName(key, value));
  }
}

Focus HTMLRequest::focus() const { return newFocus_.asText().empty() ? focus_ : newFocus_; }

bool HTMLRequest::isValid() const { return Request::isValid() && user_.isValid() && tag_.isValid(); }

CLIRequest::CLIRequest(std::string_view focusText, std::string source, std::string target)
    : user_(std::string(UserName)), focus_(focusText), tag_(true), source_(std::move(source)),
      target_(std::move(target)) {}

bool CLIRequest::isValid() const { return Request::isValid() && user_.isValid() && tag_.isValid(); }

} // namespace Glue
