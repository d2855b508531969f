// The array tool's command-line parser: splits the joined command text into options with their
// arguments and runs the handler of the one option given.
#ifndef ZRV_ARRAYTOOL_APP_COMMAND_LINE_PARSER_H
#define ZRV_ARRAYTOOL_APP_COMMAND_LINE_PARSER_H

#include <map>
#include <string>

class RunCommandLineApplication;

class CommandLineParser {
public:
  // A handler takes the option's argument text and returns the exit status.
  using Handler = int (RunCommandLineApplication::*)(const std::string &);

  explicit CommandLineParser(std::string commandText);

  void registerOption(const std::string &name, Handler handler) { registeredOptions[name] = handler; }

  // Empty text: the default handler. Otherwise the text is split into words at the separator (runs
  // of separators give no empty words); a word beginning with the prefix starts an option named by
  // the rest of the word, and the words up to the next such word, joined by single blanks, are its
  // argument. A word before the first option, an empty option name, more than maxOptions options or
  // an unregistered name run the error handler with the whole text. Otherwise the handlers of the
  // given options run in name order; the result is the last one's (0 when none ran or a handler is
  // missing).
  int dispatch();

  std::string prefix;
  std::string separator;
  std::string commandText;
  int maxOptions = 0;
  std::map<std::string, std::string> givenOptions;
  std::map<std::string, Handler> registeredOptions;
  RunCommandLineApplication *target = nullptr;
  Handler defaultHandler = nullptr;
  Handler errorHandler = nullptr;

private:
  // Fills givenOptions; false when a word stands where an option is expected, or a name is empty.
  bool split();
  int call(Handler handler, const std::string &argument);
};

#endif
