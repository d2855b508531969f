// zmawebd: the web agent daemon. Starts the embedded web server in its own process, registers the
// agent as the extension "/webagent", lends the server two tag sets and serves until a signal
// asks it to stop; a dedicated thread carries out the shutdown.
#include "daemon.h"

#include "data_group.h"
#include "exceptions.h"
#include "extension_config.h"
#include "host_path.h"
#include "messages.h"
#include "zrvagent/agentlog.h"
#include "zrvagent/util.h"

#include <getopt.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>


namespace {

// The shutdown request: a semaphore that the signal handler posts and the shutdown thread awaits
// (a post is safe in a signal handler and from any thread).
sem_t shutdown_lock;
// Assigned only after the constructor returns, and that blocks while the server runs. The shutdown
// thread therefore goes through CurrentHttpHandle, which the constructor sets before it blocks.
HTTPServer *phttp = nullptr;
// Set once the shutdown thread has begun; the process then ends from that thread.
volatile sig_atomic_t g_stopping = 0;

// The shutdown thread's stack. 16 KiB is too small for the clean-up under the sanitizers, whose
// frames are several times larger; 1 MiB leaves room in every build.
constexpr size_t kShutdownStack = 1u << 20;


// Serves as the handler for SIGINT and SIGTERM and is also called directly by main. It only posts,
// leaving the clean-up to shutdown_t_main, because logging and freeing are not allowed inside a
// signal handler.
void do_shutdown(int) { sem_post(&shutdown_lock); }

// Flips the setting between 0 and 888, the value that means on here. The messages go out through
// write(), which a signal handler may call, unlike printf; "sizeof - 1" leaves out the closing
// NUL.
void do_toggle_displayfilename(int) {
  DisplayFilename = DisplayFilename == 888 ? 0 : 888;
  static const char on[] = "do_toggle_displayfilename:  DisplayFilename ENABLED! \n";
  static const char off[] = "do_toggle_displayfilename:  DisplayFilename DISABLED! \n";
  if (DisplayFilename == 888) (void)!write(STDOUT_FILENO, on, sizeof on - 1);
  else (void)!write(STDOUT_FILENO, off, sizeof off - 1);
}

// Does not return: the process ends with status 1, so callers need no error path after it.
void usage() {
  agentlog_fprintf_webd("%s\n", GetInternationalString(IDS_USAGE).c_str());
  std::exit(1);
}

void process_command_line(int argc, char **argv) {
  int c;
  while ((c = getopt(argc, argv, "fc:z")) != -1) {
    switch (c) {
    case 'f':
      will_fork = 0;
      break;
    case 'c': {
      char *end = nullptr;
      errno = 0;
      long v = std::strtol(optarg, &end, 10);
      inputflag_CacheTimeout = static_cast<int>(v);
      std::printf("process_command_line: inputflag_CacheTimeout = %d\n", inputflag_CacheTimeout);
      std::fflush(stdout);
      // The whole argument has to be a number: "30" is accepted, while "30s" leaves end at the "s"
      // and an empty argument leaves it at the start, and both end in usage().
      if (end == optarg || *end != '\0') usage();
      break;
    }
    case 'z':
      inputflag_Bypass = 888;
      std::printf("process_command_line: inputflag_Bypass = %d\n", inputflag_Bypass);
      std::fflush(stdout);
      break;
    default:
      usage();
    }
  }
}

// Installs the handlers from one table and returns 1 at the first failure, which makes main give
// up. The semaphore must exist by then, since a handler may post it at once.
int set_signals() {
  struct Entry {
    int signal;
    void (*handler)(int);
    const char *message;
  } entries[] = {{SIGINT, do_shutdown, "Can't init signal SIGINT(%d)\n"},
                 {SIGTERM, do_shutdown, "Can't init signal SIGTERM(%d)\n"},
                 {SIGHUP, SIG_IGN, "Can't init signal SIGHUP(%d)\n"},
                 {SIGUSR1, do_toggle_displayfilename, "Can't init signal SIGUSR1(%d)\n"}};
  for (const Entry &e : entries) {
    // Zeroed, so sa_flags holds no SA_RESTART: a blocking call that one of these handlers
    // interrupts may return with EINTR.
    struct sigaction sa {};
    sa.sa_handler = e.handler;
    sigemptyset(&sa.sa_mask);
    if (sigaction(e.signal, &sa, nullptr) != 0) {
      agentlog_fprintf_webd(e.message, e.signal);
      return 1;
    }
  }
  return 0;
}

// Waits for one post of shutdown_lock, then stops the server, takes the agent down and ends the
// whole process. It runs detached, so nobody joins it or reads its result.
void *shutdown_t_main(void *) {
  sigset_t all;
  if (sigfillset(&all) != 0) {
    agentlog_fprintf_webd("shutdown_t_main: sigfillset call failed.\n");
    return nullptr;
  }
  // With every signal blocked here, handlers run on other threads and cannot interrupt the
  // clean-up below.
  if (pthread_sigmask(SIG_BLOCK, &all, nullptr) != 0) {
    agentlog_fprintf_webd("shutdown_t_main: pthread_sigmask call failed.\n");
    return nullptr;
  }
  // An interrupted wait is not a shutdown request, so only EINTR leads to another try.
  while (sem_wait(&shutdown_lock) != 0 && errno == EINTR) {
  }
  // Set before the server is stopped: stopping it releases main from the constructor, and main
  // must then find the flag set and wait instead of returning in the middle of the clean-up.
  g_stopping = 1;
  shutdown_inprogress = 1;
  sleep(1);
  agentlog_fprintf_webd("Terminating Zorvan Web Agent...\n");
  // The handle is null when the server did not start; the agent still has to be taken down in that
  // case.
  if (CurrentHttpHandle != nullptr) QELOShutdownHTTPServer(CurrentHttpHandle);
  UninitializeAgent();
  agentlog_fprintf_webd("Done\n");
  std::exit(0);
}

} // namespace

