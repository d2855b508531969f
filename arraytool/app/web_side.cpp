/*
 * Runs the tool as an extension of a web server: it starts and registers with the server, answers
 * page requests, and fills the tags in the templates it sends. A POST is turned into a page by the
 * dialog code, kept under the user name from the cookie, and read back when the template's
 * "Request" tag is expanded; a GET of a page template is matched against that kept page. Posts,
 * page-template GETs, "Request" tags and discoveries take one request mutex, while the kept pages
 * have a short-held lock of their own. Start the server before asking for its ports; stopping
 * waits for discoveries before it releases the objects they use.
 */
#include "app/web_side.h"

#include "model/discovery/discovery_engine.h"
#include "host_path.h"
#include "services/controller_image.h"
#include "base/install_paths.h"
#include "pages/message_pages.h"
#include "services/request.h"
#include "dialog/top_dialog.h"
#include "base/version_number.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

// These records cross a binary interface, so their layout must not drift. For example, UrlBase at
// 784 and Flags at 1044 leave 260 bytes for the path, its terminating zero included.
static_assert(sizeof(QELOStartupBlock) == QELO_STARTUP_BLOCK_SIZE);
static_assert(offsetof(QELOIsapiExtension, Name) == 4 && offsetof(QELOIsapiExtension, UrlBase) == 784 &&
              offsetof(QELOIsapiExtension, Flags) == 1044 && offsetof(QELOIsapiExtension, DescriptionCount) == 1048);

const char *const BannerText =
    "<table><tr><td><a href='/ZAK-QV/ZAK-QV.htm'><img src='/ZAK-QV/images/TolvLogo.gif' alt='Ostrevo QV' "
    "border=0 width=159 height=70></a></td><td><table border=0><tr><td valign=bottom><img "
    "src=ZAK-QV/images/Line1.gif width=623 height=7></td></tr><tr><td valign=top width=95%><font "
    "size=2><!=/ZAK-QV/PX_TAG_YELMO_DESC=Message>Ostrevo QV provides configuration facilities for Kelda "
    "Array and RAID Array controllers.<!/PX_TAG_YELMO_DESC></td></tr></table></td></tr></table>";
const char *const ConfigureText = "<!=Configure>Configure the local HTTP Server<!/Configure>";

namespace {

constexpr std::uint32_t StartupFlags = 2;
constexpr std::uint32_t ExtensionFlags = 12;
constexpr const char *ServerName = "MarketingName:Ostrevo";
constexpr const char *ExtensionName = "/ZAK-QV";
constexpr std::uint32_t LoopbackAddress = 0x7f000001; // 127.0.0.1 in host order

// Both lists end in an all-zero entry. They have static storage because the access table and the
// extension record hold plain pointers to them.
QELOMessage BannerList[2] = {{QELO_MESSAGE_SIZE, "ENG", BannerText}, {0, nullptr, nullptr}};
QELOMessage ConfigureList[2] = {{QELO_MESSAGE_SIZE, "ENG", ConfigureText}, {0, nullptr, nullptr}};

// Null while no server runs; webServerPorts and stopWebServer test it before they use it.
QELOHANDLE serverHandle = nullptr;

// ---- Request mutex ----

std::mutex inProcessRequestMutex;
void lockInProcess() { inProcessRequestMutex.lock(); }
void unlockInProcess() { inProcessRequestMutex.unlock(); }
// Guards only the pair of function pointers, and is released before either function is called, so
// a long wait for the request mutex does not block a change or read of the pair.
std::mutex opsMutex;
RequestMutexOps requestMutexOps{&lockInProcess, &unlockInProcess};
// Lets RequestMutexLock nest on one thread. Without it, a tag handler called back on the thread
// that is still sending a posted page would lock a non-recursive mutex twice.
thread_local bool requestMutexHeldHere = false;

RequestMutexOps currentOps() {
  std::lock_guard<std::mutex> lock(opsMutex);
  return requestMutexOps;
}

// ---- Request sink and settings ----

// Each user's pages: the one to show and the last good one, each with its template's file name.
struct UserPages {
  std::shared_ptr<OutputCallbackSink> shown;
  std::string shownTemplate;
  std::shared_ptr<OutputCallbackSink> good;
  std::string goodTemplate;
  std::uint64_t lastUse = 0;
};
// Users whose pages are kept; beyond it the user who posted least recently loses them.
constexpr std::size_t KeptUsers = 64;
// Guards pagesByUser and pageUses. Where the request mutex is needed too, that one is taken first;
// keep this order, or two threads could block each other.
std::mutex sinkMutex;
std::map<std::string, UserPages> pagesByUser;
std::uint64_t pageUses = 0;

// Finds or creates the user's entry and marks it as the newest. The caller must hold sinkMutex,
// and the reference is good only while it does, since a later call may erase the entry. With 64
// users kept, a 65th name pushes out the entry with the smallest lastUse.
UserPages &pagesOf(const std::string &user) {
  auto found = pagesByUser.find(user);
  if (found == pagesByUser.end()) {
    if (pagesByUser.size() >= KeptUsers) {
      auto oldest = pagesByUser.begin();
      for (auto it = pagesByUser.begin(); it != pagesByUser.end(); ++it)
        if (it->second.lastUse < oldest->second.lastUse) oldest = it;
      pagesByUser.erase(oldest);
    }
    found = pagesByUser.emplace(user, UserPages()).first;
  }
  found->second.lastUse = ++pageUses;
  return found->second;
}

// The file name of a template path (after its last "/").
std::string fileOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares names without regard to letter case, because a browser may ask for a template in
// another case than the one stored. The unsigned char parameters keep toupper defined for bytes
// above 127.
bool sameFile(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::toupper(x) == std::toupper(y);
         });
}
std::atomic<bool> remoteEnabledFlag{true};
std::atomic<int> guiMode{2};

