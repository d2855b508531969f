#include "base/ini_reader.h"

#include <cstring>
#include <vector>

bool isBlankCharacter(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::string trimBlanks(const std::string &text) {
  std::size_t first = 0;
  while (first < text.size() && isBlankCharacter(text[first])) ++first;
  std::size_t last = text.size();
  while (last > first && isBlankCharacter(text[last - 1])) --last;
  return text.substr(first, last - first);
}

namespace {

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// One line: the key (leading blanks and tabs skipped; with an "=", trailing ones too) and the
// value after the first "=" without blanks and tabs at either end.
void parseLine(const std::string &line, std::list<std::pair<std::string, std::string>> &out) {
  const std::size_t equals = line.find('=');
  const std::size_t keyEnd = equals == std::string::npos ? line.size() : equals;
  std::size_t keyStart = 0;
  while (keyStart < keyEnd && isBlankOrTab(line[keyStart])) ++keyStart;
  std::size_t keyStop = keyEnd;
  std::string value;
  if (equals != std::string::npos) {
    while (keyStop > keyStart && isBlankOrTab(line[keyStop - 1])) --keyStop;
    std::size_t valueStart = equals + 1;
    std::size_t valueStop = line.size();
    while (valueStart < valueStop && isBlankOrTab(line[valueStart])) ++valueStart;
    while (valueStop > valueStart && isBlankOrTab(line[valueStop - 1])) --valueStop;
    value = line.substr(valueStart, valueStop - valueStart);
  }
  std::string key = line.substr(keyStart, keyStop - keyStart);
  // A line with nothing before its "=" and a comment line yield no entry: every user of the
  // reader looks entries up by a non-empty key.
  if (key.empty() || key[0] == ';') return;
  out.emplace_back(std::move(key), std::move(value));
}

} // namespace

IniReader::IniReader(std::istream &stream) : stream_(stream) { parse(); }

void IniReader::parse() {
  const std::istream::pos_type start = stream_.tellg();
  if (start == std::istream::pos_type(-1)) return;
  stream_.seekg(0, std::ios::end);
  const std::istream::pos_type end = stream_.tellg();
  if (end == std::istream::pos_type(-1)) return;
  const long long size = static_cast<long long>(end - start) + 1;
  stream_.seekg(0, std::ios::beg);
  if (size < 2) return;

  std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
  stream_.read(buffer.data(), size);
  const std::size_t got = static_cast<std::size_t>(stream_.gcount());
  stream_.clear();
  // The text ends after the bytes actually read, or at the first NUL byte.
  std::string text(buffer.data(), strnlen(buffer.data(), got));
  text.push_back('\n');

  std::size_t lineStart = 0;
  for (;;) {
    const std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) {
      parseLine(text.substr(lineStart), *this);
      break;
    }
    parseLine(text.substr(lineStart, lineEnd - lineStart), *this);
    lineStart = lineEnd + 1;
  }
}
