#include "server/connection.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "forms/form_engine.h"
#include "http/paths.h"

namespace zrv::web {
namespace {

// Live connections by connection id and by control-block address (the writer's context), in
// shards with a lock each, so that requests on many threads seldom wait for one another. A
// connection's id names the shard of its control block, so one entry in one shard serves both
// look-ups, and making a connection live or unknown takes one lock. Only the requests running at
// the moment are live, a few per shard at most: each shard is a short list, searched in place,
// that keeps its room once grown (no allocation per request).
struct LiveEntry {
  const void *block; // the control block
  uintptr_t id;      // its connection id
  Connection *connection;
};
// (A shard to a cache line: threads that use different shards do not take the line from each
// other.)
struct alignas(64) LiveShard {
  std::mutex mutex;
  std::vector<LiveEntry> connections;
};
constexpr unsigned kLiveShardBits = 6;
constexpr uintptr_t kLiveShardMask = (uintptr_t{1} << kLiveShardBits) - 1;
LiveShard g_live[size_t{1} << kLiveShardBits];

// The shard of a control block, from all the bits of its address: control blocks live at the same
// offset of each thread's stack, so their low bits alone would put every thread's requests in one
// shard.
size_t shardOfBlock(const void *block) {
  const uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block)) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(mixed >> (64 - kLiveShardBits));
}

// A connection id never used before, naming the shard of `block`: each thread takes its numbers
// from a block of its own, so requests on different threads do not contend for one counter.
uintptr_t newConnectionId(const void *block) {
  constexpr uintptr_t kNumbers = 4096;
  static std::atomic<uintptr_t> nextNumbers{0};
  thread_local uintptr_t next = 0, end = 0;
  if (next == end) {
    next = nextNumbers.fetch_add(kNumbers, std::memory_order_relaxed) + 1; // (0 is no id)
    end = next + kNumbers - 1;
  }
  return (next++ << kLiveShardBits) | shardOfBlock(block);
}

template <class Match> Connection *liveIn(LiveShard &shard, Match match) {
  std::lock_guard<std::mutex> lock(shard.mutex);
  for (const LiveEntry &e : shard.connections)
    if (match(e)) return e.connection;
  return nullptr;
}

Connection *liveById(HCONN conn) {
  const uintptr_t id = reinterpret_cast<uintptr_t>(conn);
  return liveIn(g_live[id & kLiveShardMask], [id](const LiveEntry &e) { return e.id == id; });
}

Connection *liveByBlock(const void *block) {
  return liveIn(g_live[shardOfBlock(block)], [block](const LiveEntry &e) { return e.block == block; });
}

std::string headerVariableName(const std::string &header) {
  std::string out = "HTTP_";
  for (char c : toUpper(header)) out.push_back(c == '-' ? '_' : c);
  return out;
}

// The path argument of requests 2000 and 2001: `size` bytes of `data` (in `named`), or the
// request's own file.
const std::string &requestedFile(const Connection &c, const uint32_t *size, const uint32_t *data, std::string &named) {
  if (size == nullptr || *size == 0 || data == nullptr) return c.pathTranslated;
  const char *text = reinterpret_cast<const char *>(data);
  named.assign(text, strnlen(text, *size));
  return named;
}

// The form file of a page: "name.frm" beside "name.htm" (the letter case of the extension kept).
std::string formFileOf(const std::string &page) {
  if (page.size() < 4) return {};
  std::string ext = page.substr(page.size() - 4);
  if (ext == ".htm") return page.substr(0, page.size() - 4) + ".frm";
  if (ext == ".HTM") return page.substr(0, page.size() - 4) + ".FRM";
  return {};
}