// ---- Discovery threads ----

std::mutex discoveryMutex;
std::condition_variable discoveryIdle;
// Read and changed under discoveryMutex only; waitIdle sleeps until it is back at 0.
int discoveryThreads = 0; // running and waiting
std::atomic<unsigned> discoveriesCompleted{0};

std::string upperCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The name is copied because the server call takes a writable buffer. The rights start at 0 and
// the call's result is not looked at, so a call that writes nothing leaves no right and no valid
// bit set.
std::uint32_t accessRights(EXTENSION_CONTROL_BLOCK *cb, const std::string &name) {
  std::uint32_t rights = 0;
  std::string buffer = name;
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  cb->ServerSupportFunction(cb->ConnID, HSE_REQ_QELO_GET_ACCESS_RIGHTS, buffer.data(), &size, &rights);
  return rights;
}

bool hasBothRights(std::uint32_t rights) {
  return (rights & QELO_RIGHT_READ) != 0 && (rights & QELO_RIGHT_WRITE) != 0;
}

bool isLocalCaller(EXTENSION_CONTROL_BLOCK *cb) {
  std::uint32_t address = 0;
  std::uint32_t size = sizeof address;
  if (!cb->ServerSupportFunction(cb->ConnID, HSE_REQ_QELO_GET_CLIENT_ADDRESS, nullptr, &size, &address))
    return false;
  return ntohl(address) == LoopbackAddress;
}

// The server call has no parameter of its own for the path, so the text travels in the one typed
// as a pointer to integers, with its length in size. Null tags send the form without this tool's
// handlers.
void sendForm(EXTENSION_CONTROL_BLOCK *cb, const std::string &path, QELOHtmlTags *tags) {
  std::string buffer = path;
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  cb->ServerSupportFunction(cb->ConnID, HSE_REQ_QELO_SEND_FORM, tags, &size,
                            reinterpret_cast<std::uint32_t *>(buffer.data()));
}

void sendPage(EXTENSION_CONTROL_BLOCK *cb, const std::string &text) {
  std::string buffer = text;
  std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
  cb->ServerSupportFunction(cb->ConnID, HSE_REQ_QELO_SEND_PAGE, TagHandlerTable, &size,
                            reinterpret_cast<std::uint32_t *>(buffer.data()));
}

std::string dataText(const EXTENSION_CONTROL_BLOCK *cb) {
  return cb->lpbData ? std::string(reinterpret_cast<const char *>(cb->lpbData)) : std::string();
}

// Zeroes the whole field, then copies at most size - 1 bytes, so the text is always terminated: 10
// characters into an 8-byte field leave 7 and a zero. The size must be at least 1, or size - 1
// wraps round.
void copyField(char *field, std::size_t size, const std::string &text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Writes one fixed text through a tag's output.
int writeFixedTag(EXTENSION_CONTROL_BLOCK *cb, QELOTagWriter writer, void *userValue, const std::string &text) {
  OskOutputCallback out(cb, writer, userValue);
  out.write(text);
  out.flush();
  return 1;
}

} // namespace

