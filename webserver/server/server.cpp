#include "server/server.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host_path.h"
#include "http/paths.h"
#include "server/connection.h"
#include "ssl/certificate.h"

namespace zrv::web {
namespace {

constexpr std::string_view kLoginPath = "/zrvlogin.htm";
constexpr std::string_view kLogoutPath = "/zrvlogout.htm";
constexpr std::string_view kIconPath = "/favicon.ico";

// Requests that may wait in the worker queue before the transport answers 503.
constexpr size_t kMaxQueuedRequests = 4096;

void sendError(HttpResponse &res, int status) {
  res.status = status;
  res.file.reset();
  res.contentType = "text/html";
  std::string text = std::to_string(status) + " " + reasonPhrase(status);
  res.body = "<html><head><title>" + text + "</title></head><body><h1>" + text + "</h1></body></html>";
}

void makeDirs(const std::string &dir, mode_t mode) {
  for (size_t p = 1; p <= dir.size(); ++p)
    if (p == dir.size() || dir[p] == '/') ::mkdir(dir.substr(0, p).c_str(), mode);
}

// Names under which transports file the connection's addresses among the request headers; they
// are no header lines of a request, so ALL_HTTP and HTTP_* never show them.
bool isTransportHeader(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Cookie headers as name/value pairs.
std::vector<std::pair<std::string, std::string>> requestCookies(const HttpRequest &req) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto &[header, text] : req.headers)
    if (equalsNoCase(header, "Cookie"))
      forEachPair(text, ';', [&](std::string_view name, std::string_view value) {
        out.emplace_back(std::string(name), std::string(value));
      });
  return out;
}

// The path and query of a request target.
std::pair<std::string_view, std::string_view> splitTarget(std::string_view target) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

// The canonical path of a request, made on first use; null when the path is refused.
const std::string *canonicalPathOf(const HttpRequest &req) {
  if (req.canonicalState == 0)
    req.canonicalState = canonicalUrlPath(splitTarget(req.target).first, req.canonicalPath) ? 1 : -1;
  return req.canonicalState > 0 ? &req.canonicalPath : nullptr;
}

// Methods that may change state: they must come from a page of this server.
bool changesState(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

// Whether a request names no origin other than this server's: a browser names the page a form
// came from in Origin (and, for a page of another site or another port of this host, says so in
// Sec-Fetch-Site). A client that names none (an older browser, a command-line tool) still needs
// the form token.
bool namesNoOtherOrigin(const HttpRequest &req) {
  const std::string site = req.header("Sec-Fetch-Site");
  if (equalsNoCase(site, "cross-site") || equalsNoCase(site, "same-site")) return false;
  const std::string origin = req.header("Origin");
  if (origin.empty()) return true;
  const std::string host = req.header("Host");
  return !host.empty() && equalsNoCase(origin, (req.https ? "https://" : "http://") + host);
}

// The form token a request presents: a header of its own (as a page's script may send it), else
// the field of a url-encoded body. (Another site's page can set neither header nor field with
// this server's token, which it cannot read.)
std::string presentedToken(const HttpRequest &req) {
  std::string token = req.header(kFormTokenHeader);
  if (!token.empty()) return token;
  forEachPair(req.body, '&', [&](std::string_view name, std::string_view value) {
    if (name == kFormTokenField && token.empty()) token = value;
  });
  return token;
}

// A posted body without the form token, which is the server's and no field of the extension's.
std::string withoutToken(const std::string &body) {
  if (body.find(kFormTokenField) == std::string::npos) return body;
  std::string out;
  size_t from = 0;
  while (from <= body.size()) {
    size_t amp = body.find('&', from);
    if (amp == std::string::npos) amp = body.size();
    std::string_view pair(body.data() + from, amp - from);
    std::string_view name = pair.substr(0, pair.find('='));
    if (name != kFormTokenField && !pair.empty()) out.append(out.empty() ? "" : "&").append(pair);
    from = amp + 1;
  }
  return out;
}

const char *const kForeignFormPage =
    "<html><head><title>403 Forbidden</title></head><body><h1>403 Forbidden</h1>\n"
    "<p>This form was not sent from a page of this server, or its page was made before your last "
    "login. Nothing was changed: open the page again and send the form from there.</p></body></html>\n";

bool isLoopback(const std::string &address) {
  return address == "127.0.0.1" || address == "::ffff:127.0.0.1" || address == "::1";
}

// A redirect target inside this server: a canonical path and a query without line breaks.
std::string localTarget(const std::string &url, const std::string &query) {
  std::optional<std::string> path = canonicalUrlPath(url);
  if (!path) return "/";
  for (unsigned char c : query)
    if (c < 0x20 || c == 0x7f) return *path;
  return query.empty() ? *path : *path + "?" + query;
}

// The login form, styled in place: it is the first page a browser meets and needs no other file
// but the server's icon.
std::string loginPage(const std::string &redirectUrl, const std::string &redirectQuery, const std::string &note,
                      const std::string &token) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Log in</title>\n"
      "<link rel=\"icon\" href=\"/favicon.ico\">\n<style>\n"
      "body { margin: 0; font-family: Arial, Helvetica, sans-serif; font-size: 10pt; color: #1d2630;"
      " background: #eef2f6; }\n"
      "#bar { height: 48px; background: linear-gradient(135deg, #1467b5, #0a3a68); }\n"
      "form { width: 300px; margin: 56px auto; padding: 24px 28px 28px; background: #fff;"
      " border: 1px solid #c9d3dd; border-radius: 6px; box-shadow: 0 2px 10px rgba(10, 58, 104, 0.15); }\n"
      "h1 { display: flex; align-items: center; gap: 12px; margin: 0 0 18px; font-size: 16pt;"
      " font-weight: normal; }\n"
      "label { display: block; margin: 14px 0 4px; font-weight: bold; }\n"
      "input[type=text], input[type=password] { width: 100%; box-sizing: border-box; padding: 7px 8px;"
      " border: 1px solid #9fb0c1; border-radius: 4px; font-size: 11pt; }\n"
      "input[type=submit] { margin-top: 22px; padding: 8px 22px; border: 0; border-radius: 4px;"
      " background: #1467b5; color: #fff; font-size: 11pt; cursor: pointer; }\n"
      "input[type=submit]:hover { background: #0f528f; }\n"
      "#failed { margin: 0; padding: 7px 9px; color: #9b1c1c; background: #fdecea; border: 1px solid #f3c0bd;"
      " border-radius: 4px; }\n"
      "</style></head><body>\n<div id=\"bar\"></div>\n"
      "<form method=\"POST\" action=\"/zrvlogin.htm\">\n"
      "<h1><img src=\"/favicon.ico\" width=\"40\" height=\"40\" alt=\"\">Log in</h1>\n"
      "<input type=\"hidden\" name=\"" + std::string(kFormTokenField) + "\" value=\"" + token + "\">\n"
      "<input type=\"hidden\" name=\"RedirectUrl\" value=\"" + htmlEscape(redirectUrl) + "\">\n"
      "<input type=\"hidden\" name=\"RedirectQueryString\" value=\"" + htmlEscape(redirectQuery) + "\">\n";
  if (!note.empty()) page += "<p id=\"failed\">" + note + "</p>\n";
  page += "<label for=\"user\">User name</label>\n"
          "<input type=\"text\" id=\"user\" name=\"user\" autocomplete=\"username\" autofocus>\n"
          "<label for=\"password\">Password</label>\n"
          "<input type=\"password\" id=\"password\" name=\"password\" autocomplete=\"current-password\">\n"
          "<input type=\"submit\" value=\"Log in\">\n</form></body></html>\n";
  return page;
}

// The form that logs out: a POST with the session's form token.
std::string logoutPage(const std::string &token) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Log out</title>\n"
         "<link rel=\"icon\" href=\"/favicon.ico\"></head><body>\n"
         "<form method=\"POST\" action=\"/zrvlogout.htm\">\n<h1>Log out</h1>\n"
         "<p>End your session on this server?</p>\n"
         "<input type=\"hidden\" name=\"" + std::string(kFormTokenField) + "\" value=\"" + token + "\">\n"
         "<input type=\"submit\" value=\"Log out\"> <a href=\"/\">Cancel</a>\n</form></body></html>\n";
}