int sendFile(Connection &c, uint32_t *size, uint32_t *data, bool form, const QELOHtmlTags *tags) {
  std::string named;
  const std::string &hostPath = requestedFile(c, size, data, named);
  int refusal = 404;
  std::shared_ptr<const StaticFile> file;
  // A form request for a page is answered from the page's form file when one exists: programs
  // that prepare a form for the server's tag processing write it as "name.frm" and ask for
  // "name.htm".
  if (form) {
    int ignored = 0;
    if (std::string formFile = formFileOf(hostPath); !formFile.empty())
      file = c.server->readFile(*c.extension, formFile, ignored, c.arrived);
  }
  if (!file && !hostPath.empty()) file = c.server->readFile(*c.extension, hostPath, refusal, c.arrived);
  if (!file) {
    c.refusal = refusal;
    return 0;
  }
  if (!form) {
    c.sendStatic(contentTypeFor(hostPath), std::move(file));
    return 1;
  }
  const std::string &text = file->contents;
  std::vector<ExportedTag> own;
  for (const QELOHtmlTags *t = tags; t != nullptr && t->Name != nullptr; ++t)
    if (t->Handler != nullptr) own.push_back({t->Name, t->Handler});
  std::vector<TagSet> exported = c.server->exportedTags();

  auto findHandler = [&](std::string_view name) -> QELOTagHandler {
    for (const ExportedTag &t : own)
      if (t.name == name) return t.handler;
    for (const TagSet &set : exported)
      for (const ExportedTag &t : set.tags) {
        if (t.name == name) return t.handler;
        size_t n = set.extensionName.size();
        if (name.size() == n + 1 + t.name.size() && equalsNoCase(name.substr(0, n), set.extensionName) &&
            name[n] == '/' && name.substr(n + 1) == t.name)
          return t.handler;
      }
    return nullptr;
  };

  // A file none of whose tags has a handler (a script, a style sheet, an image) is the same for
  // every request: it goes as it stands, with its validators.
  if (std::none_of(file->tags.begin(), file->tags.end(),
                   [&](const std::string &name) { return name == kFormTokenTag || findHandler(name) != nullptr; })) {
    c.sendStatic(contentTypeFor(hostPath), std::move(file));
    return 1;
  }

  // The form token is the server's own tag, in every form it expands.
  c.needSession();
  const std::string token = c.server->formToken(c.session);
  std::string *savedOut = c.formOut;
  const char *savedValue = c.tagValue;
  std::string page =
      expandTemplate(text, [&](std::string_view name, const std::optional<std::string> &value, std::string &out) {
        if (name == kFormTokenTag) {
          out += token;
          return true;
        }
        QELOTagHandler handler = findHandler(name);
        if (handler == nullptr) return false;
        c.formOut = &out;
        c.tagValue = value ? value->c_str() : nullptr;
        handler(&c.ecb, &tagWriter, const_cast<char *>(c.tagValue));
        c.formOut = nullptr;
        c.tagValue = nullptr;
        return true;
      });
  c.formOut = savedOut;
  c.tagValue = savedValue;
  c.send(200, contentTypeFor(hostPath), std::move(page));
  return 1;
}

uint32_t clientAddress(const std::string &remote) {
  std::string addr = remote;
  if (addr.rfind("::ffff:", 0) == 0) addr = addr.substr(7);
  in_addr a{};
  if (inet_pton(AF_INET, addr.c_str(), &a) != 1) return 0;
  return a.s_addr; // network order
}

int getServerVariable(HCONN conn, char *name, void *buffer, uint32_t *size) {
  Connection *c = liveById(conn);
  if (c == nullptr || name == nullptr || size == nullptr) return 0;
  std::string value;
  if (!c->variable(name, value)) return 0;
  uint32_t capacity = *size;
  *size = static_cast<uint32_t>(value.size() + 1);
  if (value.empty() || value.size() >= capacity || buffer == nullptr) return 0;
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return 1;
}

int writeClient(HCONN conn, void *buffer, uint32_t *bytes, uint32_t) {
  Connection *c = liveById(conn);
  if (c == nullptr || bytes == nullptr || (buffer == nullptr && *bytes != 0)) return 0;
  c->send(200, "text/html", static_cast<const char *>(buffer), *bytes);
  return 1;
}

