// The reader of the agent's INI-style files: a section is found by "[name]" anywhere in a line
// (letter case ignored); its entries are the following lines up to one holding "[", each split at
// "=", CR and LF into a name and a value. Host paths are resolved under ZRV_ROOT.
#ifndef ZRV_WEBAGENT_CONFIG_FILE_H
#define ZRV_WEBAGENT_CONFIG_FILE_H

#include <fstream>
#include <string>

struct Pair {
  std::string name;
  std::string value;
};

class ConfigFile {
public:
  explicit ConfigFile(const std::string &path);
  ~ConfigFile();
  ConfigFile(const ConfigFile &) = delete;
  ConfigFile &operator=(const ConfigFile &) = delete;

  bool First(const std::string &section, Pair &pair);
  bool Next(Pair &pair);
  std::string Value(const std::string &section, const std::string &name);

private:
  // Reads one line (at most 2047 characters; the rest of a longer line is read as further lines).
  bool ReadLine();

  std::ifstream mFile;
  char mLine[2048];
  bool mEndOfSection = true;
  bool mOpen = false;
};

#endif