// ---- Settings ----

void setRemoteEnabled(bool enabled) { VirtualOsk::setRemoteEnabled(enabled); }
bool isRemoteEnabled() { return VirtualOsk::isRemoteEnabled(); }
void setGuiFactoryMode(int mode) { GUIFactory::setMode(mode); }

// A pair with either function missing selects the in-process mutex, so lock and unlock always come
// from the same set. Change the pair only while nobody holds the mutex, since the unlock looks the
// pair up again.
void setRequestMutexOps(RequestMutexOps ops) {
  std::lock_guard<std::mutex> lock(opsMutex);
  requestMutexOps = ops.lock && ops.unlock ? ops : RequestMutexOps{&lockInProcess, &unlockInProcess};
}

// Only the outermost lock on a thread takes the mutex and sets taken_. An inner one leaves taken_
// unset, so its destructor does nothing and the mutex stays held until the outer one ends.
RequestMutexLock::RequestMutexLock() {
  if (requestMutexHeldHere) return;
  currentOps().lock();
  requestMutexHeldHere = true;
  taken_ = true;
}

RequestMutexLock::~RequestMutexLock() {
  if (!taken_) return;
  requestMutexHeldHere = false;
  currentOps().unlock();
}

// ---- Start-up and registration ----

QELOStartupBlock makeStartupBlock() {
  QELOStartupBlock block;
  std::memset(&block, 0, sizeof block);
  block.Size = QELO_STARTUP_BLOCK_SIZE;
  // Without remote access the server's own login page, like the pages, takes local callers only.
  block.Flags = StartupFlags | (VirtualOsk::isRemoteEnabled() ? 0u : QELO_FLAG_LOCAL_ONLY);
  copyField(block.QELOName, sizeof block.QELOName, ServerName);
  copyField(block.ExtensionBase, sizeof block.ExtensionBase, programDirectory());
  return block;
}

const QELOPropertyList *extensionAccessTable() {
  // Filled once, then kept for every later registration.
  static const QELOPropertyList *const table = [] {
    // Paths are in upper case, as checkAccess receives them. "GENERIC" is no path but the name
    // asked about when a path has no rights of its own. The static array outlives each record that
    // points to it, and a zero entry closes it.
    static QELOPropertyList entries[ExtensionAccessTableCount] = {
        {QELO_PROPERTY_SIZE, "/ZAK-QV/IMAGES/TOLVLOGO.GIF", 2, BannerList, 1, 1},
        {QELO_PROPERTY_SIZE, "/ZAK-QV/IMAGES/LINE1.GIF", 2, BannerList, 1, 1},
        {QELO_PROPERTY_SIZE, "GENERIC", 2, ConfigureList, 4, 4},
        {QELO_PROPERTY_SIZE, "/ZAK-QV/ZAK-QV.HTM", 2, ConfigureList, 4, 4},
        {QELO_PROPERTY_SIZE, "/ZAK-QV/ZAK.HTM", 2, ConfigureList, 4, 4},
        {QELO_PROPERTY_SIZE, "/ZAK-QV/ZAK-QVOFFLINE.HTM", 2, ConfigureList, 4, 4},
        {QELO_PROPERTY_SIZE, "/ZAK-QV/ZAK-TVN.HTM", 2, ConfigureList, 4, 4},
        {QELO_PROPERTY_SIZE, "/ZAK-QV/QLXSUPPORT.XML", 2, BannerList, 1, 1},
        {QELO_PROPERTY_SIZE, "/ZAK-QV/DX.XML", 2, BannerList, 1, 1},
        {0, nullptr, 0, nullptr, 0, 0},
    };
    return entries;
  }();
  return table;
}

QELOIsapiExtension makeExtensionRecord() {
  QELOIsapiExtension record;
  std::memset(&record, 0, sizeof record);
  record.Size = QELO_EXTENSION_RECORD_SIZE;
  copyField(record.Name, sizeof record.Name, ExtensionName);
  copyField(record.UrlBase, sizeof record.UrlBase, htmlRoot());
  record.Flags = ExtensionFlags;
  record.DescriptionCount = 2;
  record.Description = BannerList;
  record.PropertiesCount = ExtensionAccessTableCount;
  record.Properties = const_cast<QELOPropertyList *>(extensionAccessTable());
  record.StatusCount = 0;
  record.GetExtensionVersion = &GetExtensionVersion;
  record.HttpExtensionProc = &HttpExtensionProc;
  record.TerminateExtension = &TerminateExtension;
  return record;
}

