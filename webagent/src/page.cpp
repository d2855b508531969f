/*
 * Answers the web server's requests for the agent's pages. ProcessFile normalizes the requested
 * path, decides whether that file may be sent at all, and for a template checks the user's rights,
 * opens an SNMP session, applies a posted form, renders the page and asks the server to send the
 * result. The user's rights are written into the shared data groups and the caching switch is
 * process-wide, so this work runs under one page lock, released early only for plain files. The
 * language helpers choose the directory a template is taken from.
 */
#include "page.h"

#include "daemon.h"
#include "data_group.h"
#include "exceptions.h"
#include "form_data.h"
#include "host_path.h"
#include "messages.h"
#include "mgmt_data.h"
#include "render.h"
#include "snmp_session.h"
#include "template_file.h"
#include "unixdef.h"
#include "zrvagent/agentlog.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

// Recursive, so a thread that already holds it through LockPages can still process a page.
std::recursive_mutex pf_lock;

constexpr uint32_t kHeaderBytes = 4096;

const char *const REMOTE = "REMOTE";
const char *const MACHINE = "LUMARA_MACHINE";
const char *const COMMUNITY = "LUMARA_COMMUNITY";
const char *const DEVICE = "LUMARA_DEVICE";
const char *const TIMEOUT = "LUMARA_TIMEOUT";
const char *const RETRIES = "LUMARA_RETRIES";
// The colon is part of the text searched for, unlike in the names above, where GetHttpVariable
// skips it as a separator.
const char *const LANGUAGE = "HTTP_ACCEPT_LANGUAGE:";
const char *const NETWORK_DEVICE = "NET";
const char *const MIB2_DEVICE = "MIB2";

bool tracing() { return DisplayFilename == 888; }

void trace(const char *label, const std::string &text) {
  if (tracing()) std::printf("%s%s\n", label, text.c_str());
}

// Asks the server to send a file (2000) or a form file (2001); the name travels in the
// data-type argument with its length in the size argument.
void sendFile(EXTENSION_CONTROL_BLOCK *ecb, uint32_t request, const std::string &path) {
  uint32_t length = static_cast<uint32_t>(path.size());
  ecb->ServerSupportFunction(ecb->ConnID, request, nullptr, &length,
                             reinterpret_cast<uint32_t *>(const_cast<char *>(path.c_str())));
}

// Range rule of the remote time-out and retries.
int inRange(const std::string &text, int low, int high, int fallback) {
  // A value out of range becomes the fallback, not the nearest bound: "25" with 12 to 20 and
  // fallback 12 gives 12. Text that is no number reads as 0 and falls back the same way.
  int v = std::atoi(text.c_str());
  return v < low || v > high ? fallback : v;
}

// How a file under the agent's directory may be sent as it stands.
enum class Exposure {
  Public,     // installed pages, scripts, styles and images
  Authorized, // files the agent compiled for its pages (the help map): to users who may see the pages
  Hidden,     // rendered pages, logs, settings, data files: never (a rendered page goes out only
              // through its template's own request, with the rights the template needs)
};

// Expects a path from NormalizePath: the base directory and the suffixes are compared as
// lower-case text with forward slashes. Whatever none of the rules lets through is Hidden, so a
// new kind of file must be added to the list before it can be sent.
Exposure exposureOf(const std::string &path) {
  if (IsTemplateFile(path) || IsTPFFile(path)) return Exposure::Public; // (each checks its own rights)
  std::string base;
  GetBaseTemplateDirectory(base);
  // The slash is part of the comparison, so a neighbouring directory whose name merely begins like
  // the agent's does not match.
  if (path.compare(0, base.size() + 1, base + "/") != 0) return Exposure::Hidden;
  const std::string rest = path.substr(base.size() + 1);
  // Comes before the suffix test, because a rendered page may well end in a suffix that is sent.
  if (rest.rfind(GetSystemInfoString(IDS_TEMP_SUBDIR) + "/", 0) == 0) return Exposure::Hidden;
  static const char *const kSent[] = {".htm", ".html", ".js", ".css", ".gif", ".jpg", ".jpeg", ".png", ".ico"};
  const size_t dot = rest.rfind('.');
  // A dot followed by a slash belongs to a directory name: "v1.2/readme" has no suffix and is
  // therefore Hidden.
  const std::string suffix = dot == std::string::npos || rest.find('/', dot) != std::string::npos ? "" : rest.substr(dot);
  if (std::none_of(std::begin(kSent), std::end(kSent), [&](const char *s) { return suffix == s; }))
    return Exposure::Hidden;
  // Tested after the suffix, so a log in this directory is already Hidden and only files of the
  // sent kinds ask for rights.
  if (rest.rfind(GetInternationalString(IDS_WEBAG_SYS_DIR) + "/", 0) == 0) return Exposure::Authorized;
  return Exposure::Public;
}

