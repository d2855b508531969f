// Configuration-script reader and the small text helpers the replicator shares.
//
// `IniReader` turns a whole stream into an ordered list of (key, value) pairs, one per line that
// holds a key: duplicates stay, in file order. Only blanks and tabs are trimmed around keys and
// values, so a file with carriage-return line ends gives values ending in "\r"; `trimBlanks`
// removes those too.
#ifndef ZRV_ARRAYTOOL_BASE_INI_READER_H
#define ZRV_ARRAYTOOL_BASE_INI_READER_H

#include <istream>
#include <list>
#include <string>
#include <utility>

// True for tab, line feed, carriage return and blank.
bool isBlankCharacter(char c);

// A copy of the text without blank characters (isBlankCharacter) at either end.
std::string trimBlanks(const std::string &text);

class IniReader : public std::list<std::pair<std::string, std::string>> {
public:
  // Parses the whole stream at once. The stream must support positioning; the text runs from
  // the beginning of the stream and ends at its end or at the first NUL byte.
  explicit IniReader(std::istream &stream);
  virtual ~IniReader() = default;
  virtual bool isValid() const { return true; }

private:
  void parse();

  std::istream &stream_;
};

#endif