// The server's icon, which browsers ask for on every site they show.
const std::shared_ptr<const std::string> &serverIcon() {
  static const unsigned char bytes[] = {
#include "favicon_bytes.inc"
  };
  static const auto icon = std::make_shared<const std::string>(reinterpret_cast<const char *>(bytes), sizeof bytes);
  return icon;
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

namespace {

std::atomic<uint64_t> g_extensionsVersions{0};

// The extension list of the server this thread last looked in, as it was then. Every request
// looks in it, on many threads at once: the copy spares them a lock and the counts of shared
// pointers, whose memory all those threads would otherwise take from one another. An extension
// call on this thread uses its extension from this copy: while calls run here (`calls`), a look
// that finds a newer list keeps the old one's extensions (`retired`) until the last call returns.
struct ExtensionsSeen {
  const void *server = nullptr;
  uint64_t version = 0;
  std::vector<std::shared_ptr<const Extension>> list;
  unsigned calls = 0;
  std::vector<std::shared_ptr<const Extension>> retired;
};
thread_local ExtensionsSeen t_extensionsSeen;

} // namespace

Server::Server(Settings settings)
    : settings_(std::move(settings)), accounts_(settings_.accessFile()), sessions_(settings_.sessionTimeout),
      loginThrottle_(std::chrono::seconds(settings_.loginDelay)), extensionsVersion_(g_extensionsVersions.fetch_add(1) + 1) {
  TransportSettings t;
  t.listenAddress = settings_.listenAddress;
  size_t cores = WorkerPool::usableCores();
  t.ioThreads = settings_.ioThreads != 0 ? settings_.ioThreads : static_cast<unsigned>(cores);
  // Extension calls that do not block run on the cores the I/O threads leave: as many workers at
  // once as that, so that no more threads run than there are cores and none of them waits a
  // time slice for a core while it holds a request. (With an I/O thread per core or more, the
  // I/O threads mostly sleep in their event loops: then as many workers as cores.) TLS handshake
  // steps may use every core: an I/O thread has little to do for a handshake.
  size_t concurrency = t.ioThreads < cores ? cores - t.ioThreads : cores;
  workers_ = std::make_unique<WorkerPool>(settings_.maxThreads, kMaxQueuedRequests, stackSize_, concurrency,
                                          std::chrono::milliseconds(2), cores);
  t.keepAliveTimeout = std::chrono::seconds(settings_.keepAliveTimeout);
  t.requestTimeout = std::chrono::seconds(settings_.requestTimeout);
  t.silentTimeout = std::chrono::seconds(settings_.silentTimeout);
  t.slowRequestTimeout = std::chrono::seconds(settings_.slowRequestTimeout);
  t.maxConnectionsPerClient = settings_.maxConnectionsPerClient;
  t.maxHeaderBytes = settings_.maxHeaderBytes;
  t.maxBodyBytes = settings_.maxBodyBytes;
  transport_ = std::make_unique<Transport>(t, static_cast<TransportHandler &>(*this), *workers_);
}

Server::~Server() {
  shutdown();
}

namespace {
// Freed memory the process keeps for the next requests (see Server::start).
constexpr size_t kKeptFreeMemory = 4u << 20;
} // namespace

int Server::start(const QELOStartupBlock &block, std::shared_ptr<Server> &out) {
  // Every connection holds a descriptor: the process may open as many as its hard limit allows.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // An answer's buffers (the page, its TLS records) are made and freed with every request: the
  // allocator keeps up to kKeptFreeMemory freed at the top of each heap, and serves blocks up to
  // that size from its heaps rather than from mappings of their own, instead of handing the memory
  // back to the system after each answer. Otherwise every request would fault the pages of its
  // buffers in afresh, which cost a third of a large page's time.
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeMemory));
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kKeptFreeMemory));
  std::shared_ptr<Server> s(new Server(loadSettings(block)));
  const Settings &st = s->settings_;
  makeDirs(zrv::hostPath(st.wbemDirectory + "/ini"), 0755);
  makeDirs(zrv::hostPath(st.wbemDirectory + "/log"), 0755);
  makeDirs(zrv::hostPath(st.wbemDirectory + "/certs"), 0700);
  char host[256] = "localhost";
  ::gethostname(host, sizeof host - 1);
  if (!ensureCertificate(zrv::hostPath(st.keyFile()), zrv::hostPath(st.certificateFile()), host).empty())
    return QELO_ERR_CERTIFICATE;
  int rc = s->bindAndListen();
  if (rc != QELO_OK) return rc;
  s->cookieName_ = sessionCookieName(s->httpsPort_);
  s->transport_->setSessionCookie(s->cookieName_);
  s->log_.open(zrv::hostPath(st.logFile()));
  for (const std::string &note : st.notes) s->log_.note(note);
  s->transport_->start();
  out = std::move(s);
  return QELO_OK;
}