// The stack size is set before the registration. The record itself is a local, but the lists and
// the table it points to are static.
int registerExtension() {
  QELOIsapiExtension record = makeExtensionRecord();
  QELOSetIsapiStackSize(serverHandle, ExtensionStackSize);
  return QELORegisterIsapiExtension(serverHandle, &record);
}

// Discovery starts first, so that it can work while the server comes up; it goes on even if the
// start fails. The result is the start's code, or the registration's once the start has given a
// handle, with 0 for success.
int startWebServer() {
  QELOStartupBlock block = makeStartupBlock();
  DiscoveryThread::start();
  QELOBlockUnload();
  int rc = QELOStartupHTTPServer(&block, &serverHandle);
  if (rc == 0 && serverHandle != nullptr) rc = registerExtension();
  return rc;
}

// On failure the two outputs are left as they were, so the caller must look at the result before
// using them.
bool webServerPorts(unsigned &http, unsigned &https) {
  std::uint32_t h = 0, s = 0;
  if (serverHandle == nullptr || QELOGetPorts(serverHandle, &h, &s) != 0) return false;
  http = h;
  https = s;
  return true;
}

// The order matters: first the server is shut down, then the discoveries are waited for, then the
// kept pages go, and last the releasable objects. It also works when no server was started, as the
// discovery wait and the releases do not depend on the handle.
void stopWebServer() {
  if (serverHandle != nullptr) QELOShutdownHTTPServer(serverHandle);
  serverHandle = nullptr;
  QELOAllowUnload();
  // A discovery still running works on the objects released below.
  DiscoveryThread::waitIdle();
  VirtualOsk::clearAll();
  Glue::LIFOReleaseable::releaseAll();
}

// ---- Discovery thread ----

void DiscoveryThread::start() {
  {
    std::lock_guard<std::mutex> lock(discoveryMutex);
    if (discoveryThreads >= 2) return;
    ++discoveryThreads;
  }
  std::thread([] {
    DiscoveryThread thread;
    // The count drops only after run has returned and so given back the request mutex. The
    // notification is sent under the lock, together with the change that waitIdle checks.
    thread.run();
    std::lock_guard<std::mutex> lock(discoveryMutex);
    --discoveryThreads;
    discoveryIdle.notify_all();
  }).detach();
}

// Holds the request mutex for the whole discovery, so posted requests wait until it is done. The
// completed count rises only after discover returns, which lets a caller compare two readings to
// see that a discovery has finished.
void DiscoveryThread::run() {
  RequestMutexLock lock;
  DiscoveryEngine::instance();
  ImageImpl::instance();
  DiscoveryContext context;
  DiscoveryEngine::instance(&context).discover();
  discoveriesCompleted.fetch_add(1);
}

void DiscoveryThread::waitIdle() {
  std::unique_lock<std::mutex> lock(discoveryMutex);
  discoveryIdle.wait(lock, [] { return discoveryThreads == 0; });
}

unsigned DiscoveryThread::completed() { return discoveriesCompleted.load(); }

// ---- Request sink, output, notifiers ----

void VirtualOsk::setSink(std::shared_ptr<OutputCallbackSink> sink) {
  // Pages let go outside the lock (their services may take a while to go).
  std::shared_ptr<OutputCallbackSink> previous, previousGood;
  const bool good = sink && dynamic_cast<const PxErrorCritical *>(sink.get()) == nullptr;
  const std::string file = target_ ? fileOf(target_->path()) : std::string();
  pageSet_ = true;
  std::lock_guard<std::mutex> lock(sinkMutex);
  UserPages &pages = pagesOf(user_);
  previous.swap(pages.shown);
  pages.shown = sink;
  pages.shownTemplate = file;
  if (good) {
    previousGood.swap(pages.good);
    pages.good = std::move(sink);
    pages.goodTemplate = file;
  }
}

// Takes away the shown page but keeps the good one, so an entry may have a good page and nothing
// to show.
void VirtualOsk::clearSink() {
  std::shared_ptr<OutputCallbackSink> previous;
  std::lock_guard<std::mutex> lock(sinkMutex);
  auto found = pagesByUser.find(user_);
  if (found == pagesByUser.end()) return;
  previous.swap(found->second.shown);
  found->second.shownTemplate.clear();
}

