#include "config_file.h"

#include "host_path.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <vector>

namespace {

// Splits a line at runs of "=", CR and LF; each call keeps its own position, so readers on
// different threads never disturb each other.
std::vector<std::string> pieces(const char *line) {
  std::vector<std::string> out;
  const char *p = line;
  auto sep = [](char c) { return c == '=' || c == '\r' || c == '\n'; };
  while (*p) {
    while (*p && sep(*p)) ++p;
    const char *start = p;
    while (*p && !sep(*p)) ++p;
    if (p > start) out.emplace_back(start, p);
  }
  return out;
}

} // namespace

ConfigFile::ConfigFile(const std::string &path) : mFile(zrv::hostPath(path)) {
  mLine[0] = '\0';
  mOpen = mFile.is_open();
}

ConfigFile::~ConfigFile() {
  if (mFile.is_open()) mFile.close();
}

bool ConfigFile::ReadLine() {
  mFile.getline(mLine, sizeof mLine);
  if (mFile.eof() && mFile.gcount() == 0) return false;
  if (mFile.fail() && !mFile.eof()) {
    // A line longer than the buffer: keep what was read and go on with the rest of the line.
    if (mFile.gcount() == 0) return false;
    mFile.clear();
  }
  return true;
}

bool ConfigFile::First(const std::string &section, Pair &pair) {
  if (mOpen) {
    std::string wanted = "[" + section + "]";
    for (char &c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    mEndOfSection = true;
    mFile.clear();
    mFile.seekg(0);
    while (ReadLine()) {
      for (char *p = mLine; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
      if (std::strstr(mLine, wanted.c_str()) != nullptr) {
        mEndOfSection = false;
        break;
      }
    }
  }
  return Next(pair);
}

bool ConfigFile::Next(Pair &pair) {
  pair.name.clear();
  pair.value.clear();
  if (!mOpen || mEndOfSection) return false;
  while (ReadLine()) {
    if (std::strchr(mLine, '[') != nullptr) {
      mEndOfSection = true;
      return false;
    }
    std::vector<std::string> p = pieces(mLine);
    if (p.empty()) continue;
    pair.name = p[0];
    if (p.size() > 1) pair.value = p[1];
    return true;
  }
  return false;
}

std::string ConfigFile::Value(const std::string &section, const std::string &name) {
  Pair pair;
  for (bool more = First(section, pair); more; more = Next(pair))
    if (strcasecmp(pair.name.c_str(), name.c_str()) == 0) return pair.value;
  return "";
}