int Server::bindAndListen() {
  if (!transport_->setCertificate(zrv::hostPath(settings_.keyFile()), zrv::hostPath(settings_.certificateFile()))
           .empty())
    return QELO_ERR_CERTIFICATE;
  // Each listener takes its standard port (when asked to try it) or the first free port of the
  // relocation range. A failed start leaves no port bound.
  httpPort_ = transport_->listen(false, settings_.httpPort, settings_.tryStandardPort, settings_.relocationLow,
                                 settings_.relocationHigh, 0);
  if (httpPort_ == 0) return QELO_ERR_PORT;
  httpsPort_ = transport_->listen(true, settings_.httpsPort, settings_.tryStandardPort, settings_.relocationLow,
                                  settings_.relocationHigh, httpPort_);
  if (httpsPort_ == 0) {
    transport_->stop();
    return QELO_ERR_PORT;
  }
  return QELO_OK;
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
    // Requests in flight are answered before the workers and the log stop.
    transport_->stop();
    workers_->shutdown();
    log_.close();
    // Every thread has ended: the descriptors of the event loops and of the file watch go now
    // rather than with the process. The server itself stays, so its handle still answers a second
    // stop or a wait.
    transport_.reset();
    files_.release();
    std::lock_guard<std::mutex> state(stateMutex_);
    stopped_ = true;
  };
  if (WorkerPool::onRequestThread()) {
    // A request thread cannot wait for its own pool: stop from another thread.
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
  extensionsVersion_.store(g_extensionsVersions.fetch_add(1) + 1, std::memory_order_release);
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


const std::shared_ptr<const Extension> *Server::extensionFor(const std::string &path) const {
  ExtensionsSeen &seen = t_extensionsSeen;
  if (seen.server != this || seen.version != extensionsVersion_.load(std::memory_order_acquire)) {
    if (seen.calls > 0) seen.retired.insert(seen.retired.end(), seen.list.begin(), seen.list.end());
    std::shared_lock<std::shared_mutex> lock(registryMutex_);
    seen.list = extensions_;
    seen.server = this;
    seen.version = extensionsVersion_.load(std::memory_order_relaxed);
  }
  const std::shared_ptr<const Extension> *best = nullptr;
  for (const auto &ext : seen.list) {
    const std::string &a = ext->alias;
    bool under = path.size() >= a.size() && equalsNoCase(std::string_view(path).substr(0, a.size()), a) &&
                 (path.size() == a.size() || path[a.size()] == '/');
    if (under && (best == nullptr || a.size() > (*best)->alias.size())) best = &ext;
  }
  return best;
}

std::vector<TagSet> Server::exportedTags() const {
  std::shared_lock<std::shared_mutex> lock(registryMutex_);
  return tagSets_;
}

std::shared_ptr<const StaticFile> Server::readFile(const Extension &ext, const std::string &hostPath, int &refusal,
                                                   std::chrono::steady_clock::time_point arrived) const {
  return files_.read(ext.directory, hostPath, refusal, arrived);
}

bool Server::needsWorker(const HttpRequest &req) const {
  const std::string *path = canonicalPathOf(req);
  if (!path || *path == "/" || equalsNoCase(*path, kLogoutPath)) return false;
  // A login check runs the password hash: it is kept off the I/O threads.
  if (equalsNoCase(*path, kLoginPath)) return req.method == "POST";
  const std::shared_ptr<const Extension> *ext = extensionFor(*path);
  return ext != nullptr && (*ext)->httpExtensionProc != nullptr;
}

void Server::refuse(const HttpRequest &req, int status, HttpResponse &res) {
  sendError(res, status);
  const std::string *path = canonicalPathOf(req);
  logRequest(req, path ? *path : "(refused request)", status, "");
}

void Server::handle(const HttpRequest &req, HttpResponse &res) {
  const std::string_view query = splitTarget(req.target).second;
  const std::string *path = canonicalPathOf(req);
  if (!path) {
    sendError(res, 400);
    logRequest(req, "(refused path)", 400, "");
    return;
  }
  if (req.cookiesCut) return answerOversizedCookies(req, *path, query, res);
  // (A logout that names no live session has nothing to end, and needs no token.)
  const bool idleLogout = equalsNoCase(*path, kLogoutPath) && !sessionOf(req);
  if (changesState(req.method) && !idleLogout && !cameFromOwnPage(req, *path, res)) return;
  if (equalsNoCase(*path, kLoginPath)) return handleLogin(req, res);
  if (equalsNoCase(*path, kLogoutPath)) return handleLogout(req, res);
  if (equalsNoCase(*path, kIconPath)) {
    res.contentType = "image/x-icon";
    res.file = serverIcon();
    res.setHeader("Cache-Control", "max-age=86400");
    logRequest(req, *path, res.status, "");
    return;
  }
  if (*path == "/") {
    handleHome(req, res);
    logRequest(req, *path, res.status, "");
    return;
  }
  const std::shared_ptr<const Extension> *ext = extensionFor(*path);
  if (ext == nullptr || (*ext)->httpExtensionProc == nullptr) {
    sendError(res, 404);
    logRequest(req, *path, 404, "");
    return;
  }
  runExtension(*ext, *path, query, req, res);
}

void Server::runExtension(const std::shared_ptr<const Extension> &ext, const std::string &path,
                          std::string_view query, const HttpRequest &req, HttpResponse &res) {
  // The connection record of this thread's last request, emptied: its strings and lists keep
  // their memory, so a request allocates little of it afresh. (A call made while the thread's own
  // record is in use, which no extension does today, gets a record of its own.)
  thread_local Connection t_connection;
  thread_local bool t_connectionInUse = false;
  std::optional<Connection> own;
  Connection &c = t_connectionInUse ? own.emplace() : t_connection;
  struct Released {
    Connection &c;
    bool reused;
    ~Released() {
      if (!reused) return;
      c.reset(); // (the extension, the files and the page go now, not with the next request)
      t_connectionInUse = false;
    }
  } released{c, &c == &t_connection};
  if (released.reused) {
    t_connectionInUse = true;
    c.reset();
  }
  // The extension stays in this thread's copy of the list until the call returns (ExtensionsSeen):
  // no count of the shared pointer is taken, whose memory every request thread would otherwise
  // take from the others.
  struct Pinned {
    ExtensionsSeen &seen;
    explicit Pinned(ExtensionsSeen &s) : seen(s) { ++seen.calls; }
    ~Pinned() {
      if (--seen.calls == 0) seen.retired.clear();
    }
  } pinned{t_extensionsSeen};
  c.server = this;
  c.extension = ext.get(); // (`ext` itself may go with this thread's next look at the list)
  c.method = req.method;
  c.query.assign(query);
  c.pathInfo = path;
  if (const std::string &dir = c.extension->directory; !dir.empty()) {
    const std::string_view rest = std::string_view(path).substr(c.extension->alias.size());
    if (dir == "/") c.pathTranslated.assign(rest.empty() ? "/" : rest);
    else appendJoined(c.pathTranslated, {dir, rest});
  }
  if (changesState(req.method)) c.body = withoutToken(req.body);
  else c.body = req.body;
  c.contentType = req.header("Content-Type");
  c.remoteAddr = req.remoteAddr;
  c.localPort = req.https ? httpsPort_ : httpPort_;
  c.https = req.https;
  c.arrived = req.arrived;

  // The session cookie counts only when it names a live session. A browser without one gets its
  // anonymous session as soon as the extension looks for it (Connection::needSession), so the
  // extension's HTTP_COOKIE carries it already on the first visit. HTTP_COOKIE holds the session
  // cookie alone: the host's other cookies (of other servers and programs) are none of the
  // extension's business.
  if (std::optional<Account> a = sessionOf(req, &c.session)) {
    c.user = a->name;
    c.level = a->level;
    res.authenticated = !a->name.empty(); // a logged-in user's session, not a login in progress
  } else {
    c.sessionDue = true;
  }
  if (!c.session.empty()) c.cookie = cookieName_ + "=" + c.session;
  c.headers.reserve(req.headers.size() + 1); // (+1: an anonymous session's cookie)
  for (const auto &[name, value] : req.headers)
    if (!equalsNoCase(name, "Cookie") && !isTransportHeader(name)) c.keptLines.add(c.headers, name, value);
  if (!c.cookie.empty()) c.keptLines.add(c.headers, "Cookie", c.cookie);

  c.open();
  uint32_t result = HSE_STATUS_ERROR;
  try {
    result = c.extension->httpExtensionProc(&c.ecb);
  } catch (...) {
    result = HSE_STATUS_ERROR;
  }
  c.close();

  if (result == HSE_STATUS_QELO_LOGIN_REQUIRED) {
    res.status = 302;
    res.setHeader("Location", std::string(kLoginPath) + "?RedirectUrl=" + urlEncode(path) +
                                  "&RedirectQueryString=" + urlEncode(query));
    res.body.clear();
  } else if (c.sent && c.staticFile) {
    // A file as it stands on disk: the browser keeps it and asks again with its validators, and
    // is told when it has it already.
    const StaticFile &file = *c.staticFile;
    res.setHeader("Cache-Control", "no-cache");
    res.setHeader("ETag", file.etag);
    res.setHeader("Last-Modified", file.lastModified);
    if ((req.method == "GET" || req.method == "HEAD") &&
        notModified(file, req.header("If-None-Match"), req.header("If-Modified-Since"))) {
      res.status = 304;
      res.contentType.clear();
    } else {
      res.status = c.status;
      res.contentType = c.answerType;
      res.file = std::move(c.answerFile);
    }
  } else if (c.sent) {
    // Made for this request (a page with the session's data): no shared cache keeps it, and the
    // browser asks for it afresh (its history may still show it again, as it was).
    res.status = c.status;
    res.contentType = c.answerType;
    res.setHeader("Cache-Control", "private, no-cache");
    if (c.answerFile) res.file = std::move(c.answerFile);
    else res.body.swap(c.answer); // (the record keeps the answer's emptied memory for the next page)
  } else {
    // Nothing sent: the status of a refused send, else the one the extension set in the control
    // block (an error status only), else an empty answer or, for a failed call, 500.
    const uint32_t own = c.ecb.dwHttpStatusCode;
    const int status = c.refusal != 0 ? c.refusal : own >= 400 && own <= 599 ? static_cast<int>(own) : 0;
    if (status != 0) sendError(res, status);
    else if (result == HSE_STATUS_SUCCESS || result == HSE_STATUS_SUCCESS_AND_KEEP_CONN) res.body.clear();
    else sendError(res, 500);
  }
  if (!c.anonymous.empty()) res.setHeader("Set-Cookie", sessionCookie(c.anonymous, req.https, false));
  logRequest(req, path, res.status, c.user);
}

std::optional<Account> Server::sessionOf(const HttpRequest &req, std::string *value) {
  for (const auto &[name, cookie] : requestCookies(req))
    if (name == cookieName_)
      if (std::optional<Account> a = sessions_.find(cookie)) {
        if (value != nullptr) *value = cookie;
        return a;
      }
  return std::nullopt;
}

std::string Server::startAnonymousSession(HttpResponse &res, bool https) {
  std::string value = sessions_.createAnonymous();
  if (!value.empty()) res.setHeader("Set-Cookie", sessionCookie(value, https, false));
  return value;
}

// SameSite=Strict keeps the cookie from every request another site's page makes, links included;
// the form token and the origin check (cameFromOwnPage) keep out the rest, such as a page on another
// port of this host, which browsers count as the same site.
std::string Server::sessionCookie(const std::string &value, bool https, bool expire) const {
  std::string c = cookieName_ + "=" + value + "; Path=/; HttpOnly; SameSite=Strict";
  if (https) c += "; Secure";
  if (expire) c += "; Max-Age=0";
  return c;
}

bool Server::cameFromOwnPage(const HttpRequest &req, const std::string &path, HttpResponse &res) {
  std::string session;
  if (namesNoOtherOrigin(req) && sessionOf(req, &session) && formTokens_.matches(session, presentedToken(req)))
    return true;
  res.status = 403;
  res.body = kForeignFormPage;
  logRequest(req, path, 403, "");
  return false;
}

void Server::handleLogin(const HttpRequest &req, HttpResponse &res) {
  // While the program allows no remote access, nobody logs in from elsewhere.
  if (settings_.localOnly && !isLoopback(req.remoteAddr)) {
    sendError(res, 403);
    logRequest(req, kLoginPath, 403, "");
    return;
  }
  std::string session;
  if (req.method != "POST") {
    std::map<std::string, std::string> q = parseForm(splitTarget(req.target).second);
    if (!sessionOf(req, &session)) session = startAnonymousSession(res, req.https);
    res.body = loginPage(q["RedirectUrl"], q["RedirectQueryString"], "", formToken(session));
    logRequest(req, kLoginPath, res.status, "");
    return;
  }
  std::map<std::string, std::string> form = parseForm(req.body);
  sessionOf(req, &session); // live: the form token was checked against it
  const std::string &user = form["user"];
  if (unsigned wait = loginThrottle_.wait(user, req.remoteAddr)) {
    res.status = 429;
    res.setHeader("Retry-After", std::to_string(wait));
    res.body = loginPage(form["RedirectUrl"], form["RedirectQueryString"],
                         "Too many failed logins: try again in " + std::to_string(wait) + " seconds.",
                         formToken(session));
    logRequest(req, kLoginPath, 429, "");
    return;
  }
  std::optional<Account> account = accounts_.verify(user, form["password"]);
  std::string value = account ? sessions_.create(*account) : std::string();
  if (value.empty()) {
    if (!account) loginThrottle_.failed(user, req.remoteAddr, accounts_.exists(user));
    res.status = 403;
    res.body = loginPage(form["RedirectUrl"], form["RedirectQueryString"],
                         "The user name or the password is not correct.", formToken(session));
    logRequest(req, kLoginPath, 403, "");
    return;
  }
  loginThrottle_.succeeded(user, req.remoteAddr);
  // The browser's earlier session (a login in progress, or another user's) ends here.
  for (const auto &[name, old] : requestCookies(req))
    if (name == cookieName_) sessions_.remove(old);
  res.status = 303;
  res.setHeader("Set-Cookie", sessionCookie(value, req.https, false));
  res.setHeader("Location", localTarget(form["RedirectUrl"], form["RedirectQueryString"]));
  logRequest(req, kLoginPath, 303, account->name);
}

// Logging out changes state: it takes a POST with the session's form token (checked before), so
// that no page of another program can end the session with a link or an image. A GET shows the
// form that does it.
void Server::handleLogout(const HttpRequest &req, HttpResponse &res) {
  std::string session;
  if (req.method != "POST" && sessionOf(req, &session)) {
    res.body = logoutPage(formToken(session));
    logRequest(req, kLogoutPath, res.status, "");
    return;
  }
  for (const auto &[name, value] : requestCookies(req))
    if (name == cookieName_) sessions_.remove(value);
  res.status = 303;
  res.setHeader("Set-Cookie", sessionCookie("", req.https, true));
  res.setHeader("Location", kLoginPath);
  logRequest(req, kLogoutPath, 303, "");
}

// A request whose Cookie line was too long: the login page, with an order to the browser to drop
// the cookies that made the line too long (named as they came, at the paths a page may have set
// them for), so that its next request is taken again. Nothing else of the request is done.
void Server::answerOversizedCookies(const HttpRequest &req, const std::string &path, std::string_view queryView,
                                    HttpResponse &res) {
  const std::string query(queryView);
  std::vector<std::string> paths = {"/"};
  for (size_t slash = path.find('/', 1); paths.size() < 8; slash = path.find('/', slash + 1)) {
    paths.push_back(path.substr(0, slash));
    if (slash == std::string::npos) break;
  }
  std::string names;
  for (const std::string &name : req.droppedCookies) {
    for (const std::string &p : paths)
      res.setHeader("Set-Cookie", name + "=; Path=" + p + "; Max-Age=0" + (req.https ? "; Secure" : ""));
    names += (names.empty() ? "" : ", ") + htmlEscape(name);
  }
  std::string note = "Your browser sent this server cookies too large for it";
  if (!names.empty()) note += " (" + names + "), which it has now been told to remove";
  note += ".";
  if (!req.allCookiesNamed || req.droppedCookies.empty())
    note += " Some could not be named: if this page comes again, remove this site's cookies in the browser's "
            "settings.";
  note += " Nothing of your request was done: log in to go on.";
  std::string session;
  if (!sessionOf(req, &session)) session = startAnonymousSession(res, req.https);
  res.status = 431;
  res.body = loginPage(req.method == "GET" ? path : "/", req.method == "GET" ? query : "", note, formToken(session));
  logRequest(req, path, 431, "");
}

void Server::handleHome(const HttpRequest &req, HttpResponse &res) {
  if (!sessionOf(req)) startAnonymousSession(res, req.https);
  std::string page = "<html><head><title>" + htmlEscape(settings_.name) + "</title></head><body>\n";
  std::shared_lock<std::shared_mutex> lock(registryMutex_);
  for (const auto &ext : extensions_) {
    if (ext->hidden()) continue;
    // Descriptions are the registering program's own HTML.
    for (const Message &m : ext->description) page += m.text + "\n";
  }
  page += "</body></html>\n";
  res.body = std::move(page);
}

void Server::logRequest(const HttpRequest &req, std::string_view path, int status, std::string_view user) {
  log_.write(req.remoteAddr, req.method, path, status, user);
}

} // namespace zrv::web
