// Index of the registry objects present (see registry_index.h).
#include "registry_index.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string_view>
#include <sys/inotify.h>
#include <unistd.h>

#include "zrvagent/registry.h"

namespace zrv::agent {

namespace {

constexpr size_t kMaxInstance = 5;
constexpr uint32_t kInstanceLimit = 268435455;
constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kWatchMask = kNameEvents | IN_MODIFY;
// Kept object contents, at most (the whole registry of a large server fits many times).
constexpr size_t kMaxKeptObjects = 8192;
constexpr size_t kMaxKeptBytes = 32u << 20;

const RegistryIndex::PathObjects kNone;

// Reads of an inotify queue, for the tests.
std::atomic<unsigned long> g_eventReads{0};

// The thread whose lookups learn of queued events from SIGIO (0: none), and the signals it has
// handled. The signal goes to that thread alone, which runs the handler before any system call of
// its returns to it: an event queued before a request was sent has been counted by the time the
// thread sees the request.
std::atomic<pid_t> g_signalledThread{0};
// Whether the calling thread is g_signalledThread; at its end another thread may become the one.
thread_local struct Signalled {
  bool is = false;
  ~Signalled() {
    if (is)
      g_signalledThread.store(0);
  }
} t_signalled;
std::atomic<unsigned long> g_eventSignals{0}; // signals handled (each index notes the count it has read after)
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<unsigned long>::is_always_lock_free);

void onEventQueued(int) { g_eventSignals.fetch_add(1); }

} // namespace

bool RegistryIndex::signalThisThread() {
  if (t_signalled.is)
    return true;
  struct sigaction current {};
  if (g_signalledThread.load() != 0 || sigaction(SIGIO, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
      (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN && current.sa_handler != onEventQueued))
    return false; // another thread has it, or the process uses SIGIO for something else
  struct sigaction action {};
  action.sa_handler = onEventQueued;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART; // the thread's receives and sends go on as if nothing came
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  if (sigaction(SIGIO, &action, nullptr) != 0 || pthread_sigmask(SIG_UNBLOCK, &io, nullptr) != 0)
    return false;
  g_signalledThread.store(gettid());
  t_signalled.is = true;
  return true;
}

bool RegistryIndex::onSignalledThread() { return t_signalled.is; }

unsigned long registryEventReads() { return g_eventReads.load(); }

bool parseRowInstance(const char *suffix, RowInstance &out) {
  out.clear();
  const char *p = suffix;
  for (;;) {
    if (*p < '0' || *p > '9')
      return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(p, &end, 10);
    if (end == p || errno || v >= kInstanceLimit || (*end != '.' && *end != '\0'))
      return false;
    out.push_back(static_cast<uint32_t>(v));
    if (out.size() > kMaxInstance)
      return false;
    if (*end == '\0')
      return true;
    p = end + 1;
  }
}

RegistryIndex::~RegistryIndex() { closeWatch(); }

void RegistryIndex::closeWatch() {
  if (inotifyFd_ >= 0)
    close(inotifyFd_);
  inotifyFd_ = -1;
  signalling_ = signalTried_ = false;
}

// Has every event queued on the watch signal the signalled thread, if there is one.
void RegistryIndex::signalEvents() {
  const pid_t thread = g_signalledThread.load();
  if (thread == 0)
    return;
  signalTried_ = true;
  const f_owner_ex owner{F_OWNER_TID, thread};
  signalling_ = fcntl(inotifyFd_, F_SETOWN_EX, &owner) == 0 &&
                fcntl(inotifyFd_, F_SETFL, O_NONBLOCK | O_ASYNC) == 0;
  signalsRead_ = g_eventSignals.load() - 1; // the first lookup reads the queue, whatever came before
}

// Reads every pending event: a write to a file drops its kept content; true when a name changed
// (or the queue overflowed or failed), which calls for reading the directories again.
// On the signalled thread (signalThisThread) the queue is read only after a signal said that
// something came.
bool RegistryIndex::changed() {
  if (inotifyFd_ < 0)
    return true;
  if (t_signalled.is && !signalTried_)
    signalEvents(); // a watch made before the thread was the signalled one; read once below
  if (t_signalled.is && signalling_) {
    const unsigned long signals = g_eventSignals.load();
    if (signals == signalsRead_)
      return false;
    signalsRead_ = signals; // noted before the reading: an event queued after it signals again
  }
  bool any = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    g_eventReads.fetch_add(1, std::memory_order_relaxed);
    ssize_t n = read(inotifyFd_, buffer, sizeof buffer);
    if (n > 0) {
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        auto directory = watchedDirectory_.find(e->wd);
        if ((e->mask & ~(IN_MODIFY | IN_ISDIR)) != 0 || directory == watchedDirectory_.end() || e->len == 0 ||
            at > n) {
          any = true; // a name changed, a watch ended or the queue overflowed
          continue;
        }
        if (std::vector<char> *kept = contentOf(slotOfFile(directory->second, e->name, strnlen(e->name, e->len)));
            kept != nullptr && !kept->empty()) {
          contentBytes_ -= kept->size();
          --contentCount_;
          std::vector<char>().swap(*kept);
        }
      }
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN)
      return any;
    closeWatch(); // a broken watch: read the directories on every lookup from now on
    return true;
  }
}