// Answers the request with an HTTP status and no page (the server writes its own).
uint32_t answerStatus(EXTENSION_CONTROL_BLOCK *ecb, uint32_t status) {
  ecb->dwHttpStatusCode = status;
  return HSE_STATUS_ERROR;
}

// Reports a failed request: into the page being written, when there is one, and to the agent log.
void report(const ExceptionTrace &e) {
  const std::string where = GetInternationalString(IDS_ERROR_REPORTED) + "main()";
  e.Report(where, __LINE__, "ProcessFile");
  agentlog_fprintf_webd("%s\n%s\n", e.what(), where.c_str());
}

} // namespace

// Holds off page processing in other threads. Each call needs an UnlockPages from the same thread.
void LockPages() { pf_lock.lock(); }
void UnlockPages() { pf_lock.unlock(); }

// Lower-cases the whole path, but turns backslashes into slashes only ahead of the last forward
// slash: "C:\Web/A\B.TPL" becomes "c:/web/a\b.tpl". Without a forward slash all backslashes are
// turned. A null source gives an empty path.
void NormalizePath(const char *source, std::string &out) {
  out.clear();
  if (source == nullptr) return;
  out = source;
  size_t lastSlash = out.rfind('/');
  for (size_t i = 0; i < out.size(); ++i) {
    char &c = out[i];
    if (c == '\\' && (lastSlash == std::string::npos || i < lastSlash)) c = '/';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
}

// Cuts the path behind the last occurrence of the agent's directory name and appends the page's
// name from the messages. With a directory called "web", "/srv/web/fr/a.tpl" is cut to "/srv/web".
// If the name does not occur, the text is added to the whole path.
std::string GetErrorPage(const std::string &path, int messageId) {
  const std::string agent = GetSystemInfoString(IDS_ISAPI_SUBDIR);
  std::string out = path;
  size_t at = out.rfind(agent);
  if (at != std::string::npos) out.erase(at + agent.size());
  return out + GetInternationalString(messageId);
}

bool IsTemplateFile(const std::string &path) { return TemplateFile::IsTMPL(path); }

bool IsTPFFile(const std::string &path) { return TemplateFile::IsTPF(path); }

// Whether the process could change into the directory; tested without changing the process's
// working directory, which the server's other threads share.
bool DirectoryExists(const std::string &path) {
  std::string real = zrv::hostPath(path);
  struct stat st {};
  return stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(real.c_str(), X_OK) == 0;
}

void TemporaryDirectory(const std::string &root) {
  std::string dir = root + "/" + GetSystemInfoString(IDS_ISAPI_SUBDIR) + "/" + GetSystemInfoString(IDS_TEMP_SUBDIR);
  // Something else of that name (a plain file) is no page-cache directory.
  if (mkdir(zrv::hostPath(dir).c_str(), 0700) != 0 && (errno != EEXIST || !DirectoryExists(dir)))
    ExceptionThrow(IDS_TEMP_DIR_ERROR, __LINE__, "TemporaryDirectory", static_cast<directory_error *>(nullptr));
}

// Drops the last component of the program's path: "C:\Web\Host.exe" gives "c:/web". Lower case
// matches what NormalizePath does to requests, which exposureOf relies on when it compares the
// two.
void GetBaseDirectory(char *buffer) {
  std::string image = GetSystemInfoString(IDS_IMAGE_PATH);
  if (image.empty())
    ExceptionThrow(IDS_SYS_DIR_NOT_FOUND, __LINE__, "GetBaseDirectory", static_cast<directory_error *>(nullptr));
  for (char &c : image) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t slash = image.rfind('/');
  if (slash != std::string::npos) image.erase(slash);
  std::strcpy(buffer, image.c_str());
}

void GetBaseTemplateDirectory(std::string &out) {
  char base[260];
  GetBaseDirectory(base);
  out = std::string(base) + "/" + GetSystemInfoString(IDS_ISAPI_SUBDIR);
}

bool GetHttpHeader(EXTENSION_CONTROL_BLOCK *ecb, std::string &out) {
  out.clear();
  if (ecb == nullptr || ecb->GetServerVariable == nullptr) return false;
  std::vector<char> buffer;
  try {
    buffer.assign(kHeaderBytes, '\0');
  } catch (const std::bad_alloc &) {
    ExceptionThrow(IDS_OUT_OF_MEMORY, __LINE__, "GetHttpHeader", static_cast<_bad_alloc *>(nullptr));
  }
  uint32_t size = kHeaderBytes;
  char name[] = "ALL_HTTP";
  if (!ecb->GetServerVariable(ecb->ConnID, name, buffer.data(), &size) || size == 0) return false;
  // Ends the text even if the server filled the buffer to its last byte; the copy below stops at
  // the first zero byte.
  buffer[kHeaderBytes - 1] = '\0';
  out = buffer.data();
  return true;
}

// Takes the first place where the name occurs, skips the separators and reads up to a blank or,
// with toLineEnd, the end of the line. "LUMARA_TIMEOUT: 15" gives "15". Line ends are not skipped
// as separators, so a header with nothing after its colon yields an empty value and false instead
// of the next line's text.
bool GetHttpVariable(const std::string &block, const std::string &name, std::string &value, bool toLineEnd) {
  value.clear();
  size_t at = block.find(name);
  if (at == std::string::npos) return false;
  size_t start = block.find_first_not_of(" :=\t", at + name.size());
  if (start == std::string::npos) return false;
  size_t end = block.find_first_of(toLineEnd ? "\n\r" : " \n\r", start);
  value = block.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return !value.empty();
}

bool ParseAcceptLanguage(const std::string &value, LanguageWeights &weights) {
  // The hyphen is a delimiter too, so only the primary tag is kept: "fr-CA" is stored as "fr".
  static const char *const D = " -;,\r\n";
  bool stored = false;
  size_t p = 0;
  while (p < value.size()) {
    size_t d = value.find_first_of(D, p);
    if (d == std::string::npos || d == 0) {
      // With no delimiter left, the rest is the last tag, and having no parameters it gets the
      // full weight.
      if (value.size() > p) {
        weights.emplace(1.0, value.substr(p));
        stored = true;
      }
      break;
    }
    std::string tag = value.substr(p, d - p);
    double weight = 1.0;
    size_t comma = value.find(',', d);
    std::string params = value.substr(d, comma == std::string::npos ? std::string::npos : comma - d);
    size_t semi = params.find(';');
    // The q is looked for only behind the semicolon, so one inside a region, as in "ar-iq;q=0.5",
    // is not taken for the weight. For "fr-CA;q=0.8,en" the parameters are "-CA;q=0.8" and fr gets
    // 0.8; en follows with 1.0.
    size_t q = semi == std::string::npos ? semi : params.find('q', semi);
    size_t eq = q == std::string::npos ? q : params.find('=', q);
    if (eq != std::string::npos && eq + 1 < params.size()) weight = std::atof(params.c_str() + eq + 1);
    // In HTTP a weight of 0 means the language is not accepted, so it is left out. A weight that
    // is no number also reads as 0.
    if (weight > 0) {
      weights.emplace(weight, tag);
      stored = true;
    }
    if (comma == std::string::npos) break;
    p = value.find_first_not_of(D, comma + 1);
    if (p == std::string::npos) break;
  }
  return stored;
}

bool GetLanguageId(EXTENSION_CONTROL_BLOCK *ecb, LanguageWeights &weights) {
  std::string block, value;
  // Read to the line end, because the list may hold blanks after its commas.
  if (!GetHttpHeader(ecb, block) || !GetHttpVariable(block, LANGUAGE, value, true)) return false;
  return ParseAcceptLanguage(value, weights);
}

void LanguageDirectory(std::string &directory, EXTENSION_CONTROL_BLOCK *ecb) {
  // English is the answer on each way out that finds nothing better, including a request without
  // the language header.
  directory = GetInternationalString(IDS_ENGLISH_DIRECTORY);
  LanguageWeights weights;
  if (!GetLanguageId(ecb, weights)) return;
  std::string requestDir;
  NormalizePath(ecb->lpszPathTranslated, requestDir);
  size_t slash = requestDir.rfind('/');
  if (slash != std::string::npos) requestDir.erase(slash);
  static const struct {
    const char *tag;
    int directory;
  } languages[] = {{"ja", IDS_JAPAN_DIRECTORY},   {"fr", IDS_FRENCH_DIRECTORY},  {"de", IDS_GERMAN_DIRECTORY},
                   {"es", IDS_SPANISH_DIRECTORY}, {"it", IDS_ITALIAN_DIRECTORY}};
  for (const auto &[weight, tag] : weights) {
    // The default is English already, so languages that come after it in the container's order no
    // longer matter.
    if (tag == "en") return;
    for (const auto &l : languages)
      if (tag == l.tag) {
        std::string candidate = GetInternationalString(l.directory);
        // The directory strings are joined without a separator, so they must carry their own
        // leading slash. A language whose directory is missing is passed over and the next one
        // tried.
        if (DirectoryExists(requestDir + candidate)) {
          directory = candidate;
          return;
        }
      }
  }
}

void GetLanguagePath(EXTENSION_CONTROL_BLOCK *ecb, std::string &path) {
  if (!IsTemplateFile(path) && !IsTPFFile(path)) return;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  std::string directory;
  LanguageDirectory(directory, ecb);
  // The language directory goes in front of the file name: with "/fr", "/web/a.tpl" becomes
  // "/web/fr/a.tpl". A second call on the same path would insert it again.
  path = path.substr(0, slash) + directory + path.substr(slash);
}

void GetDevicePath(const std::string &device, std::string &path) {
  // An unknown device gives an empty directory, so the candidate is the path's own directory and
  // the path comes out unchanged.
  std::string dir = device == MIB2_DEVICE      ? GetInternationalString(IDS_MIB2_DIRECTORY)
                    : device == NETWORK_DEVICE ? GetInternationalString(IDS_NET_DIRECTORY)
                                               : std::string();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  std::string candidate = path.substr(0, slash) + dir;
  if (DirectoryExists(candidate)) path = candidate + path.substr(slash);
}

bool IsRemote(EXTENSION_CONTROL_BLOCK *ecb, std::string &path, std::string &host, std::string &community,
              int &timeout, int &retries) {
  host.clear();
  community.clear();
  timeout = 12;
  retries = 3;
  size_t at = path.find(REMOTE);
  if (at == std::string::npos) return false;
  size_t from = at > 0 ? at - 1 : at;
  path.erase(from, at + std::strlen(REMOTE) - from);
  std::string block, value;
  if (!GetHttpHeader(ecb, block)) return false;
  std::string machine, remoteCommunity;
  if (!GetHttpVariable(block, MACHINE, machine, false) || !GetHttpVariable(block, COMMUNITY, remoteCommunity, false))
    return false;
  // Set only once both headers have been found, so a false return leaves host and community empty.
  host = machine;
  community = remoteCommunity;
  if (GetHttpVariable(block, DEVICE, value, false)) GetDevicePath(value, path);
  if (GetHttpVariable(block, TIMEOUT, value, false)) timeout = inRange(value, 12, 20, 12);
  if (GetHttpVariable(block, RETRIES, value, false)) retries = inRange(value, 3, 15, 3);
  // No page may mix the data of two machines: once another machine is asked, values are never
  // kept from one page to the next again.
  if (MgmtDataAbstract::CacheData()) {
    MgmtDataAbstract::CacheData(false);
    ZorvanTagAbstract::InvalidateAllData();
  }
  return true;
}

bool UserAuthorized(EXTENSION_CONTROL_BLOCK *ecb, std::string &community, bool remote) {
  // A community named by a request header never grants writes.
  bool writable = false;
  // For a local request this fills in the community that the SNMP session is opened with later;
  // for a remote one the caller's community stays and writable remains false.
  if (!remote && !GetCommunityString(community, writable)) return false;
  for (DataGroup *g = DataGroup::First(); g != nullptr; g = DataGroup::Next(g->Name())) {
    uint32_t rights = 0;
    std::string name = g->Name();
    if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_GET_ACCESS_RIGHTS, name.data(), nullptr, &rights))
      return false;
    if ((rights & QELO_RIGHTS_VALID) == 0) return false;
    // The server grants a level-0 entry to every caller: a configured level of 0 grants nothing,
    // and the user's rights only ever lower the configured levels.
    const bool read = (rights & QELO_RIGHT_READ) != 0 && g->ConfiguredReadLevel() > 0;
    bool write = (rights & QELO_RIGHT_WRITE) != 0 && g->ConfiguredWriteLevel() > 0;
    // One group without any right refuses the whole request, because a page may draw on any of the
    // groups.
    if (!read && !write) return false;
    if (!writable) write = false;
    // The levels stay on the shared groups and count for whoever renders next, so this must run
    // under the page lock and again for each request.
    g->ReadLevel(read ? 1 : 0);
    g->WriteLevel(write ? 1 : 0);
  }
  return true;
}