void VirtualOsk::clearPages() {
  UserPages previous;
  std::lock_guard<std::mutex> lock(sinkMutex);
  auto found = pagesByUser.find(user_);
  if (found == pagesByUser.end()) return;
  previous = std::move(found->second);
  pagesByUser.erase(found);
}

void VirtualOsk::clearAll() {
  std::map<std::string, UserPages> previous;
  std::lock_guard<std::mutex> lock(sinkMutex);
  previous.swap(pagesByUser);
}

// Returns a shared pointer so that the page lives on while a tag handler uses it, even if another
// thread replaces or clears it meanwhile.
std::shared_ptr<OutputCallbackSink> VirtualOsk::currentSink(const std::string &user) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  auto found = pagesByUser.find(user);
  return found == pagesByUser.end() ? nullptr : found->second.shown;
}

// Picks the template a GET should get, and may change the shown page. Say A.htm was the last good
// page and a critical error then came up in E.htm: asking for E.htm keeps the error, asking for
// B.htm gives A.htm, and asking for A.htm makes the good page the shown one again, after which
// E.htm leads to A.htm. An unknown user gets an empty name.
std::string VirtualOsk::templateToShow(const std::string &user, const std::string &file) {
  std::lock_guard<std::mutex> lock(sinkMutex);
  auto found = pagesByUser.find(user);
  if (found == pagesByUser.end()) return std::string();
  UserPages &pages = found->second;
  // Returns the name as asked, not as stored, so that the caller's exact comparison holds even
  // when the two differ in letter case.
  if (pages.shown && sameFile(file, pages.shownTemplate)) return file;
  if (pages.good && sameFile(file, pages.goodTemplate)) {
    pages.shown = pages.good;
    pages.shownTemplate = pages.goodTemplate;
    return file;
  }
  return pages.good ? pages.goodTemplate : pages.shown ? pages.shownTemplate : std::string();
}

void VirtualOsk::setRemoteEnabled(bool enabled) { remoteEnabledFlag = enabled; }
bool VirtualOsk::isRemoteEnabled() { return remoteEnabledFlag; }

// The text goes through "%s" so that percent signs in a page are not read as formatting. The
// buffer is emptied afterwards, so a second flush does not repeat what was already sent.
void OskOutputCallback::flush() {
  if (!isValid()) return;
  writer_(context_, "%s", buffer_.c_str());
  buffer_.clear();
}

// Null in each mode but 2, so callers must test the result.
std::shared_ptr<TrayIcon> GUIFactory::makeNotifiers() {
  return guiMode == 2 ? std::make_shared<ConsoleTrayIcon>() : nullptr;
}
void GUIFactory::setMode(int mode) { guiMode = mode; }
int GUIFactory::mode() { return guiMode; }

// ---- Request entry ----

int GetExtensionVersion(HSE_VERSION_INFO *info) {
  if (info == nullptr) return 1;
  info->dwExtensionVersion = 1;
  copyField(info->lpszExtensionDesc, sizeof info->lpszExtensionDesc, "ZAK-QV");
  return 1;
}

int TerminateExtension(uint32_t) { return 1; }

// With remote access off, a caller from elsewhere is refused before any rights are asked. If the
// path has rights of its own, they decide, and both read and write are needed. Otherwise a GET
// passes, while any other method needs both rights under "GENERIC".
bool checkAccess(EXTENSION_CONTROL_BLOCK *cb, const std::string &upperPath) {
  if (!VirtualOsk::isRemoteEnabled() && !isLocalCaller(cb)) return false;
  const std::uint32_t rights = accessRights(cb, upperPath);
  if ((rights & QELO_RIGHTS_VALID) != 0) return hasBothRights(rights);
  if (std::strcmp(cb->lpszMethod ? cb->lpszMethod : "", "GET") == 0) return true;
  return hasBothRights(accessRights(cb, "GENERIC"));
}

