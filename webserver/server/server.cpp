#include "server/server.h"

#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "host_path.h"
#include "http/paths.h"
#include "server/connection.h"
#include "server/thread_pool.h"
#include "ssl/certificate.h"

namespace zrv::web {
namespace {

constexpr const char *kLoginPath = "/zrvlogin.htm";
constexpr const char *kLogoutPath = "/zrvlogout.htm";

const char *reasonText(int status) {
  switch (status) {
  case 400: return "Bad Request";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 413: return "Payload Too Large";
  case 415: return "Unsupported Media Type";
  case 431: return "Request Header Fields Too Large";
  default: return "Internal Server Error";
  }
}

void sendError(httplib::Response &res, int status) {
  res.status = status;
  std::string text = std::to_string(status) + " " + reasonText(status);
  res.set_content("<html><head><title>" + text + "</title></head><body><h1>" + text + "</h1></body></html>",
                  "text/html");
}

void makeDirs(const std::string &dir, mode_t mode) {
  for (size_t p = 1; p <= dir.size(); ++p)
    if (p == dir.size() || dir[p] == '/') ::mkdir(dir.substr(0, p).c_str(), mode);
}

std::string realPath(const std::string &path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The transport files the connection's addresses among the request headers under these names;
// they are no header lines of the request, so ALL_HTTP and HTTP_* never show them.
bool isTransportHeader(const std::string &name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Cookie headers as name/value pairs.
std::vector<std::pair<std::string, std::string>> requestCookies(const httplib::Request &req) {
  std::vector<std::pair<std::string, std::string>> out;
  auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it)
    forEachPair(it->second, ';', [&](std::string_view name, std::string_view value) {
      out.emplace_back(std::string(name), std::string(value));
    });
  return out;
}

// SameSite=Lax: another site's page cannot make the browser post a form here with the session
// (the array tool changes configurations on posted forms).
std::string sessionCookie(const std::string &value, bool https, bool expire) {
  std::string c = std::string(kSessionCookie) + "=" + value + "; Path=/; HttpOnly; SameSite=Lax";
  if (https) c += "; Secure";
  if (expire) c += "; Max-Age=0";
  return c;
}

// A redirect target inside this server: a canonical path and a query without line breaks.
std::string localTarget(const std::string &url, const std::string &query) {
  std::optional<std::string> path = canonicalUrlPath(url);
  if (!path) return "/";
  for (unsigned char c : query)
    if (c < 0x20 || c == 0x7f) return *path;
  return query.empty() ? *path : *path + "?" + query;
}

std::string loginPage(const std::string &redirectUrl, const std::string &redirectQuery, bool failed) {
  std::string page =
      "<html><head><title>Login</title></head><body>\n"
      "<form method=\"POST\" action=\"/zrvlogin.htm\">\n"
      "<input type=\"hidden\" name=\"RedirectUrl\" value=\"" + htmlEscape(redirectUrl) + "\">\n"
      "<input type=\"hidden\" name=\"RedirectQueryString\" value=\"" + htmlEscape(redirectQuery) + "\">\n";
  if (failed) page += "<p>Login failed.</p>\n";
  page += "<p>User name <input type=\"text\" name=\"user\"></p>\n"
          "<p>Password <input type=\"password\" name=\"password\"></p>\n"
          "<p><input type=\"submit\" value=\"Log in\"></p>\n</form></body></html>\n";
  return page;
}

} // namespace

uint32_t Extension::rights(const std::string &nameIn, uint32_t level) const {
  std::string name = nameIn;
  if (!name.empty() && name[0] == '/') {
    std::optional<std::string> canonical = canonicalUrlPath(name);
    if (!canonical) return 0;
    name = *canonical;
  }
  for (const Property &p : properties) {
    if (!equalsNoCase(p.name, name)) continue;
    uint32_t r = QELO_RIGHTS_VALID;
    if (level >= p.readLevel) r |= QELO_RIGHT_READ;
    if (level >= p.writeLevel) r |= QELO_RIGHT_WRITE;
    return r;
  }
  return 0;
}

Server::Server(Settings settings)
    : settings_(std::move(settings)), accounts_(settings_.accessFile()), sessions_(settings_.sessionTimeout) {}

Server::~Server() {
  shutdown();
}

int Server::start(const QELOStartupBlock &block, std::shared_ptr<Server> &out) {
  std::shared_ptr<Server> s(new Server(loadSettings(block)));
  const Settings &st = s->settings_;
  makeDirs(zrv::hostPath(st.wbemDirectory + "/ini"), 0755);
  makeDirs(zrv::hostPath(st.wbemDirectory + "/log"), 0755);
  makeDirs(zrv::hostPath(st.wbemDirectory + "/certs"), 0700);
  char host[256] = "localhost";
  ::gethostname(host, sizeof host - 1);
  if (!ensureCertificate(zrv::hostPath(st.keyFile()), zrv::hostPath(st.certificateFile()), host).empty())
    return QELO_ERR_CERTIFICATE;
  s->log_ = std::fopen(zrv::hostPath(st.logFile()).c_str(), "ae");
  int rc = s->bindAndListen();
  if (rc != QELO_OK) return rc;
  out = std::move(s);
  return QELO_OK;
}

int Server::bindAndListen() {
  std::string key = zrv::hostPath(settings_.keyFile());
  std::string cert = zrv::hostPath(settings_.certificateFile());
  auto https = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  if (!https->is_valid()) return QELO_ERR_CERTIFICATE;
  http_ = std::make_unique<httplib::Server>();
  https_ = std::move(https);

  for (auto [svr, secure] : {std::pair{http_.get(), false}, std::pair{https_.get(), true}}) {
    svr->set_tcp_nodelay(true);
    // SO_REUSEADDR only: a port another program listens on must stay taken (no SO_REUSEPORT).
    svr->set_socket_options([](int sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    svr->set_payload_max_length(settings_.maxBodyBytes);
    svr->set_keep_alive_timeout(5);
    size_t threads = settings_.maxThreads;
    svr->new_task_queue = [this, threads] { return new StackThreadPool(threads, stackSize_); };
    auto handler = [this, secure = secure](const httplib::Request &req, httplib::Response &res) {
      if (req.is_multipart_form_data()) return sendError(res, 415);
      handle(req, req.body, res, secure);
    };
    // Bodies are read here rather than by the transport, which would cap url-encoded forms at
    // 8 KiB whatever MaxBodyBytes says.
    auto withBody = [this, secure = secure](const httplib::Request &req, httplib::Response &res,
                                            const httplib::ContentReader &reader) {
      if (req.is_multipart_form_data()) return sendError(res, 415);
      std::string body;
      bool tooLarge = false;
      bool complete = reader([&](const char *data, size_t n) {
        tooLarge = body.size() + n > settings_.maxBodyBytes;
        if (!tooLarge) body.append(data, n);
        return !tooLarge;
      });
      if (!complete) return sendError(res, tooLarge || res.status == 413 ? 413 : 400);
      handle(req, body, res, secure);
    };
    svr->Get(".*", handler);
    svr->Options(".*", handler);
    svr->Post(".*", withBody);
    svr->Put(".*", withBody);
    svr->Delete(".*", withBody);
    svr->Patch(".*", withBody);
    svr->set_error_handler([](const httplib::Request &, httplib::Response &res) {
      if (res.body.empty()) sendError(res, res.status);
    });
  }

  // Each listener takes its standard port (when asked to try it) or the first free port of the
  // relocation range.
  auto bindOne = [this](httplib::Server &svr, unsigned standard, unsigned avoid) -> unsigned {
    if (settings_.tryStandardPort && standard != avoid && svr.bind_to_port(settings_.listenAddress, int(standard)))
      return standard;
    for (unsigned p = settings_.relocationLow; p <= settings_.relocationHigh; ++p)
      if (p != avoid && p != standard && svr.bind_to_port(settings_.listenAddress, int(p))) return p;
    return 0;
  };
  httpPort_ = bindOne(*http_, settings_.httpPort, 0);
  if (httpPort_ == 0) return QELO_ERR_PORT;
  httpsPort_ = bindOne(*https_, settings_.httpsPort, httpPort_);
  if (httpsPort_ == 0) {
    // httplib closes a bound socket only when its listener stops: run it briefly so the HTTP
    // port is free again for a later start.
    std::atomic<bool> ended{false};
    std::thread listener([this, &ended] {
      http_->listen_after_bind();
      ended = true;
    });
    while (!http_->is_running() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    http_->stop();
    listener.join();
    return QELO_ERR_PORT;
  }
  httpThread_ = std::thread([this] { http_->listen_after_bind(); });
  httpsThread_ = std::thread([this] { https_->listen_after_bind(); });
  // A stop before a listener runs would be lost: return only once both accept connections.
  for (int i = 0; i < 5000 && !(http_->is_running() && https_->is_running()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return QELO_OK;
}

void Server::stopListeners() {
  if (http_) http_->stop();
  if (https_) https_->stop();
  if (httpThread_.joinable()) httpThread_.join();
  if (httpsThread_.joinable()) httpsThread_.join();
}

void Server::shutdown() {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  std::vector<std::shared_ptr<const Extension>> extensions;
  {
    std::shared_lock<std::shared_mutex> lock(registryMutex_);
    extensions = extensions_;
  }
  for (const auto &ext : extensions)
    if (ext->terminateExtension) ext->terminateExtension(2);
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    shutdownSignalled_ = true;
  }
  stateCv_.notify_all();
  auto finish = [this] {
    stopListeners();
    std::lock_guard<std::mutex> lock(logMutex_);
    if (log_) std::fclose(log_);
    log_ = nullptr;
    std::lock_guard<std::mutex> state(stateMutex_);
    stopped_ = true;
  };
  if (StackThreadPool::onRequestThread()) {
    // A request thread cannot wait for its own pool: stop the listeners from another thread.
    std::thread(finish).detach();
  } else {
    finish();
  }
}

void Server::waitForShutdown() {
  std::unique_lock<std::mutex> lock(stateMutex_);
  stateCv_.wait(lock, [this] { return shutdownSignalled_; });
}

void Server::setStackSize(uint32_t bytes) {
  if (bytes > 65536) stackSize_ = bytes;
}

int Server::registerExtension(const QELOIsapiExtension &r) {
  // The record has been checked by the caller; here it is copied and installed.
  auto ext = std::make_shared<Extension>();
  auto fixed = [](const char *f, size_t n) { return std::string(f, strnlen(f, n)); };
  auto text = [](const char *p) { return p ? std::string(p) : std::string(); };
  auto messages = [&](const QELOMessage *list, uint32_t count) {
    std::vector<Message> out;
    for (uint32_t i = 0; list != nullptr && i + 1 < count; ++i)
      out.push_back({text(list[i].Language), text(list[i].Text)});
    return out;
  };
  ext->name = fixed(r.Name, sizeof r.Name);
  std::optional<std::string> alias = canonicalUrlPath(ext->name);
  if (!alias || *alias == "/") return QELO_ERR_BAD_ARGUMENT;
  ext->alias = *alias;
  ext->file = fixed(r.File, sizeof r.File);
  ext->script = fixed(r.Script, sizeof r.Script);
  ext->urlBase = fixed(r.UrlBase, sizeof r.UrlBase);
  ext->flags = r.Flags;
  ext->description = messages(r.Description, r.DescriptionCount);
  for (uint32_t i = 0; r.Properties != nullptr && i + 1 < r.PropertiesCount; ++i) {
    const QELOPropertyList &p = r.Properties[i];
    ext->properties.push_back({text(p.Name), messages(p.Messages, p.MessageCount), p.ReadLevel, p.WriteLevel});
  }
  for (uint32_t i = 0; r.Status != nullptr && i + 1 < r.StatusCount; ++i)
    ext->status.push_back({text(r.Status[i].Name), messages(r.Status[i].Messages, r.Status[i].MessageCount)});
  ext->getExtensionVersion = r.GetExtensionVersion;
  ext->httpExtensionProc = r.HttpExtensionProc;
  ext->terminateExtension = r.TerminateExtension;
  std::string dir = !ext->urlBase.empty() ? ext->urlBase : settings_.extensionBase;
  if (std::optional<std::string> d = normaliseHostPath(dir)) ext->directory = *d;
  if (ext->getExtensionVersion && !ext->getExtensionVersion(&ext->version)) return QELO_ERR_EXTENSION_REFUSED;
  ext->version.lpszExtensionDesc[sizeof ext->version.lpszExtensionDesc - 1] = '\0';

  std::unique_lock<std::shared_mutex> lock(registryMutex_);
  for (auto &old : extensions_)
    if (equalsNoCase(old->alias, ext->alias)) {
      old = ext;
      return QELO_OK;
    }
  extensions_.push_back(ext);
  return QELO_OK;
}

int Server::exportTags(const char *extensionName, const QELOHtmlTags *table) {
  if (extensionName == nullptr || table == nullptr) return QELO_ERR_BAD_ARGUMENT;
  TagSet set{extensionName, {}};
  for (const QELOHtmlTags *t = table; t->Name != nullptr; ++t) {
    if (t->Handler == nullptr) return QELO_ERR_NO_CALLBACK;
    set.tags.push_back({t->Name, t->Handler});
  }
  std::unique_lock<std::shared_mutex> lock(registryMutex_);
  for (TagSet &old : tagSets_)
    if (equalsNoCase(old.extensionName, set.extensionName)) {
      old = std::move(set);
      return QELO_OK;
    }
  tagSets_.push_back(std::move(set));
  return QELO_OK;
}

std::shared_ptr<const Extension> Server::findExtension(const std::string &path) const {
  std::shared_lock<std::shared_mutex> lock(registryMutex_);
  std::shared_ptr<const Extension> best;
  for (const auto &ext : extensions_) {
    const std::string &a = ext->alias;
    bool under = path.size() >= a.size() && equalsNoCase(path.substr(0, a.size()), a) &&
                 (path.size() == a.size() || path[a.size()] == '/');
    if (under && (!best || a.size() > best->alias.size())) best = ext;
  }
  return best;
}

std::vector<TagSet> Server::exportedTags() const {
  std::shared_lock<std::shared_mutex> lock(registryMutex_);
  return tagSets_;
}

std::optional<std::string> Server::fileForRequest(const Extension &ext, const std::string &hostPath,
                                                  int &refusal) const {
  refusal = 403;
  std::optional<std::string> path = normaliseHostPath(hostPath);
  if (ext.directory.empty() || !path || !isInside(ext.directory, *path)) return std::nullopt;
  // Links inside the directory must not lead out of it either.
  std::string realDir = realPath(zrv::hostPath(ext.directory));
  std::string realFile = realPath(zrv::hostPath(*path));
  if (realDir.empty() || realFile.empty()) {
    refusal = 404;
    return std::nullopt;
  }
  if (!isInside(realDir, realFile)) return std::nullopt;
  struct stat st {};
  if (::stat(realFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    refusal = 404;
    return std::nullopt;
  }
  return realFile;
}

void Server::handle(const httplib::Request &req, const std::string &body, httplib::Response &res, bool https) {
  size_t headerBytes = 0;
  for (const auto &[name, value] : req.headers) headerBytes += name.size() + value.size() + 4;
  if (headerBytes > settings_.maxHeaderBytes) {
    sendError(res, 431);
    logRequest(req, req.path, 431, "");
    return;
  }
  std::string target = req.target;
  size_t q = target.find('?');
  std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
  std::optional<std::string> path = canonicalUrlPath(target.substr(0, q));
  if (!path) {
    sendError(res, 400);
    logRequest(req, "(refused path)", 400, "");
    return;
  }
  if (equalsNoCase(*path, kLoginPath)) return handleLogin(req, body, res, https);
  if (equalsNoCase(*path, kLogoutPath)) return handleLogout(req, res, https);
  if (*path == "/") {
    handleHome(req, res, https);
    logRequest(req, *path, res.status, "");
    return;
  }
  std::shared_ptr<const Extension> ext = findExtension(*path);
  if (!ext || ext->httpExtensionProc == nullptr) {
    sendError(res, 404);
    logRequest(req, *path, 404, "");
    return;
  }
  runExtension(ext, *path, query, req, body, res, https);
}

void Server::runExtension(const std::shared_ptr<const Extension> &ext, const std::string &path,
                          const std::string &query, const httplib::Request &req, const std::string &body,
                          httplib::Response &res, bool https) {
  Connection c;
  c.server = this;
  c.extension = ext;
  c.method = req.method;
  c.query = query;
  c.pathInfo = path;
  if (!ext->directory.empty()) {
    std::string rest = path.substr(ext->alias.size());
    c.pathTranslated = ext->directory == "/" ? (rest.empty() ? "/" : rest) : ext->directory + rest;
  }
  c.body = body;
  c.contentType = req.get_header_value("Content-Type");
  c.remoteAddr = req.remote_addr;
  c.localPort = https ? httpsPort_ : httpPort_;
  c.https = https;

  // The session cookie counts only when it names a live session; it then comes first.
  bool liveSession = false;
  std::string others;
  for (const auto &[name, value] : requestCookies(req)) {
    if (name == kSessionCookie) {
      if (c.user.empty()) {
        if (std::optional<Account> a = sessions_.find(value)) {
          c.user = a->name;
          c.level = a->level;
          c.cookie = name + "=" + value;
          liveSession = true;
        }
      }
      continue;
    }
    others += (others.empty() ? "" : "; ") + (value.empty() ? name : name + "=" + value);
  }
  if (!others.empty()) c.cookie += (c.cookie.empty() ? "" : "; ") + others;
  for (const auto &[name, value] : req.headers)
    if (!equalsNoCase(name, "Cookie") && !isTransportHeader(name)) c.headers.emplace_back(name, value);
  if (!c.cookie.empty()) c.headers.emplace_back("Cookie", c.cookie);

  c.open();
  uint32_t result = HSE_STATUS_ERROR;
  try {
    result = ext->httpExtensionProc(&c.ecb);
  } catch (...) {
    result = HSE_STATUS_ERROR;
  }
  c.close();

  if (result == HSE_STATUS_QELO_LOGIN_REQUIRED) {
    res.status = 302;
    res.set_header("Location", std::string(kLoginPath) + "?RedirectUrl=" + urlEncode(path) +
                                   "&RedirectQueryString=" + urlEncode(query));
  } else if (c.sent) {
    res.status = c.status;
    res.set_content(c.answer, c.answerType.c_str());
  } else if (result == HSE_STATUS_SUCCESS || result == HSE_STATUS_SUCCESS_AND_KEEP_CONN) {
    if (c.refusal != 0) sendError(res, c.refusal);
    else res.set_content("", "text/html");
  } else {
    sendError(res, c.refusal != 0 ? c.refusal : 500);
  }
  if (!liveSession) startAnonymousSession(res, https);
  logRequest(req, path, res.status, c.user);
}

std::optional<Account> Server::sessionOf(const httplib::Request &req) {
  for (const auto &[name, value] : requestCookies(req))
    if (name == kSessionCookie)
      if (std::optional<Account> a = sessions_.find(value)) return a;
  return std::nullopt;
}

void Server::startAnonymousSession(httplib::Response &res, bool https) {
  std::string value = sessions_.createAnonymous();
  if (!value.empty()) res.set_header("Set-Cookie", sessionCookie(value, https, false));
}

void Server::handleLogin(const httplib::Request &req, const std::string &body, httplib::Response &res,
                         bool https) {
  if (req.method != "POST") {
    std::map<std::string, std::string> q = parseForm(req.target.find('?') == std::string::npos
                                                         ? std::string()
                                                         : req.target.substr(req.target.find('?') + 1));
    res.set_content(loginPage(q["RedirectUrl"], q["RedirectQueryString"], false), "text/html");
    if (!sessionOf(req)) startAnonymousSession(res, https);
    logRequest(req, kLoginPath, res.status, "");
    return;
  }
  std::map<std::string, std::string> form = parseForm(body);
  std::optional<Account> account = accounts_.verify(form["user"], form["password"]);
  std::string value = account ? sessions_.create(*account) : std::string();
  if (value.empty()) {
    res.status = 403;
    res.set_content(loginPage(form["RedirectUrl"], form["RedirectQueryString"], true), "text/html");
    logRequest(req, kLoginPath, 403, "");
    return;
  }
  // The browser's earlier session (a login in progress, or another user's) ends here.
  for (const auto &[name, old] : requestCookies(req))
    if (name == kSessionCookie) sessions_.remove(old);
  res.status = 303;
  res.set_header("Set-Cookie", sessionCookie(value, https, false));
  res.set_header("Location", localTarget(form["RedirectUrl"], form["RedirectQueryString"]));
  logRequest(req, kLoginPath, 303, account->name);
}

void Server::handleLogout(const httplib::Request &req, httplib::Response &res, bool https) {
  for (const auto &[name, value] : requestCookies(req))
    if (name == kSessionCookie) sessions_.remove(value);
  res.status = 303;
  res.set_header("Set-Cookie", sessionCookie("", https, true));
  res.set_header("Location", kLoginPath);
  logRequest(req, kLogoutPath, 303, "");
}

void Server::handleHome(const httplib::Request &req, httplib::Response &res, bool https) {
  if (!sessionOf(req)) startAnonymousSession(res, https);
  std::string page = "<html><head><title>" + htmlEscape(settings_.name) + "</title></head><body>\n";
  std::shared_lock<std::shared_mutex> lock(registryMutex_);
  for (const auto &ext : extensions_) {
    if (ext->hidden()) continue;
    // Descriptions are the registering program's own HTML.
    for (const Message &m : ext->description) page += m.text + "\n";
  }
  page += "</body></html>\n";
  res.set_content(page, "text/html");
}

void Server::logRequest(const httplib::Request &req, const std::string &path, int status,
                        const std::string &user) {
  std::lock_guard<std::mutex> lock(logMutex_);
  if (log_ == nullptr) return;
  char when[32];
  time_t now = ::time(nullptr);
  struct tm tm {};
  ::gmtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::fprintf(log_, "%s %s %s %s %d %s\n", when, req.remote_addr.c_str(), req.method.c_str(), path.c_str(),
               status, user.empty() ? "-" : user.c_str());
  std::fflush(log_);
}

} // namespace zrv::web
