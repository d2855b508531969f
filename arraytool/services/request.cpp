/*
 * Turns what a front end sends into a request object that holds typed set commands. An HTMLRequest
 * takes its user from the cookie and its page from the path, then decodes the form and hands the
 * fields one by one to processField, which keeps the request's own fields and makes commands of
 * the rest. The text of a value alone picks its command's type: makeCommand tries the recognisers
 * in a fixed order and calls the reader that belongs to the one that matched. Call a reader on
 * text that its recogniser has accepted.
 */
#include "services/request.h"

#include "base/string_dictionary.h"
#include "services/checked_number.h"
#include "services/form_decoding.h"

#include <algorithm>
#include <cctype>

namespace Glue {

// ---- Set commands ----

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool allDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }

// Splits a percent text into its two digit runs; false when the text is not of that shape.
bool splitPercent(std::string_view value, std::string_view &first, std::string_view &second) {
  std::size_t p = 0;
  while (p < value.size() && isDigit(value[p]))
    ++p;
  if (p == 0 || p + 1 >= value.size())
    return false;
  first = value.substr(0, p);
  // The character at p is skipped without being compared, so "25:75" gives 25 and 75, and so does
  // "25+75".
  second = value.substr(p + 1);
  return allDigits(second);
}
} // namespace

Option::EnChoice choiceId(std::string_view value) {
  return static_cast<Option::EnChoice>(HTTPStringDictionary().getChoiceId(std::string(value)));
}

bool isChoice(std::string_view value) { return choiceId(value) != Option::UNKNOWN_CHOICE; }

bool isPercent(std::string_view value) {
  std::string_view first, second;
  // Digit runs beyond the int range saturate in checkedAtoi, so they fail the limit of 100 instead
  // of wrapping below it.
  return splitPercent(value, first, second) && checkedAtoi(first) <= 100 && checkedAtoi(second) <= 100;
}

bool isNumber(std::string_view value) { return allDigits(value); }

bool isNumberList(std::string_view value) {
  if (value.empty() || !isDigit(value.front()))
    return false;
  // A single closing "+" passes: "5+" is a list of one number, and readNumberList stops after it.
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      if (i > 0 && value[i - 1] == '+')
        return false;
    } else if (!isDigit(value[i])) {
      return false;
    }
  }
  return true;
}

Unit::Percent readPercent(std::string_view value) {
  std::string_view first, second;
  if (!splitPercent(value, first, second))
    return {};
  // The narrowing to eight bits relies on the limit that isPercent checks: 300 would become 44.
  return {static_cast<std::uint8_t>(checkedAtoi(first)), static_cast<std::uint8_t>(checkedAtoi(second))};
}

unsigned long long readNumber(std::string_view value) {
  return static_cast<unsigned long long>(checkedAtoll(value));
}

Service::NumberList readNumberList(std::string_view value) {
  Service::NumberList list;
  std::size_t p = 0;
  // For "1+20", p = 0 reads 1 and moves to 2, then 20 is read and p moves to 5, past the four
  // characters.
  while (p < value.size()) {
    std::size_t end = p;
    while (end < value.size() && isDigit(value[end]))
      ++end;
    list.push_back(readNumber(value.substr(p, end - p)));
    p = end + 1; // skip exactly one separator
  }
  return list;
}

std::unique_ptr<SetCommand> makeCommand(std::int32_t command, std::string_view value) {
  if (value == "DEFAULT")
    return std::make_unique<SetNoParametersCommand>(command);
  if (const Option::EnChoice choice = choiceId(value); choice != Option::UNKNOWN_CHOICE)
    return std::make_unique<SetParameterCommand<Option::EnChoice>>(command, choice);
  // This test must stay ahead of the list test as long as the results are to stay the same: "1+2"
  // becomes a percent pair here, while "1+2+3" fails splitPercent and becomes a list.
  if (isPercent(value))
    return std::make_unique<SetParameterCommand<Unit::Percent>>(command, readPercent(value));
  if (isNumber(value))
    return std::make_unique<SetParameterCommand<unsigned long long>>(command, readNumber(value));
  if (isNumberList(value))
    return std::make_unique<SetParameterCommand<Service::NumberList>>(command, readNumberList(value));
  // An empty value can get this far, so front() needs the check.
  if (!value.empty() && value.front() == '*')
    value.remove_prefix(1);
  return std::make_unique<SetParameterCommand<std::string>>(command, std::string(value));
}

std::unique_ptr<SetCommand> makeCommandByName(std::string_view name, std::string_view value) {
  return makeCommand(HTTPStringDictionary().getCommandId(std::string(name)), value);
}

// ---- Requests ----

namespace {
std::string upper(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned because toupper is undefined for negative char values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}
} // namespace

std::string HTMLRequest::userFromCookie(std::string_view cookie) {
  const std::size_t equals = cookie.find('=');
  const std::string_view value = equals == std::string_view::npos ? cookie : cookie.substr(equals + 1);
  // substr throws when it starts past the end, hence the check. "ID=ABCDEFGHjohn99" gives "john";
  // a value of exactly 8 characters gives an empty user.
  if (value.size() < 8)
    return {};
  return std::string(value.substr(8, 4));
}

std::string HTMLRequest::pageFromPath(std::string_view upperPath) {
  const std::size_t slash = upperPath.rfind('/');
  std::string_view page = slash == std::string_view::npos ? upperPath : upperPath.substr(slash + 1);
  // The search is case-sensitive, which is why the path must arrive in upper case: "/A/INDEX.HTML"
  // gives "INDEX".
  if (const std::size_t htm = page.rfind(".HTM"); htm != std::string_view::npos)
    page = page.substr(0, htm);
  return upper(page);
}

HTMLRequest::HTMLRequest(std::string_view cookie, std::string_view upperPath, std::string_view formData)
    : user_(userFromCookie(cookie)), tag_(true), target_(pageFromPath(upperPath)) {
  const std::string data = decodeFormData(formData);
  std::size_t start = 0;
  // The loop runs one step past the last character so that the final field is closed without a
  // separator after it.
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
  // A field without "=" serves as both key and value. With several, the first one splits, so
  // "A=B=C" has the value "B=C".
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
    // Commands keep the order in which their fields were posted.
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