int readClient(HCONN conn, void *, uint32_t *size) {
  // The whole body is at lpbData before the extension runs; there is nothing more to read.
  if (liveById(conn) == nullptr || size == nullptr) return 0;
  *size = 0;
  return 1;
}

int serverSupportFunction(HCONN conn, uint32_t request, void *buffer, uint32_t *size, uint32_t *data) {
  Connection *c = liveById(conn);
  if (c == nullptr) return 0;
  switch (request) {
  case HSE_REQ_QELO_SEND_FILE:
    return sendFile(*c, size, data, false, nullptr);
  case HSE_REQ_QELO_SEND_FORM:
    return sendFile(*c, size, data, true, static_cast<const QELOHtmlTags *>(buffer));
  case HSE_REQ_QELO_GET_ACCESS_RIGHTS:
    if (buffer == nullptr || data == nullptr) return 0;
    *data = c->extension->rights(static_cast<const char *>(buffer), c->level);
    return 1;
  case HSE_REQ_QELO_GET_VALUE:
    if (data == nullptr) return 0;
    *reinterpret_cast<const char **>(data) = c->tagValue;
    return 1;
  case HSE_REQ_QELO_SEND_PAGE:
    if (data == nullptr || size == nullptr) return 0;
    c->send(200, "text/html", reinterpret_cast<const char *>(data), *size);
    return 1;
  case HSE_REQ_QELO_IS_SESSION_LIVE: {
    if (buffer == nullptr || data == nullptr || c->server == nullptr) return 0;
    std::string value(static_cast<const char *>(buffer), ::strnlen(static_cast<const char *>(buffer), 256));
    if (const size_t equals = value.find('='); equals != std::string::npos) value.erase(0, equals + 1);
    *data = c->server->isLiveSession(value) ? 1 : 0;
    return 1;
  }
  case HSE_REQ_QELO_GET_CLIENT_ADDRESS: {
    if (data == nullptr) return 0;
    uint32_t addr = clientAddress(c->remoteAddr);
    std::memcpy(data, &addr, 4);
    return 1;
  }
  default:
    return 0;
  }
}

} // namespace

void Connection::reset() {
  close();
  ecb = EXTENSION_CONTROL_BLOCK{};
  server = nullptr;
  extension = nullptr;
  method.clear();
  query.clear();
  pathInfo.clear();
  pathTranslated.clear();
  clearBody(body);
  contentType.clear();
  keptLines.keep(headers);
  cookie.clear();
  session.clear();
  sessionDue = false;
  anonymous.clear();
  user.clear();
  level = kAnonymous;
  remoteAddr.clear();
  localPort = 0;
  https = false;
  arrived = {};
  sent = false;
  status = 200;
  answerType.clear();
  clearBody(answer);
  answerFile.reset();
  staticFile.reset();
  refusal = 0;
  formOut = nullptr;
  tagValue = nullptr;
}

void Connection::open() {
  ecb.cbSize = sizeof(EXTENSION_CONTROL_BLOCK);
  ecb.dwVersion = 0x00050000;
  ecb.ConnID = reinterpret_cast<HCONN>(newConnectionId(&ecb));
  ecb.dwHttpStatusCode = 200;
  ecb.lpszMethod = method.data();
  ecb.lpszQueryString = query.data();
  ecb.lpszPathInfo = pathInfo.data();
  ecb.lpszPathTranslated = pathTranslated.empty() ? nullptr : pathTranslated.data();
  std::string &data = std::string_view(method) == "POST" ? body : query;
  ecb.cbTotalBytes = ecb.cbAvailable = static_cast<uint32_t>(data.size());
  ecb.lpbData = data.empty() ? nullptr : reinterpret_cast<unsigned char *>(data.data());
  ecb.lpszContentType = contentType.data();
  ecb.GetServerVariable = &getServerVariable;
  ecb.WriteClient = &writeClient;
  ecb.ReadClient = &readClient;
  ecb.ServerSupportFunction = &serverSupportFunction;
  LiveShard &shard = g_live[shardOfBlock(&ecb)];
  {
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.connections.push_back({&ecb, reinterpret_cast<uintptr_t>(ecb.ConnID), this});
  }
  live_ = true;
}

