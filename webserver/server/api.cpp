// The C interface of qelo.h over Server objects. Handles are numbers that stay valid for the life
// of the process, so a handle used after shutdown finds a stopped server, never freed memory.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "qelo.h"
#include "server/server.h"

using zrv::web::Server;

namespace {

// Each call turns its handle into a shared_ptr copied under g_mutex and then works on the server
// with the mutex released, so a long start, shutdown or wait does not hold up calls on other
// handles. Start-up adds the map entries and nothing here erases them. Start-up, shutdown,
// waiting, registration and tag export catch every exception, since none may cross into a C
// caller.
std::mutex g_mutex;
std::map<uintptr_t, std::shared_ptr<Server>> g_servers;
// Counts from 1, so a null handle finds no server.
uintptr_t g_nextHandle = 1;
unsigned g_unloadBlocks = 0;

std::shared_ptr<Server> lookup(QELOHANDLE handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_servers.find(reinterpret_cast<uintptr_t>(handle));
  return it == g_servers.end() ? nullptr : it->second;
}

// All fields must be zero: an entry with Size 0 but a text set is not an end entry.
bool isEnd(const QELOMessage &m) { return m.Size == 0 && m.Language == nullptr && m.Text == nullptr; }
bool isEnd(const QELOPropertyList &p) {
  return p.Size == 0 && p.Name == nullptr && p.MessageCount == 0 && p.Messages == nullptr && p.ReadLevel == 0 &&
         p.WriteLevel == 0;
}
bool isEnd(const QELOStatusList &s) {
  return s.Size == 0 && s.Name == nullptr && s.MessageCount == 0 && s.Messages == nullptr;
}

// A count matches its list when the list has count - 1 entries and then its all-zero end entry
// (no list for count 0). Only `count` entries are read.
template <typename T> bool countMatches(uint32_t count, const T *list) {
  // A null list with a non-zero count, or a list with count 0, is a mismatch; past this line count
  // is at least 1, so list[count - 1] is valid.
  if (count == 0 || list == nullptr) return count == 0 && list == nullptr;
  // With count 3, entries 0 and 1 must not be end entries and entry 2 must be one.
  for (uint32_t i = 0; i + 1 < count; ++i)
    if (isEnd(list[i])) return false;
  return isEnd(list[count - 1]);
}

int checkRecord(const QELOIsapiExtension &r) {
  // Size is compared first, because the offsets of the other fields hold only for a record of the
  // expected layout.
  if (r.Size != QELO_EXTENSION_RECORD_SIZE || strnlen(r.Name, sizeof r.Name) == 0 || r.Name[0] == '\0')
    return QELO_ERR_BAD_ARGUMENT;
  if (!countMatches(r.DescriptionCount, r.Description) || !countMatches(r.PropertiesCount, r.Properties) ||
      !countMatches(r.StatusCount, r.Status))
    return QELO_ERR_COUNT_MISMATCH;
  // The outer counts have matched by now, so this stops before the end entry; for count 0 the test
  // 0 + 1 < 0 fails and the null list is not touched.
  for (uint32_t i = 0; i + 1 < r.PropertiesCount; ++i)
    if (!countMatches(r.Properties[i].MessageCount, r.Properties[i].Messages)) return QELO_ERR_COUNT_MISMATCH;
  for (uint32_t i = 0; i + 1 < r.StatusCount; ++i)
    if (!countMatches(r.Status[i].MessageCount, r.Status[i].Messages)) return QELO_ERR_COUNT_MISMATCH;
  if (r.HttpExtensionProc == nullptr) return QELO_ERR_BAD_ARGUMENT;
  return QELO_OK;
}

void shutdownAll() {
  // The pointers are copied so that shutdown() runs without g_mutex and other threads can still
  // look up handles.
  std::vector<std::shared_ptr<Server>> servers;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto &[id, s] : g_servers) servers.push_back(s);
  }
  for (auto &s : servers) s->shutdown();
}

} // namespace

