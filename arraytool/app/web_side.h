// The array tool's web side: the embedded web server started under the tool's name, the extension
// "/ZAK-QV" with its access table, the request entry `HttpExtensionProc` that answers every
// request under the alias, and the tag handlers that fill the templates.
//
// Paths here are host paths: the web server takes them under ZRV_ROOT itself, and the support
// files are read through the same resolver.
#ifndef ZRV_ARRAYTOOL_APP_WEB_SIDE_H
#define ZRV_ARRAYTOOL_APP_WEB_SIDE_H

#include "model/commands/glue.h"
#include "base/target.h"
#include "services/output_callback.h"
#include "qelo.h"
#include "app/web_start.h"

#include <cstdint>
#include <memory>
#include <string>

// ---- Start-up and registration ----

// The start-up record: Size 1579, Flags 2, QELOName "MarketingName:Ostrevo", ExtensionBase the
// program directory, every other byte 0 (the server's defaults).
QELOStartupBlock makeStartupBlock();
// The registration record: Size 1084, Name "/ZAK-QV", UrlBase the template root, Flags 12, the
// banner as description, the access table, and the three callbacks. The lists it points to are
// process-wide constants.
QELOIsapiExtension makeExtensionRecord();
// The result of QELORegisterIsapiExtension on the running server.
int registerExtension();

// The 10-entry access table (the last entry all zero), filled on first use.
const QELOPropertyList *extensionAccessTable();
inline constexpr std::uint32_t ExtensionAccessTableCount = 10;
inline constexpr std::uint32_t ExtensionStackSize = 128000;
// The banner (the extension's description on the server's home page) and the "configure" text.
extern const char *const BannerText;
extern const char *const ConfigureText;

// Runs a discovery of the controllers in a thread of its own, under the request mutex. At most one
// discovery runs and one waits: a start while both are taken is dropped (the waiting one will see
// the same controllers).
class DiscoveryThread {
public:
  virtual ~DiscoveryThread() = default;
  static void start();
  void run();
  // Waits until no discovery thread runs or waits (stop, tests).
  static void waitIdle();
  // Discoveries completed by this process.
  static unsigned completed();
};

// ---- Request entry ----

uint32_t HttpExtensionProc(EXTENSION_CONTROL_BLOCK *cb);
int GetExtensionVersion(HSE_VERSION_INFO *info);
int TerminateExtension(uint32_t flags);

// Whether the caller may have `upperPath`. While remote access is disabled, only callers at
// 127.0.0.1 are admitted.
bool checkAccess(EXTENSION_CONTROL_BLOCK *cb, const std::string &upperPath);
// Starts a discovery and returns the text of the support file: "qlxsupport1_1.xml" when `data` is
// not empty, else "qlxsupport1_0.xml"; empty when it cannot be read.
std::string sendSupportXml(const std::string &data);

inline constexpr const char *BlankPage = "<HTML><SCRIPT SRC=\"browsrFn.htm\"></SCRIPT></HTML>";
// Bytes of the cookie buffer: cookies of 255 characters or more are refused.
inline constexpr std::uint32_t CookieBufferSize = 255;

// The request sink: the pages of each user's last posted requests (the user of the login cookie),
// kept for the tags of the templates sent after them. A user has the page to show (the answer of
// the last post, an error page included) and the last page a request made without an error, each
// with the template file that shows it. So a GET of that template shows the page again (a post's
// answer can be loaded again without posting again), and one user's templates never show
// another's page.
class VirtualOsk : public Glue::LIFOReleaser, public OutputCallbackSource {
public:
  // The sink of a request of `user`; `target` (when given) names the template of a page set.
  explicit VirtualOsk(std::string user = std::string(), const OSKTarget *target = nullptr)
      : user_(std::move(user)), target_(target) {}
  void setSink(std::shared_ptr<OutputCallbackSink> sink) override;
  bool isValid() const override { return true; }
  // Drops the user's page to show (a post begins).
  void clearSink();
  // Drops both pages of the user (a post that made no page).
  void clearPages();
  // Whether a page was set since the sink was made.
  bool hasSetPage() const { return pageSet_; }
  // Drops every user's pages (stop).
  static void clearAll();
  // The page the user's templates show now; empty when there is none.
  static std::shared_ptr<OutputCallbackSink> currentSink(const std::string &user);
  // Which template a GET of `file` (a template's file name) should get: `file` itself when it
  // shows one of the user's two pages (the page to show becomes that one), else the file of the
  // last good page (or of the page to show), or "" when the user has no page.
  static std::string templateToShow(const std::string &user, const std::string &file);
  static void setRemoteEnabled(bool enabled);
  static bool isRemoteEnabled();

private:
  std::string user_;
  const OSKTarget *target_;
  bool pageSet_ = false;
};

// One tag's output: collects the texts and hands them to the server's tag writer at `flush` as the
// argument of "%s", so a "%" in a page's text reaches the page unchanged.
class OskOutputCallback : public OutputCallback {
public:
  OskOutputCallback(EXTENSION_CONTROL_BLOCK *context, QELOTagWriter writer, void *userValue)
      : context_(context), writer_(writer), userValue_(userValue) {}
  void write(const std::string &text) override { buffer_ += text; }
  void flush() override;
  bool isValid() const override { return context_ != nullptr && writer_ != nullptr; }
  OskOutputCallback *clone() const override { return new OskOutputCallback(*this); }

private:
  EXTENSION_CONTROL_BLOCK *context_;
  QELOTagWriter writer_;
  void *userValue_;
  std::string buffer_;
};

// Notifications around each request; the console notifier does nothing.
class TrayIcon {
public:
  virtual ~TrayIcon() = default;
  virtual void notify() = 0;
  virtual void requestStarted() = 0;
  virtual void requestFinished() = 0;
};

class ConsoleTrayIcon : public TrayIcon {
public:
  void notify() override {}
  void requestStarted() override {}
  void requestFinished() override {}
};

class GUIFactory {
public:
  virtual ~GUIFactory() = default;
  // A console notifier in mode 2, none otherwise.
  virtual std::shared_ptr<TrayIcon> makeNotifiers();
  static void setMode(int mode);
  static int mode();
};

// The tag handlers of the templates the extension sends.
int requestTagHandler(EXTENSION_CONTROL_BLOCK *cb, QELOTagWriter writer, void *userValue);
int securityAttributesTagHandler(EXTENSION_CONTROL_BLOCK *cb, QELOTagWriter writer, void *userValue);
int applicationVersionTagHandler(EXTENSION_CONTROL_BLOCK *cb, QELOTagWriter writer, void *userValue);
int isOnVantrailTagHandler(EXTENSION_CONTROL_BLOCK *cb, QELOTagWriter writer, void *userValue);
extern QELOHtmlTags TagHandlerTable[];

// The request mutex as the web side takes it; a thread that holds it already (a POST whose template
// fills "Request" tags) does not take it again.
class RequestMutexLock {
public:
  RequestMutexLock();
  ~RequestMutexLock();
  RequestMutexLock(const RequestMutexLock &) = delete;
  RequestMutexLock &operator=(const RequestMutexLock &) = delete;

private:
  bool taken_ = false;
};

#endif