// Works in a fixed order: start the server, publish its handle, register the extension with its
// properties, export the tags, then block. The strings and vectors handed over by address are
// locals that live until the wait at the end is over.
HTTPServer::HTTPServer(const std::string &root) {
  QELOStartupBlock block;
  std::memset(&block, 0, sizeof block);
  block.Size = QELO_STARTUP_BLOCK_SIZE;
  block.Flags = QELO_FLAG_TRY_STANDARD_PORT;
  std::snprintf(block.QELOName, sizeof block.QELOName, "%s", GetInternationalString(IDS_EXT_DESCRIPTION).c_str());
  std::snprintf(block.ExtensionBase, sizeof block.ExtensionBase, "%s/%s", root.c_str(),
                GetSystemInfoString(IDS_ISAPI_SUBDIR).c_str());
  // A failed start leaves both handles null, so IsRunning() is false and neither the destructor
  // nor the shutdown thread tries to stop a server.
  if (QELOStartupHTTPServer(&block, &mHandle) != 0 || mHandle == nullptr) {
    mHandle = nullptr;
    CurrentHttpHandle = nullptr;
    return;
  }
  CurrentHttpHandle = mHandle;

  QELOIsapiExtension ext;
  std::memset(&ext, 0, sizeof ext);
  ext.Size = QELO_EXTENSION_RECORD_SIZE;
  std::snprintf(ext.Name, sizeof ext.Name, "/%s", GetSystemInfoString(IDS_ISAPI_SUBDIR).c_str());
  ext.GetExtensionVersion = GetExtensionVersion;
  ext.HttpExtensionProc = HttpExtensionProc;
  ext.TerminateExtension = TerminateExtension;
  const std::string english = GetSystemInfoString(IDS_ENGLISH);
  const std::string banner = GetInternationalString(IDS_REGISTRATION_STR);
  QELOMessage description[2] = {{QELO_MESSAGE_SIZE, english.c_str(), banner.c_str()}, {0, nullptr, nullptr}};
  ext.DescriptionCount = 2;
  ext.Description = description;
  // Hidden by default; a single configured extension with a menu entry is enough to make the agent
  // visible.
  ext.Flags = QELO_EXTENSION_HIDDEN;
  for (const ExtensionConfig *e : ExtensionConfig::List())
    if (!e->MenuExtension().empty()) {
      ext.Flags = 0;
      break;
    }
  const std::string property = GetInternationalString(IDS_PROPERTY_DESC);
  QELOMessage propertyMessages[2] = {{QELO_MESSAGE_SIZE, english.c_str(), property.c_str()}, {0, nullptr, nullptr}};
  // One more than the number of groups, for the zeroed entry that closes the list: with three
  // groups count is 4, entries 0 to 2 are filled and entry 3 stays zero.
  const uint32_t count = static_cast<uint32_t>(DataGroup::Count()) + 1;
  std::vector<QELOPropertyList> properties;
  std::vector<std::string> names;
  try {
    properties.assign(count + 1, QELOPropertyList{});
    // Reserving keeps the strings in place. Without it a growing vector would move them, and the
    // c_str() pointers already stored in properties could dangle.
    names.reserve(count);
  } catch (const std::bad_alloc &) {
    ExceptionThrow(IDS_OUT_OF_MEMORY, __LINE__, "HTTPServer", static_cast<_bad_alloc *>(nullptr));
  }
  uint32_t i = 0;
  for (DataGroup *g = DataGroup::First(); g != nullptr && i < count; g = DataGroup::Next(g->Name()), ++i) {
    names.push_back(g->Name());
    // The configured levels are passed, not the current ones, which a request may have lowered.
    properties[i] = {QELO_PROPERTY_SIZE, names.back().c_str(), 2, propertyMessages,
                     static_cast<uint32_t>(g->ConfiguredReadLevel()), static_cast<uint32_t>(g->ConfiguredWriteLevel())};
  }
  ext.PropertiesCount = count;
  ext.Properties = properties.data();
  if (QELORegisterIsapiExtension(mHandle, &ext) == 0) mRunning = true;

  // The server keeps the addresses of the tag names for its lifetime.
  static const std::string instComp = GetInternationalString(IDS_EXPTAG_INSTCOMP);
  static const std::string snmpTags = GetInternationalString(IDS_EXPTAG_SNMPTAGS);
  // Static like the two names, so the table outlives this call; the null entry marks its end.
  static QELOHtmlTags tags[3] = {{instComp.c_str(), ProcessInstalledExtensionsTag},
                                 {snmpTags.c_str(), ProcessSNMPTagsTag},
                                 {nullptr, nullptr}};
  if (QELOExportHtmlTags(mHandle, ext.Name, tags) != 0)
    ExceptionThrow(IDS_OUT_OF_MEMORY, __LINE__, "HTTPServer", static_cast<_bad_alloc *>(nullptr));
  QELOWaitForShutdown(mHandle);
}