void RegistryIndex::refresh(const std::string &root) {
  const bool sameDefs = defs_ == mibdefsarray && defCount_ == max_mibdefs && root_ == root;
  if (sameDefs && fresh_ && !changed())
    return;
  rebuild(root);
}

void RegistryIndex::rebuild(const std::string &root) {
  closeWatch();
  watchedDirectory_.clear();
  contentCount_ = 0;
  contentBytes_ = 0;
  root_ = root;
  defs_ = mibdefsarray;
  defCount_ = max_mibdefs;
  paths_.clear();
  pathOf_.assign(static_cast<size_t>(std::max(max_mibdefs, 0)), -1);
  nextPresent_.assign(pathOf_.size() + 1, -1);

  // The watch is set before the directories are read, so that no change after the read is missed.
  inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotifyFd_ >= 0) {
    signalEvents();
    signalsRead_ = g_eventSignals.load(); // nothing is watched yet, so nothing can be queued
  }
  auto watch = [this](const std::string &directory) {
    const int wd = inotify_add_watch(inotifyFd_, directory.c_str(), kWatchMask);
    if (wd >= 0)
      watchedDirectory_[wd]; // the root's, until its paths are known
    return wd;
  };
  const int rootWatch = inotifyFd_ >= 0 ? watch(root) : -1;
  const bool watching = rootWatch >= 0;

  // Distinct paths, grouped by directory: directory -> (base name -> path index).
  std::map<std::string, int> pathIndex;
  std::map<std::string, std::map<std::string, int>> byDirectory;
  for (int i = 0; i < max_mibdefs; ++i) {
    const pair_entry *pair = mibdefsarray[i].def ? mibdefsarray[i].def->pairs : nullptr;
    if (!pair || (pair->kind != ZRV_PAIR_SCALAR && pair->kind != ZRV_PAIR_TABLE))
      continue;
    std::string path(pair->path, strnlen(pair->path, sizeof pair->path));
    auto [it, added] = pathIndex.emplace(path, static_cast<int>(paths_.size()));
    if (added) {
      paths_.emplace_back();
      std::string full = root + "/" + path;
      size_t slash = full.rfind('/');
      byDirectory[full.substr(0, slash)][full.substr(slash + 1)] = it->second;
    }
    pathOf_[static_cast<size_t>(i)] = it->second;
  }

  for (const auto &[directory, bases] : byDirectory) {
    const int wd = !watching ? -1 : directory == root ? rootWatch : watch(directory); // absent now: its creation is seen
    if (wd >= 0) {
      watchedDirectory_[wd].insert(bases.begin(), bases.end());
      for (const auto &base : bases)
        paths_[static_cast<size_t>(base.second)].watched = true;
    }
    DIR *d = opendir(directory.c_str());
    if (!d)
      continue;
    RowInstance row;
    while (struct dirent *e = readdir(d)) {
      const char *name = e->d_name;
      if (auto whole = bases.find(name); whole != bases.end()) {
        paths_[static_cast<size_t>(whole->second)].scalar = true;
        continue;
      }
      const char *suffix = get_index_num(name);
      if (!suffix)
        continue;
      auto base = bases.find(std::string(name, static_cast<size_t>(suffix - 1 - name)));
      if (base != bases.end() && parseRowInstance(suffix, row))
        paths_[static_cast<size_t>(base->second)].rows.push_back(row);
    }
    closedir(d);
  }
  for (PathObjects &p : paths_) {
    std::sort(p.rows.begin(), p.rows.end());
    p.rows.erase(std::unique(p.rows.begin(), p.rows.end()), p.rows.end());
    p.rowContents.resize(p.rows.size());
  }

  for (int i = max_mibdefs - 1; i >= 0; --i) {
    const int p = pathOf_[static_cast<size_t>(i)];
    bool present = false;
    if (p >= 0) {
      const pair_entry *pair = mibdefsarray[i].def->pairs;
      present = pair->kind == ZRV_PAIR_SCALAR ? paths_[static_cast<size_t>(p)].scalar
                                              : !paths_[static_cast<size_t>(p)].rows.empty();
    }
    nextPresent_[static_cast<size_t>(i)] = present ? i : nextPresent_[static_cast<size_t>(i) + 1];
  }
  if (!watching)
    closeWatch();
  fresh_ = true;
}