namespace {
uint32_t ProcessFileLocked(EXTENSION_CONTROL_BLOCK *ecb);
} // namespace

uint32_t ProcessFile(EXTENSION_CONTROL_BLOCK *ecb) {
  uint32_t result = ProcessFileLocked(ecb);
  // The page path's trace lines reach standard output at once, also when it is a file.
  std::fflush(stdout);
  return result;
}

namespace {

uint32_t ProcessFileLocked(EXTENSION_CONTROL_BLOCK *ecb) {
  trace("ProcessFile, before mutex_lock: input filename = ", ecb->lpszPathTranslated ? ecb->lpszPathTranslated : "");
  // A unique_lock, since the branch for plain files releases it before the end of the function.
  std::unique_lock<std::recursive_mutex> lock(pf_lock);
  // Stays an error unless a file is handed to the server, so an exception or an empty path reports
  // failure.
  uint32_t result = HSE_STATUS_ERROR;
  try {
    if (shutdown_inprogress) {
      // The wait happens with the page lock held, so other page requests wait as well; the flag is
      // then cleared and the request goes on.
      sleep(10);
      shutdown_inprogress = 0;
    }
    std::string path;
    NormalizePath(ecb->lpszPathTranslated, path);
    // Must come before exposureOf, whose suffix test would see ".htm?x=1" instead of ".htm".
    if (size_t q = path.rfind('?'); q != std::string::npos) path.erase(q);
    trace("ProcessFile, normalized and trimmed filename = ", path);
    switch (exposureOf(path)) {
    case Exposure::Hidden:
      return answerStatus(ecb, 404);
    case Exposure::Authorized: {
      std::string community;
      // Only the yes or no matters here; the community is dropped, as no SNMP session is opened
      // for these files.
      if (!UserAuthorized(ecb, community, false)) return HSE_STATUS_QELO_LOGIN_REQUIRED;
      break;
    }
    case Exposure::Public:
      break;
    }

    // Tries to send a finished file instead of rendering. "/web/a.tpl" maps to "/a.htm" in the
    // cache, "/web/b.tpf" to "/b" plus the form extension; other paths stand for themselves. If
    // the file is missing, normal processing goes on with the untouched path.
    if (inputflag_Bypass) {
      std::string w = path;
      std::string candidate = w;
      uint32_t request = HSE_REQ_QELO_SEND_FILE;
      bool renderedPage = false; // the candidate is a page rendered earlier, of the page cache
      const std::string cache = "/opt/zorvan/webagent/html_data";
      if (size_t at = w.find(".tpl"); at != std::string::npos) {
        renderedPage = true;
        w.replace(at, 4, ".htm");
        candidate = cache + w.substr(w.rfind('/'));
        request = HSE_REQ_QELO_SEND_FORM; // (its form token is the asking session's)
      }
      if (size_t at = w.find(".tpf"); at != std::string::npos) {
        renderedPage = true;
        w.replace(at, 4, ".htm");
        size_t slash = w.rfind('/');
        // Searched from the last slash on, so a dot in a directory name does not cut the name
        // short.
        size_t dot = w.find('.', slash);
        candidate = cache + w.substr(slash, dot == std::string::npos ? std::string::npos : dot - slash) +
                    GetInternationalString(IDS_FORM_EXTENSION);
        request = HSE_REQ_QELO_SEND_FORM;
      }
      std::printf("sActualFilename = %s\ndwLength_Bypass = %zu\ndwRequestType_Bypass = %u\n", candidate.c_str(),
                  candidate.size(), request);
      if (FileExists(candidate)) {
        // A page rendered earlier is shown only to a user who may see the pages, whatever path
        // led to it (".tpl" anywhere in the path maps to the cache by its last name).
        std::string community;
        if (renderedPage && !UserAuthorized(ecb, community, false)) return HSE_STATUS_QELO_LOGIN_REQUIRED;
        sendFile(ecb, request, candidate);
        return HSE_STATUS_SUCCESS;
      }
      std::printf("File: %snot found, proceed with normal processing...\n", candidate.c_str());
    }

    std::string host, community;
    int timeout = 12, retries = 3;
    bool rendered = false;
    bool remote = IsRemote(ecb, path, host, community, timeout, retries);
    if (!IsTemplateFile(path) && !IsTPFFile(path)) {
      // Plain files need neither the groups' rights nor the session, so a slow transfer need not
      // hold up other pages.
      lock.unlock();
    } else {
      if (!UserAuthorized(ecb, community, remote)) return HSE_STATUS_QELO_LOGIN_REQUIRED;
      // The language directory is added to a copy, just to test that the page exists before a
      // session is opened. The path itself gets it further down, once it is settled whether the
      // page or an error page is sent.
      std::string page = path;
      GetLanguagePath(ecb, page);
      if (!FileExists(page)) return answerStatus(ecb, 404);
      DataAcquisition data;
      SNMPSession *session = data.SNMPHostConnect(host, community, timeout, retries);
      if (session == nullptr) {
        path = GetErrorPage(path, IDS_SNMP_ERROR_PAGE);
      } else if (ecb->lpszMethod != nullptr && strcasecmp(ecb->lpszMethod, "POST") == 0) {
        // The body is taken by its byte count and need not end in a zero byte.
        std::string body = ecb->lpbData ? std::string(reinterpret_cast<const char *>(ecb->lpbData), ecb->cbAvailable)
                                        : std::string();
        FormData form(body);
        // The form is applied before rendering, so the page is built after the sets have been
        // tried.
        if (!form.Process(remote, session, "")) {
          path = GetErrorPage(path, IDS_POST_ERROR_PAGE);
          // A null session also serves as the sign not to render: the error page is sent as it
          // stands.
          session = nullptr;
        }
      }
      GetLanguagePath(ecb, path);
      trace("ProcessFile, language-path-added filename = ", path);
      if (session != nullptr) {
        Render render(path);
        path = render.Html();
        rendered = true;
      }
    }

    // An empty path means that rendering gave no page; nothing is sent and the result stays an
    // error.
    if (!path.empty()) {
      // A rendered page goes through the server's form engine, which gives its forms the token of
      // the asking session.
      uint32_t request = rendered ? HSE_REQ_QELO_SEND_FORM : HSE_REQ_QELO_SEND_FILE;
      const std::string frm = GetInternationalString(IDS_FORM_EXTENSION);
      // A name with the form extension is requested under the HTML extension instead, and as a
      // form even if it was not rendered in this call.
      if (size_t at = path.find(frm); at != std::string::npos) {
        request = HSE_REQ_QELO_SEND_FORM;
        path.replace(at, frm.size(), GetSystemInfoString(IDS_HTML_EXTENSION));
        trace("ProcessFile, HTML-extension filename = ", path);
      }
      if (tracing()) {
        std::printf("ProcessFile, ServerSupportFoundtion call filename = %s\n", path.c_str());
        std::printf("                                         dwLength = %zu\n", path.size());
        std::printf("                                    dwRequestType = %u\n", request);
        std::printf("                                     pECB->ConnID = %p\n", ecb->ConnID);
      }
      sendFile(ecb, request, path);
      result = HSE_STATUS_SUCCESS;
    }
  } catch (const ExceptionTrace &e) {
    report(e);
  } catch (const std::exception &e) {
    report(ExceptionTrace(e, GetInternationalString(IDS_ERROR_ENCOUNTERED) + "main()", __LINE__, "ProcessFile"));
  } catch (...) {
    // Something thrown that is no standard exception carries no text, so an empty one stands in to
    // build the trace from.
    std::exception plain;
    report(ExceptionTrace(plain, GetInternationalString(IDS_ERROR_ENCOUNTERED) + "main()", __LINE__, "ProcessFile"));
  }
  return result;
}

} // namespace