// Starts a discovery but does not wait for it, so the text is the file as it stands now. Request
// data selects the 1_1 file, no data the 1_0 one; a file that cannot be opened gives an empty
// text.
std::string sendSupportXml(const std::string &data) {
  DiscoveryThread::start();
  const std::string file = htmlRoot() + (data.empty() ? "/qlxsupport1_0.xml" : "/qlxsupport1_1.xml");
  std::ifstream in(zrv::hostPath(file), std::ios::binary);
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// Whether a GET of the path asks for the template of a dialog page or of the error page: such a
// template shows one of the user's pages.
bool isPageTemplate(const std::string &upperPath) {
  const std::string page = Glue::HTMLRequest::pageFromPath(upperPath);
  if (const DialogRow *row = findDialogRow(page); row != nullptr && row->pageId != 0) return true;
  for (std::string_view file :
       {ErrorTemplates::critical, ErrorTemplates::operationFailure, ErrorTemplates::hostModeFailure})
    if (page == upperCased(std::string(file.substr(0, file.rfind('.'))))) return true;
  return false;
}

// A page that sends the browser on to another template in place of its own entry in the history;
// the name is one of the tool's template files (anything else leads to the entry page).
std::string forwardPage(std::string file) {
  if (file.empty() || file.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") !=
                          std::string::npos)
    file = "ZAK-QV.htm";
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Ostrevo QV</title>"
         "<link rel=\"icon\" href=\"/favicon.ico\"><script>location.replace(\"" + file + "\");</script></head><body><p><a href=\"" + file +
         "\">Continue</a></p></body></html>";
}

// The caller of a posted request for the configuration images: its account, its session and the
// web server's word on whether another session is still live (a server that cannot tell counts
// every session as live, so no hold is let go on its account).
ImageImpl::Caller requestCaller(EXTENSION_CONTROL_BLOCK *cb, const std::string &cookie, const Glue::Request &request) {
  ImageImpl::Caller caller;
  caller.choosing = request.sourcePage() == "CC-00";
  char account[256];
  std::uint32_t size = sizeof account;
  if (cb->GetServerVariable(cb->ConnID, const_cast<char *>("REMOTE_USER"), account, &size)) caller.account = account;
  caller.session = cookie;
  // Captures the control block by pointer, so this function may be called only while the request
  // lasts; CallerScope removes it in time.
  caller.isLive = [cb](const std::string &session) {
    std::uint32_t live = 1;
    if (!cb->ServerSupportFunction(cb->ConnID, HSE_REQ_QELO_IS_SESSION_LIVE, const_cast<char *>(session.c_str()),
                                   nullptr, &live))
      return true;
    return live != 0;
  };
  return caller;
}

// The caller stays known to the images for one posted request.
class CallerScope {
public:
  CallerScope(EXTENSION_CONTROL_BLOCK *cb, const std::string &cookie, const Glue::Request &request) {
    ImageImpl::instance().setCaller(requestCaller(cb, cookie, request));
  }
  ~CallerScope() { ImageImpl::instance().setCaller({}); }
  CallerScope(const CallerScope &) = delete;
  CallerScope &operator=(const CallerScope &) = delete;
};

std::string cookieUser(EXTENSION_CONTROL_BLOCK *cb) {
  char cookie[CookieBufferSize];
  std::uint32_t size = sizeof cookie;
  if (!cb->GetServerVariable(cb->ConnID, const_cast<char *>("HTTP_COOKIE"), cookie, &size)) return std::string();
  return Glue::HTMLRequest::userFromCookie(cookie);
}

} // namespace