std::vector<char> *RegistryIndex::contentOf(Slot slot) {
  if (!slot || static_cast<size_t>(slot.path) >= paths_.size())
    return nullptr;
  PathObjects &p = paths_[static_cast<size_t>(slot.path)];
  if (slot.row < 0)
    return p.scalar ? &p.scalarContent : nullptr;
  return static_cast<size_t>(slot.row) < p.rowContents.size() ? &p.rowContents[static_cast<size_t>(slot.row)] : nullptr;
}

void RegistryIndex::dropContents() {
  for (PathObjects &p : paths_) {
    std::vector<char>().swap(p.scalarContent);
    for (std::vector<char> &c : p.rowContents)
      std::vector<char>().swap(c);
  }
  contentCount_ = 0;
  contentBytes_ = 0;
}

const std::vector<char> *RegistryIndex::keptObject(Slot slot) const {
  const std::vector<char> *kept = const_cast<RegistryIndex *>(this)->contentOf(slot);
  return kept != nullptr && !kept->empty() ? kept : nullptr;
}

const std::vector<char> *RegistryIndex::keepObject(Slot slot, const void *object, size_t size) {
  if (!watched() || size == 0 || !slot || static_cast<size_t>(slot.path) >= paths_.size() ||
      !paths_[static_cast<size_t>(slot.path)].watched)
    return nullptr; // a write there would not be seen
  std::vector<char> *kept = contentOf(slot);
  if (kept == nullptr)
    return nullptr;
  if (!kept->empty()) {
    contentBytes_ -= kept->size();
    --contentCount_;
  }
  if (contentCount_ >= kMaxKeptObjects || contentBytes_ + size > kMaxKeptBytes)
    dropContents();
  const auto *bytes = static_cast<const char *>(object);
  kept->assign(bytes, bytes + size);
  contentBytes_ += size;
  ++contentCount_;
  return kept;
}

RegistryIndex::Slot RegistryIndex::slotOf(int idx, const RowInstance *row) const {
  if (idx < 0 || static_cast<size_t>(idx) >= pathOf_.size() || pathOf_[static_cast<size_t>(idx)] < 0)
    return {};
  const int path = pathOf_[static_cast<size_t>(idx)];
  if (row == nullptr)
    return {path, -1};
  const std::vector<RowInstance> &rows = paths_[static_cast<size_t>(path)].rows;
  if (rows.empty() || row < rows.data() || row >= rows.data() + rows.size())
    return {};
  return {path, static_cast<int>(row - rows.data())};
}

RegistryIndex::Slot RegistryIndex::findSlot(int idx, const uint32_t *instance, size_t count) const {
  const Slot scalar = slotOf(idx, nullptr);
  if (!scalar || count == 0)
    return scalar;
  const std::vector<RowInstance> &rows = paths_[static_cast<size_t>(scalar.path)].rows;
  auto row = std::lower_bound(rows.begin(), rows.end(), 0, [&](const RowInstance &r, int) {
    return std::lexicographical_compare(r.begin(), r.end(), instance, instance + count);
  });
  if (row == rows.end() || !std::equal(row->begin(), row->end(), instance, instance + count))
    return {};
  return {scalar.path, static_cast<int>(row - rows.begin())};
}

// The slot of the file `name` (`length` bytes) of a watched directory with these paths; empty when
// the index holds no object of that name.
RegistryIndex::Slot RegistryIndex::slotOfFile(const std::map<std::string, int, std::less<>> &bases, const char *name,
                                               size_t length) const {
  const std::string_view whole(name, length);
  if (auto base = bases.find(whole); base != bases.end())
    return paths_[static_cast<size_t>(base->second)].scalar ? Slot{base->second, -1} : Slot{};
  const std::string file(whole);
  const char *suffix = get_index_num(file.c_str());
  if (suffix == nullptr || suffix <= file.c_str())
    return {};
  auto base = bases.find(std::string_view(file.c_str(), static_cast<size_t>(suffix - 1 - file.c_str())));
  RowInstance row;
  if (base == bases.end() || !parseRowInstance(suffix, row))
    return {};
  const std::vector<RowInstance> &rows = paths_[static_cast<size_t>(base->second)].rows;
  auto at = std::lower_bound(rows.begin(), rows.end(), row);
  if (at == rows.end() || *at != row)
    return {};
  return {base->second, static_cast<int>(at - rows.begin())};
}

int RegistryIndex::nextPresentDefinition(int from) const {
  if (from < 0 || static_cast<size_t>(from) >= pathOf_.size())
    return -1;
  return nextPresent_[static_cast<size_t>(from)];
}

const RegistryIndex::PathObjects &RegistryIndex::objectsOf(int idx) const {
  if (idx < 0 || static_cast<size_t>(idx) >= pathOf_.size() || pathOf_[static_cast<size_t>(idx)] < 0)
    return kNone;
  return paths_[static_cast<size_t>(pathOf_[static_cast<size_t>(idx)])];
}

} // namespace zrv::agent
