/*
 * Cuts the command text into options with arguments and runs their registered handlers on the
 * target. dispatch checks the split, the count and the names before it calls a handler, so a
 * faulty command runs only the error handler. The public settings and registrations must be in
 * place before dispatch.
 */
#include "app/command_line_parser.h"

#include "app/command_line_application.h"

#include <vector>

namespace {

// The two defaults are process-wide constants.
const std::string DefaultPrefix = "/";
const std::string DefaultSeparator = " ";

std::vector<std::string> words(const std::string &text, const std::string &separator) {
  std::vector<std::string> found;
  std::size_t start = 0;
  // A trailing separator leaves start equal to the size; substr then gives an empty word, which is
  // dropped.
  while (start <= text.size()) {
    // An empty separator would be found at start each time and never advance, so the whole text is
    // taken as one word.
    const std::size_t end = separator.empty() ? std::string::npos : text.find(separator, start);
    const std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!word.empty())
      found.push_back(word);
    if (end == std::string::npos)
      break;
    start = end + separator.size();
  }
  return found;
}

} // namespace

CommandLineParser::CommandLineParser(std::string text)
    : prefix(DefaultPrefix), separator(DefaultSeparator), commandText(std::move(text)) {}

bool CommandLineParser::split() {
  givenOptions.clear();
  std::string name;
  std::string argument;
  bool inOption = false;
  // Stores the option read so far. A repeated name keeps its last argument: "-c a -c b" leaves one
  // entry, "b".
  auto finish = [&] {
    if (inOption)
      givenOptions[name] = argument;
  };
  for (const std::string &word : words(commandText, separator)) {
    if (word.compare(0, prefix.size(), prefix) == 0) {
      finish();
      name = word.substr(prefix.size());
      argument.clear();
      inOption = true;
      if (name.empty())
        return false;
    } else if (!inOption) {
      return false; // an option with an empty name
    } else {
      if (!argument.empty())
        argument += ' ';
      argument += word;
    }
  }
  // The last option has no following option word to store it.
  finish();
  return true;
}

int CommandLineParser::call(Handler handler, const std::string &argument) {
  if (handler == nullptr || target == nullptr)
    return 0;
  return (target->*handler)(argument);
}

int CommandLineParser::dispatch() {
  if (commandText.empty())
    return call(defaultHandler, commandText);
  bool failed = !split() || givenOptions.size() > static_cast<std::size_t>(maxOptions);
  for (const auto &[name, argument] : givenOptions)
    failed = failed || registeredOptions.find(name) == registeredOptions.end();
  if (failed)
    return call(errorHandler, commandText);
  int result = 0;
  // Walks the registered map, so name order decides, not the order typed.
  for (const auto &[name, handler] : registeredOptions) {
    const auto given = givenOptions.find(name);
    if (given != givenOptions.end())
      result = call(handler, given->second);
  }
  return result;
}