// A refused caller gets the login page with a success status, whereas a request whose cookie
// cannot be read ends in an error status and no page. The path is upper-cased for access checks
// and page lookup, but the file sent keeps the case of the translated path.
uint32_t HttpExtensionProc(EXTENSION_CONTROL_BLOCK *cb) {
  std::shared_ptr<TrayIcon> notifier = GUIFactory().makeNotifiers();
  if (notifier) notifier->requestStarted();
  uint32_t status = HSE_STATUS_SUCCESS;
  const std::string loginPath = htmlRoot() + "/YELMOLogin.htm";
  const std::string path = upperCased(cb->lpszPathInfo ? cb->lpszPathInfo : "");

  char cookie[CookieBufferSize];
  std::uint32_t cookieSize = sizeof cookie;
  if (!checkAccess(cb, path)) {
    sendForm(cb, loginPath, nullptr);
  } else if (!cb->GetServerVariable(cb->ConnID, const_cast<char *>("HTTP_COOKIE"), cookie, &cookieSize)) {
    status = HSE_STATUS_ERROR;
  } else {
    OSKTarget target(cb->lpszPathTranslated ? cb->lpszPathTranslated : "");
    if (std::strcmp(cb->lpszMethod ? cb->lpszMethod : "", "POST") == 0) {
      // Posted requests run one at a time, apart from the discovery, until their template is sent
      // (its "Request" tags read the page installed here).
      RequestMutexLock lock;
      VirtualOsk sink(Glue::HTMLRequest::userFromCookie(cookie), &target);
      // The old page goes before the new request is processed, so that a post which fails to make
      // a page cannot show the previous answer as its own.
      sink.clearSink();
      auto request = std::make_unique<Glue::HTMLRequest>(cookie, path, dataText(cb));
      {
        // The scope reads the request's source page, so it has to be built before the request is
        // moved into process. It ends before the template is sent.
        CallerScope caller(cb, cookie, *request);
        TopDialog().process(std::move(request), sink, target);
      }
      // A post that made no page (leaving the controller, for one) leaves nothing to show again.
      if (!sink.hasSetPage()) sink.clearPages();
      // The path is read only now because processing may have pointed the target at another
      // template than the one posted to.
      sendForm(cb, target.path(), TagHandlerTable);
    } else {
      const std::string file = target.path();
      if (file.find("qlxsupport.xml") != std::string::npos) {
        sendPage(cb, sendSupportXml(dataText(cb)));
      } else if (file.find("ZAKBlank.htm") != std::string::npos) {
        sendPage(cb, BlankPage);
      } else if (isPageTemplate(path)) {
        // A page's template shows the page a post of this user made for it; any other (an older
        // step reached through the browser's history) leads on to the page the user is at.
        RequestMutexLock lock;
        // Looking up the page and sending the template happen under one lock, so no post can
        // replace the page between the choice and the tags that read it.
        const std::string asked = fileOf(file);
        const std::string shown = VirtualOsk::templateToShow(Glue::HTMLRequest::userFromCookie(cookie), asked);
        if (shown == asked) sendForm(cb, file, TagHandlerTable);
        else sendPage(cb, forwardPage(shown));
      } else {
        sendForm(cb, file, TagHandlerTable);
      }
    }
  }
  if (notifier) notifier->requestFinished();
  return status;
}

// ---- Tag handlers ----

int requestTagHandler(EXTENSION_CONTROL_BLOCK *cb, QELOTagWriter writer, void *userValue) {
  const char *value = nullptr;
  std::uint32_t size = 0;
  cb->ServerSupportFunction(cb->ConnID, HSE_REQ_QELO_GET_VALUE, nullptr, &size,
                            reinterpret_cast<std::uint32_t *>(&value));
  // The last posted page is the administrator's: only callers who may post see it.
  if (!hasBothRights(accessRights(cb, "GENERIC"))) return 1;
  OskOutputCallback out(cb, writer, userValue);
  {
    RequestMutexLock lock;
    if (std::shared_ptr<OutputCallbackSink> page = VirtualOsk::currentSink(cookieUser(cb)))
      page->handleTag(value ? value : "", out);
  }
  out.flush();
  return 1;
}

int securityAttributesTagHandler(EXTENSION_CONTROL_BLOCK *cb, QELOTagWriter writer, void *userValue) {
  return writeFixedTag(cb, writer, userValue,
                       VirtualOsk::isRemoteEnabled() ? "isLocalOnly = false;" : "isLocalOnly = true;");
}

int applicationVersionTagHandler(EXTENSION_CONTROL_BLOCK *cb, QELOTagWriter writer, void *userValue) {
  return writeFixedTag(cb, writer, userValue, VersionNumber::toString());
}

int isOnVantrailTagHandler(EXTENSION_CONTROL_BLOCK *cb, QELOTagWriter writer, void *userValue) {
  // Only the variable's presence counts; an empty value also gives true.
  const bool onVantrail = std::getenv("KESTRIN_YELMO_EXIT_MARKER_FILE") != nullptr;
  return writeFixedTag(cb, writer, userValue,
                       std::string("isOnVantrail = ") + (onVantrail ? "true" : "false") + ";");
}

// Maps tag names in the templates to their handlers. The null entry marks the end and must stay
// last.
QELOHtmlTags TagHandlerTable[] = {
    {"Request", &requestTagHandler},
    {"SecurityAttributes", &securityAttributesTagHandler},
    {"ApplicationVersion", &applicationVersionTagHandler},
    {"IsOnVantrail", &isOnVantrailTagHandler},
    {nullptr, nullptr},
};
