// Settings of one server instance: the start-up record, the settings file under the WBEM
// directory, and the defaults, in that order of precedence.
#ifndef ZRV_WEBSERVER_CONFIG_SETTINGS_H
#define ZRV_WEBSERVER_CONFIG_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct QELOStartupBlock;

namespace zrv::web {

struct Settings {
  std::string name;           // display name of the instance
  std::string wbemDirectory;  // host path
  std::string extensionBase;  // host path
  bool tryStandardPort = false;
  unsigned httpPort = 2301;
  unsigned httpsPort = 2381;
  unsigned relocationLow = 49400;
  unsigned relocationHigh = 49600;
  std::string listenAddress = "0.0.0.0";
  size_t maxHeaderBytes = 16384;    // all header lines together
  size_t maxBodyBytes = 1 << 20;
  unsigned sessionTimeout = 1800;   // seconds of idleness before a session ends
  unsigned maxThreads = 32;         // worker threads that run extension calls
  unsigned ioThreads = 0;           // threads that own the sockets; 0: one per core
  unsigned keepAliveTimeout = 60;   // seconds an open connection may wait for its next request
  unsigned requestTimeout = 60;     // seconds a request may take to arrive, once it has begun
  unsigned silentTimeout = 10;      // seconds a new connection may take to send its first byte
  unsigned slowRequestTimeout = 10; // seconds after which a request still arriving gives way at a cap
  unsigned maxConnectionsPerClient = 256; // open connections from one client address (without a login)
  unsigned loginDelay = 1;          // seconds of the first refusal after repeated failed logins
  bool localOnly = false;           // logins only from 127.0.0.1 (QELO_FLAG_LOCAL_ONLY)
  std::vector<std::string> notes;   // settings not taken as written, for the log

  // Host paths of the files under the WBEM directory.
  std::string settingsFile() const { return wbemDirectory + "/ini/webserver.conf"; }
  std::string accessFile() const { return wbemDirectory + "/ini/access.conf"; }
  std::string keyFile() const { return wbemDirectory + "/certs/server.key"; }
  std::string certificateFile() const { return wbemDirectory + "/certs/server.crt"; }
  std::string logFile() const { return wbemDirectory + "/log/webserver.log"; }
};

constexpr const char *kDefaultWbemDirectory = "/opt/zorvan/wbem";

// Settings from the start-up record (already checked for its size) and the settings file.
Settings loadSettings(const QELOStartupBlock &block);

} // namespace zrv::web

#endif