HTTPServer::~HTTPServer() {
  if (mHandle != nullptr) {
    QELOShutdownHTTPServer(mHandle);
    CurrentHttpHandle = nullptr;
  }
}

// Order matters here: options before the fork, since -f clears will_fork; the fork before the
// thread, since a child process keeps only the calling thread; the semaphore before the thread and
// the handlers that use it.
int main(int argc, char **argv) {
  if (chdir("/") != 0) {
  }
  signal(SIGHUP, SIG_IGN);
  process_command_line(argc, argv);
  // The process that gets a non-zero result leaves here; the one that gets 0 carries on as the
  // daemon.
  if (will_fork == 1 && fork2() != 0) return 0;
  agentlog_init(argv[0]);
  agentlog_fprintf_webd("Started Zorvan Web Agent\n");
  if (sem_init(&shutdown_lock, 0, 0) != 0) {
    agentlog_fprintf_webd("pthread_mutex_init (shutdown_lock) call failed.\n");
    return 0;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kShutdownStack);
  pthread_t thread;
  if (pthread_create(&thread, &attr, shutdown_t_main, nullptr) != 0) {
    agentlog_fprintf_webd("pthread_create (shutdown_t_main) call failed\n");
    return 0;
  }
  pthread_attr_destroy(&attr);
  if (set_signals() != 0) return 0;
  if (!InitializeAgent()) {
    agentlog_fprintf_webd("%s\n", GetInternationalString(IDS_AGENT_NOT_INIT).c_str());
    return 0;
  }
  // Returns only when the server has stopped or could not be started, so the lines below are never
  // reached while it is serving.
  phttp = new HTTPServer(GetSystemInfoString(IDS_DEFAULT_ROOT));
  if (!phttp->IsRunning()) {
    agentlog_fprintf_webd("%s\n", GetInternationalString(IDS_SERVER_NO_START).c_str());
    // Uses the same path as a signal: the post wakes the shutdown thread, which cleans up and
    // exits while main waits in the loop below.
    do_shutdown(0);
  }
  // A shutdown under way ends the process from the shutdown thread once its clean-up is done.
  while (g_stopping || !phttp->IsRunning()) pause();
  return 0;
}
