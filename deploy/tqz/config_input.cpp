/*
 * Reads preset configuration values from a text file into a fixed table of keys, and checks a
 * typed value against a template of accepted characters. parseInputFile loads the whole file,
 * drops quotes and backslashes, and hands each non-empty line to applyLine, which stores the value
 * and marks the table completed; ConfigTable::find then looks values up by key. The template
 * functions share no state with the table: templateAsksForInput tells whether there is a character
 * class to ask for, and verifyUserConfigurationInput checks length first, then each character.
 */
#include "config_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdint>
#include <vector>

namespace zrv::deploy::tqz {

// The keys are in upper case because applyLine compares them with an upper-cased line; a new key
// must be too, and kConfigKeys must grow with it.
ConfigTable::ConfigTable()
    : entries{{{"KQHTTPSERVEROVERWRITE", {}},
               {"KQHTTPSERVERADMINPASSWD", {}},
               {"KQHTTPSERVEROPERATORPASSWD", {}},
               {"KQHTTPSERVERUSERPASSWD", {}},
               {"ZMASYSCONTACT", {}},
               {"ZMASYSLOCATION", {}},
               {"ZMALOCALHOSTRWCOMMSTR", {}},
               {"ZMALOCALHOSTROCOMMSTR", {}},
               {"ZMAMGMTSTATIONRWCOMMSTR", {}},
               {"ZMAMGMTSTATIONROCOMMSTR", {}},
               {"ZMAMGMTSTATIONIPORDNS", {}},
               {"ZMAMGMTSTATIONRWIPORDNS", {}},
               {"ZMAMGMTSTATIONROIPORDNS", {}},
               {"ZMADEFTRAPCOMMSTR", {}},
               {"ZMATRAPDESTINATIONCOMMSTR", {}},
               {"ZMATRAPDESTINATIONIPORDNS", {}}}} {}

// The match is exact, so key must be in upper case. nullptr means an unknown key; a pointer to an
// empty optional means a known key the file did not set. The pointer refers into the table.
const std::optional<std::string> *ConfigTable::find(const std::string &key) const {
  for (const auto &e : entries)
    if (key == e.ConfigVar) return &e.ConfigValue;
  return nullptr;
}

namespace {

bool readWholeFile(const std::string &path, std::string &out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  out.clear();
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // n is 0 at end of file and -1 after a read error, so a partly read file counts as a failure.
  return n == 0;
}

void applyLine(const std::string &line, ConfigTable &table) {
  // Only this copy is upper-cased; the value is cut from the original line and keeps its case.
  std::string upper = line.substr(0, kLineCopy);
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (auto &e : table.entries) {
    std::string key = e.ConfigVar;
    // The key need only start the line: "zmasyscontact = ops" matches ZMASYSCONTACT and stores
    // "ops".
    if (upper.compare(0, key.size(), key) != 0) continue;
    std::string value;
    size_t eq = line.find('=');
    // A line without '=' sets its key to an empty string, which still counts as supplied.
    if (eq != std::string::npos) {
      size_t start = eq + 1;
      while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
      value = line.substr(start, kValueChars);
      if (line.size() - start > kValueChars)
        std::fprintf(stderr, "TQZ: the value of %s is longer than %zu characters; it is cut\n",
                     e.ConfigVar, kValueChars);
    }
    // A later line for the same key replaces the earlier value.
    e.ConfigValue = value;
    table.completed = true;
  }
}

}  // namespace

int parseInputFile(const std::string &path, ConfigTable &table) {
  std::string text;
  if (!readWholeFile(path, text)) return -101;
  std::string line;
  auto finish = [&] {
    if (!line.empty()) applyLine(line, table);
    line.clear();
  };
  for (char c : text) {
    if (c == '\n')
      finish();
    else if (c != '"' && c != '\\')
      line += c;
  }
  // Handles a last line that has no newline after it.
  finish();
  return 0;
}

bool templateAsksForInput(const std::string &t) {
  for (const char *cls : {"0..9", "a..f", "A..F", "a..z", "A..Z", "*"})
    if (t.find(cls) != std::string::npos) return true;
  return false;
}

int verifyUserConfigurationInput(const std::string &templ, const std::string &entry,
                                 uint32_t minimum, uint32_t maximum) {
  // Both bounds are inclusive.
  if (entry.size() > maximum) return -1410;
  if (entry.size() < minimum) return -1411;
  bool blank = false, any = false, lowerHex = false, lower = false, upperHex = false,
       upper = false, digits = false;
  // The first digit in the template sets both ends and later ones move the upper end: "2..5"
  // accepts 2 to 5.
  char low = '0', high = '9';
  for (char c : templ) {
    switch (c) {
      case ' ': blank = true; break;
      case '*': any = true; break;
      case 'f': lowerHex = true; break;
      case 'z': lower = true; break;
      case 'F': upperHex = true; break;
      case 'Z': upper = true; break;
      default:
        if (c >= '0' && c <= '9') {
          if (!digits) {
            digits = true;
            low = high = c;  // a single digit allows only itself
          } else {
            high = c;
          }
        }
        break;
    }
  }
  auto inRange = [&](unsigned char c) { return std::isdigit(c) && c >= low && c <= high; };
  auto dotOrBlank = [&](unsigned char c) { return c == '.' || (blank && c == ' '); };
  for (unsigned char c : entry) {
    bool pass;
    if (digits && lower && upper)
      pass = dotOrBlank(c) || inRange(c) || std::isalnum(c);
    else if (digits && lower)
      pass = dotOrBlank(c) || inRange(c) || std::islower(c);
    else if (digits && upper)
      pass = dotOrBlank(c) || inRange(c) || std::isupper(c);
    else if (lower && upper)
      pass = dotOrBlank(c) || std::isalpha(c);
    else if (lower)
      pass = dotOrBlank(c) || std::islower(c);
    else if (upper)
      pass = dotOrBlank(c) || std::isupper(c);
    else if (digits)
      pass = inRange(c);
    else if (any)
      pass = std::isprint(c);
    else if (lowerHex || upperHex)
      pass = c == '.' || std::isxdigit(c);
    else
      pass = true;
    if (!pass) return -1412;
  }
  return 0;
}

}  // namespace zrv::deploy::tqz