void Connection::close() {
  if (!live_) return;
  LiveShard &shard = g_live[shardOfBlock(&ecb)];
  {
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto &list = shard.connections;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].block == &ecb) {
        list[i] = list.back();
        list.pop_back();
        break;
      }
  }
  live_ = false;
}

void Connection::send(int httpStatus, const std::string &type, std::string text) {
  if (!sent) {
    status = httpStatus;
    answerType = type;
    answer = std::move(text);
    sent = true;
    return;
  }
  // A second send continues the answer, as on a stream.
  staticFile.reset();
  if (answerFile) {
    answer = *answerFile;
    answerFile.reset();
  }
  answer += text;
}

void Connection::send(int httpStatus, const char *type, const char *text, size_t size) {
  if (sent) return send(httpStatus, type, std::string(text, size));
  status = httpStatus;
  answerType.assign(type);
  answer.assign(text, size);
  sent = true;
}

void Connection::sendStatic(const std::string &type, std::shared_ptr<const StaticFile> file) {
  if (sent || !file) return send(200, type, file ? file->contents : std::string());
  sendFile(200, type, std::shared_ptr<const std::string>(file, &file->contents));
  staticFile = std::move(file);
}

void Connection::sendFile(int httpStatus, const std::string &type, std::shared_ptr<const std::string> contents) {
  if (!sent && contents) {
    status = httpStatus;
    answerType = type;
    answerFile = std::move(contents);
    sent = true;
    return;
  }
  send(httpStatus, type, contents ? *contents : std::string());
}

void Connection::needSession() {
  if (!sessionDue) return;
  sessionDue = false;
  anonymous = server->newAnonymousSession();
  if (anonymous.empty()) return;
  session = anonymous;
  cookie = server->cookieName() + "=" + session;
  headers.emplace_back("Cookie", cookie);
}

bool Connection::variable(const std::string &name, std::string &value) {
  if (name == "HTTP_COOKIE" || name == "ALL_HTTP") needSession();
  if (name == "REQUEST_METHOD") value = method;
  else if (name == "PATH_INFO" || name == "URL") value = pathInfo;
  else if (name == "PATH_TRANSLATED") value = pathTranslated;
  else if (name == "QUERY_STRING") value = query;
  else if (name == "CONTENT_TYPE") value = contentType;
  else if (name == "CONTENT_LENGTH") value = std::to_string(body.size());
  else if (name == "SCRIPT_NAME") value = extension->name;
  else if (name == "REMOTE_ADDR" || name == "REMOTE_HOST") value = remoteAddr;
  else if (name == "REMOTE_USER" || name == "AUTH_USER") value = user;
  else if (name == "SERVER_PORT") value = std::to_string(localPort);
  else if (name == "SERVER_PORT_SECURE") value = https ? "1" : "0";
  else if (name == "HTTPS") value = https ? "on" : "off";
  else if (name == "HTTP_COOKIE") value = cookie;
  else if (name == "ALL_HTTP") {
    value.clear();
    for (const auto &[header, text] : headers) value += headerVariableName(header) + ":" + text + "\n";
  } else if (name.rfind("HTTP_", 0) == 0) {
    for (const auto &[header, text] : headers)
      if (headerVariableName(header) == name) {
        value = text;
        return true;
      }
    return false;
  } else {
    return false;
  }
  return true;
}

int tagWriter(void *context, const char *format, ...) {
  Connection *c = liveByBlock(context);
  if (c == nullptr || c->formOut == nullptr || format == nullptr) return -1;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    size_t at = c->formOut->size();
    c->formOut->resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(c->formOut->data() + at, static_cast<size_t>(n) + 1, format, args);
    c->formOut->resize(at + static_cast<size_t>(n));
  }
  va_end(args);
  return n;
}

} // namespace zrv::web
