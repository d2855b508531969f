// The product-configuration tool's outside inputs: the input file of preset values and the check
// of a value the user typed.
#ifndef ZRV_DEPLOY_TQZ_CONFIG_INPUT_H
#define ZRV_DEPLOY_TQZ_CONFIG_INPUT_H

#include <array>
#include <optional>
#include <string>

namespace zrv::deploy::tqz {

constexpr size_t kConfigKeys = 16;
constexpr size_t kLineCopy = 511;   // characters of a line compared against the keys
constexpr size_t kValueChars = 254; // characters kept of a value; longer values are cut

struct ConfigEntry {
  const char *ConfigVar;
  std::optional<std::string> ConfigValue;
};

// ConfigTable: the keys the input file may set, in table order.
struct ConfigTable {
  std::array<ConfigEntry, kConfigKeys> entries;
  bool completed = false;  // COMPLETED: at least one value was supplied
  ConfigTable();
  const std::optional<std::string> *find(const std::string &key) const;
};

// ParseInputFile: 0, or -101 when the file cannot be opened or read.
int parseInputFile(const std::string &path, ConfigTable &table);

// VerifyUserConfigurationInput: 0, -1410 (too long), -1411 (too short) or -1412 (a character the
// template does not accept).
int verifyUserConfigurationInput(const std::string &templ, const std::string &entry,
                                 uint32_t minimum, uint32_t maximum);

// Whether a template names any character class at all (otherwise nothing is asked).
bool templateAsksForInput(const std::string &templ);

}  // namespace zrv::deploy::tqz

#endif
