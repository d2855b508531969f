// One instance of the embedded web server: listeners, extension registry, exported tag sets,
// accounts and sessions. The C interface (qelo.h) drives it through handles.
#ifndef ZRV_WEBSERVER_SERVER_SERVER_H
#define ZRV_WEBSERVER_SERVER_SERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "qelo.h"
#include "http/message.h"
#include "security/security.h"
#include "server/file_cache.h"
#include "server/request_log.h"
#include "server/transport.h"
#include "server/worker_pool.h"

namespace zrv::web {

struct Message {
  std::string language;
  std::string text;
};

struct Property {
  std::string name;
  std::vector<Message> messages;
  uint32_t readLevel = 0;
  uint32_t writeLevel = 0;
};

struct StatusEntry {
  std::string name;
  std::vector<Message> messages;
};

// A registered extension: a deep copy of its registration record.
struct Extension {
  std::string name; // the alias, as registered
  std::string alias; // its canonical form, the key of URL routing
  std::string file, script, urlBase;
  uint32_t flags = 0;
  std::vector<Message> description;
  std::vector<Property> properties;
  std::vector<StatusEntry> status;
  int (*getExtensionVersion)(HSE_VERSION_INFO *) = nullptr;
  uint32_t (*httpExtensionProc)(EXTENSION_CONTROL_BLOCK *) = nullptr;
  int (*terminateExtension)(uint32_t) = nullptr;
  HSE_VERSION_INFO version{};
  std::string directory; // normalised host path of the extension's files, "" for none

  bool hidden() const { return (flags & QELO_EXTENSION_HIDDEN) != 0; }
  // Rights word of request 2005 for a caller of group `level`.
  uint32_t rights(const std::string &name, uint32_t level) const;
};

struct ExportedTag {
  std::string name;
  QELOTagHandler handler;
};

struct TagSet {
  std::string extensionName;
  std::vector<ExportedTag> tags;
};

class Server : private TransportHandler {
public:
  ~Server();
  // Starts a server; QELO_OK and the server, or an error code of qelo.h.
  static int start(const QELOStartupBlock &block, std::shared_ptr<Server> &out);

  void shutdown(); // idempotent; TerminateExtension(2), stop listeners, join threads
  void waitForShutdown();
  void setStackSize(uint32_t bytes);
  int registerExtension(const QELOIsapiExtension &record);
  int exportTags(const char *extensionName, const QELOHtmlTags *table);

  const Settings &settings() const { return settings_; }
  // The name of this instance's session cookie.
  const std::string &cookieName() const { return cookieName_; }
  // The form token of a session (see FormTokens).
  std::string formToken(std::string_view session) const { return formTokens_.of(session); }
  unsigned httpPort() const { return httpPort_; }
  // Whether the cookie value names a live session of a named account (its idle time unchanged).
  bool isLiveSession(const std::string &value) const { return sessions_.isLiveNamed(value); }
  // A new session of the anonymous group (a login in progress); its cookie value, or "".
  std::string newAnonymousSession() const { return sessions_.createAnonymous(); }
  unsigned httpsPort() const { return httpsPort_; }

  // Used by the request layer.
  // The extension whose alias `canonicalPath` is under, the longest such alias, or null: in this
  // thread's copy of the list, which stays as it is until this thread looks again.
  const std::shared_ptr<const Extension> *extensionFor(const std::string &canonicalPath) const;
  std::vector<TagSet> exportedTags() const;
  // The contents of a file that a request of `ext` may read, or null with the HTTP status of the
  // refusal (403 outside the extension's directory, 404 missing). Every change made to the file
  // before `arrived` (the request's arrival) is seen.
  std::shared_ptr<const StaticFile> readFile(const Extension &ext, const std::string &hostPath, int &refusal,
                                             std::chrono::steady_clock::time_point arrived = {}) const;

private:
  explicit Server(Settings settings);
  int bindAndListen();
  // TransportHandler: requests as the transport hands them over.
  bool needsWorker(const HttpRequest &req) const override;
  void handle(const HttpRequest &req, HttpResponse &res) override;
  void refuse(const HttpRequest &req, int status, HttpResponse &res) override;

  void handleLogin(const HttpRequest &req, HttpResponse &res);
  void handleLogout(const HttpRequest &req, HttpResponse &res);
  void answerOversizedCookies(const HttpRequest &req, const std::string &path, std::string_view query,
                              HttpResponse &res);
  void handleHome(const HttpRequest &req, HttpResponse &res);
  // The account of the request's live session, if any (and the session's cookie value).
  std::optional<Account> sessionOf(const HttpRequest &req, std::string *value = nullptr);
  // Gives a browser that came without a live session an anonymous one (a login in progress);
  // its cookie value, or "".
  std::string startAnonymousSession(HttpResponse &res, bool https);
  std::string sessionCookie(const std::string &value, bool https, bool expire) const;
  // Whether a state-changing request comes from a page of this server: no other origin named
  // (Origin, Sec-Fetch-Site) and the form token of its live session presented. Otherwise the
  // refusal is answered (403, and no new session) and false returned.
  bool cameFromOwnPage(const HttpRequest &req, const std::string &path, HttpResponse &res);
  void runExtension(const std::shared_ptr<const Extension> &ext, const std::string &path, std::string_view query,
                    const HttpRequest &req, HttpResponse &res);
  void logRequest(const HttpRequest &req, std::string_view path, int status, std::string_view user);

  Settings settings_;
  AccountStore accounts_;
  mutable SessionTable sessions_; // looking a session up restarts its idle time
  FormTokens formTokens_;
  LoginThrottle loginThrottle_;
  std::string cookieName_ = kSessionCookie; // with the HTTPS port once bound
  mutable FileCache files_;
  RequestLog log_;
  std::atomic<size_t> stackSize_{1 << 20};
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<Transport> transport_;
  unsigned httpPort_ = 0, httpsPort_ = 0;

  mutable std::shared_mutex registryMutex_;
  std::vector<std::shared_ptr<const Extension>> extensions_;
  std::vector<TagSet> tagSets_;
  // Changes with each registration of an extension, to a number no other server's list has had:
  // a thread keeps a copy of the list it last looked in, and knows it current while this holds
  // its number, without taking the lock.
  std::atomic<uint64_t> extensionsVersion_;

  std::mutex stateMutex_;
  std::condition_variable stateCv_;
  bool shutdownSignalled_ = false;
  bool stopping_ = false;
  bool stopped_ = false;
};

} // namespace zrv::web

#endif
