/*
 * Builds the settings of one instance in layers, each later one overwriting what the earlier left.
 * loadSettings starts from the defaults in Settings, copies names, directories and flags from the
 * start-up block, lets readSettingsFile apply the configuration file, and then puts the block's
 * ports on top. The directory has to be settled before the file is read, since the file's path is
 * built from it. Numbers pass through number(), so a malformed or out-of-range one leaves the
 * earlier value standing.
 */
#include "config/settings.h"

#include <cstring>
#include <fstream>
#include <string_view>

#include "host_path.h"
#include "qelo.h"

namespace zrv::web {
namespace {

// strnlen stops at the field's width, so a text that fills the whole field without a terminating
// zero is still read within bounds.
std::string fixedText(const char *field, size_t width) { return std::string(field, strnlen(field, width)); }

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

constexpr unsigned kMinSessionTimeout = 10;

// A number within [lo, hi], or `fallback`.
unsigned long number(const std::string &text, unsigned long lo, unsigned long hi, unsigned long fallback) {
  // Signs, spaces and hex prefixes count as malformed. Nine digits at most (999999999) fit a
  // 32-bit unsigned long, so stoul cannot throw.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
    return fallback;
  unsigned long v = std::stoul(text);
  return v >= lo && v <= hi ? v : fallback;
}

void readSettingsFile(Settings &s) {
  // A file that cannot be opened yields no lines, and the settings stay as they were.
  std::ifstream in(zrv::hostPath(s.settingsFile()));
  std::string line;
  while (std::getline(in, line)) {
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(std::string_view(line).substr(0, eq));
    std::string value = trim(std::string_view(line).substr(eq + 1));
    if (key == "HttpPort") s.httpPort = number(value, 1, 65535, s.httpPort);
    else if (key == "HttpsPort") s.httpsPort = number(value, 1, 65535, s.httpsPort);
    else if (key == "ListenAddress" && !value.empty()) s.listenAddress = value;
    else if (key == "MaxHeaderBytes") s.maxHeaderBytes = number(value, 1024, 1 << 20, s.maxHeaderBytes);
    else if (key == "MaxBodyBytes") s.maxBodyBytes = number(value, 1024, 256u << 20, s.maxBodyBytes);
    else if (key == "SessionTimeout") {
      // The range starts at 0 so that a value that is too small reaches the check below and is
      // noted: 5 becomes 10 with a note, whereas text such as abc keeps the previous value
      // silently.
      s.sessionTimeout = number(value, 0, 7 * 86400, s.sessionTimeout);
      if (s.sessionTimeout < kMinSessionTimeout) {
        s.notes.push_back("settings: SessionTimeout " + value + " is below the least of " +
                          std::to_string(kMinSessionTimeout) + " seconds; " + std::to_string(kMinSessionTimeout) +
                          " is used");
        s.sessionTimeout = kMinSessionTimeout;
      }
    }
    else if (key == "MaxThreads") s.maxThreads = number(value, 2, 1024, s.maxThreads);
    else if (key == "IoThreads") s.ioThreads = number(value, 1, 256, s.ioThreads);
    else if (key == "KeepAliveTimeout") s.keepAliveTimeout = number(value, 1, 3600, s.keepAliveTimeout);
    else if (key == "RequestTimeout") s.requestTimeout = number(value, 1, 3600, s.requestTimeout);
    else if (key == "SilentConnectionTimeout") s.silentTimeout = number(value, 1, 3600, s.silentTimeout);
    else if (key == "SlowRequestTimeout") s.slowRequestTimeout = number(value, 1, 3600, s.slowRequestTimeout);
    else if (key == "MaxConnectionsPerClient")
      s.maxConnectionsPerClient = number(value, 1, 1 << 20, s.maxConnectionsPerClient);
    else if (key == "LoginDelay") s.loginDelay = number(value, 1, 3600, s.loginDelay);
  }
}

} // namespace

Settings loadSettings(const QELOStartupBlock &block) {
  Settings s;
  s.name = fixedText(block.QELOName, sizeof block.QELOName);
  s.wbemDirectory = fixedText(block.WBEMDirectory, sizeof block.WBEMDirectory);
  if (s.wbemDirectory.empty()) s.wbemDirectory = kDefaultWbemDirectory;
  while (s.wbemDirectory.size() > 1 && s.wbemDirectory.back() == '/') s.wbemDirectory.pop_back();
  s.extensionBase = fixedText(block.ExtensionBase, sizeof block.ExtensionBase);
  s.tryStandardPort = (block.Flags & QELO_FLAG_TRY_STANDARD_PORT) != 0;
  s.localOnly = (block.Flags & QELO_FLAG_LOCAL_ONLY) != 0;
  readSettingsFile(s);
  if (block.HttpPort > 0 && block.HttpPort <= 65535) s.httpPort = block.HttpPort;
  if (block.HttpsPort > 0 && block.HttpsPort <= 65535) s.httpsPort = block.HttpsPort;
  // The range is taken only as a valid pair: a low of 50000 with a high of 0 leaves both limits
  // unchanged.
  if (block.RelocationPortLow > 0 && block.RelocationPortLow <= 65535 &&
      block.RelocationPortHigh >= block.RelocationPortLow && block.RelocationPortHigh <= 65535) {
    s.relocationLow = block.RelocationPortLow;
    s.relocationHigh = block.RelocationPortHigh;
  }
  return s;
}

} // namespace zrv::web