extern "C" {

void QELOBlockUnload(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_unloadBlocks;
}

void QELOAllowUnload(void) {
  {
    // The lock ends with this block because shutdownAll() takes g_mutex again, and a std::mutex
    // cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(g_mutex);
    // A call without a matching block returns here, before the unsigned count could wrap. After
    // two blocks, the first allow leaves 1 and returns; the second reaches 0 and shuts the servers
    // down.
    if (g_unloadBlocks == 0) return;
    if (--g_unloadBlocks != 0) return;
  }
  try {
    shutdownAll();
  } catch (...) {
  }
}

int QELOStartupHTTPServer(QELOStartupBlock *block, QELOHANDLE *handle) {
  if (block == nullptr || handle == nullptr || block->Size != QELO_STARTUP_BLOCK_SIZE) return QELO_ERR_BAD_ARGUMENT;
  try {
    std::shared_ptr<Server> server;
    // Runs before the lock is taken; on failure no number is used up and *handle stays as it was.
    int rc = Server::start(*block, server);
    if (rc != QELO_OK) return rc;
    std::lock_guard<std::mutex> lock(g_mutex);
    uintptr_t id = g_nextHandle++;
    g_servers.emplace(id, std::move(server));
    *handle = reinterpret_cast<QELOHANDLE>(id);
    return QELO_OK;
  } catch (...) {
    return QELO_ERR_INTERNAL;
  }
}

void QELOShutdownHTTPServer(QELOHANDLE handle) {
  try {
    if (std::shared_ptr<Server> s = lookup(handle)) s->shutdown();
  } catch (...) {
  }
}

void QELOWaitForShutdown(QELOHANDLE handle) {
  try {
    // Blocks without g_mutex, so another thread can shut down the same handle meanwhile.
    if (std::shared_ptr<Server> s = lookup(handle)) s->waitForShutdown();
  } catch (...) {
  }
}

int QELOGetPorts(QELOHANDLE handle, uint32_t *http, uint32_t *https) {
  if (http == nullptr || https == nullptr) return QELO_ERR_BAD_ARGUMENT;
  std::shared_ptr<Server> s = lookup(handle);
  if (!s) return QELO_ERR_BAD_ARGUMENT;
  *http = s->httpPort();
  *https = s->httpsPort();
  return QELO_OK;
}

void QELOSetIsapiStackSize(QELOHANDLE handle, uint32_t bytes) {
  if (std::shared_ptr<Server> s = lookup(handle)) s->setStackSize(bytes);
}

int QELORegisterIsapiExtension(QELOHANDLE handle, QELOIsapiExtension *extension) {
  if (extension == nullptr) return QELO_ERR_BAD_ARGUMENT;
  try {
    std::shared_ptr<Server> s = lookup(handle);
    if (!s) return QELO_ERR_BAD_ARGUMENT;
    int rc = checkRecord(*extension);
    return rc != QELO_OK ? rc : s->registerExtension(*extension);
  } catch (const std::bad_alloc &) {
    return QELO_ERR_INTERNAL;
  } catch (...) {
    return QELO_ERR_INTERNAL;
  }
}

int QELOExportHtmlTags(QELOHANDLE handle, const char *extensionName, QELOHtmlTags *table) {
  try {
    std::shared_ptr<Server> s = lookup(handle);
    if (!s) return QELO_ERR_BAD_ARGUMENT;
    return s->exportTags(extensionName, table);
  } catch (...) {
    return QELO_ERR_INTERNAL;
  }
}

int stricmp(const char *a, const char *b) {
  // tolower is defined only for unsigned char values and EOF, so a negative char must be converted
  // first.
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  for (;; ++x, ++y) {
    int d = std::tolower(*x) - std::tolower(*y);
    // Testing *x alone is enough: if only b has ended, d is already non-zero. "ab" against "abc"
    // gives 0 - 'c', which is negative.
    if (d != 0 || *x == 0) return d;
  }
}

int strnicmp(const char *a, const char *b, size_t count) {
  size_t i = 0;
  for (; i < count && a[i] != '\0' && b[i] != '\0'; ++i) {
    int d = std::tolower(static_cast<unsigned char>(a[i])) - std::tolower(static_cast<unsigned char>(b[i]));
    if (d != 0) return d;
  }
  if (i == count) return 0;
  // One string ended before count with all earlier characters equal, so the lengths decide: "ab"
  // against "abc" with count 5 stops at i = 2 and gives 2 - 3 = -1.
  return static_cast<int>(std::strlen(a)) - static_cast<int>(std::strlen(b));
}

} // extern "C"
