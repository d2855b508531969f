// zrvyelmo through its command line: the texts and exit statuses of every mode, as root and as an
// unprivileged user; the daemon's start, single instance and stop through the named semaphores of a
// lock files directory under a temporary host root; the script modes on the default simulated
// server.
#include "app/tests/program_fixture.h"

#include "model/tests/sim_fixture.h"
#include "testing/ports.h"
#include "testing/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using yelmotest::Environment;
using yelmotest::Invocation;
using yelmotest::ProgramTest;
using yelmotest::Outcome;

namespace {

const std::string Version = "Ostrevo version 6.40.11.0\n";

const std::string Checklist = "Make sure that you have gone through the following checklist: \r\n"
                              "   1. Add an account for the web server's administrators to its access.conf\r\n"
                              "      with a password of your own: no account or password is built in.\r\n"
                              "   2. Only run ZAK on servers that are on a local intranet\r\n"
                              "      or a secure network.\r\n"
                              "   3. Secure the management port (port 2301 or 2381)\r\n"
                              "      on your network.\r\n"
                              "\r\n";

const std::string Usage =
    Version +
    "The Ostrevo (ZAK) allows you to configure and manage your storage through a web browser.\n"
    "Server Mode Usage:\n"
    "zrvyelmo [option]\n"
    "Options: (use one only)\n"
    "-h, --help                  Show this page.\n"
    "-v                          Show version information.\n"
    "-d, --disable-remote        Disable remote connection (default).\n"
    "-R, --enable-remote         Enable remote connection.\n"
    "-stop                       Stop the server.\n"
    "\n"
    "Scripting Mode Usage:\n"
    "zrvyelmo [option] [filename]\n"
    "Options: (use one only)\n"
    "-c   Capture configuration to a script file. Default file is zakcapt.ini.\n"
    "-i   Input configuration from a script file. Default file is zakinput.ini.\n"
    "See ZAK documentation for script file syntax.\n"
    "\n"
    "Command Line Interface Usage:\n"
    "zrvyelmo [option]\n"
    "Options:\n"
    "-cli\tAccesses the CLI interface.\n"
    "-cli show\tShows the storage systems current configuration.\n"
    "The CLI interface accepts script commands delimited by a # symbol.\n"
    "See ZAK documentation for scripting syntax.\n"
    "\n"
    "Note:\n" +
    Checklist + "\n";

const std::string FormatError = "Format error!- Unkown option or too many options.\n\n";
const std::string NotRoot = "You must be the root to use this application\n";
const std::string AlreadyRunning = "The Ostrevo is already running.\nType \"zrvyelmo -stop\" to stop it.\n";
const std::string CliUsage = "Usage: Expecting the 'SHOW' command or QTR commands delimited by '#'\n";
// Written before the daemon runs (started from init, or a start that failed): the standard ports.
const std::string Started = Version + Checklist + "Remote connection disabled!\n";

// Written once the daemon has started: the checklist names the ports it listens on.
std::string startedOn(int http, int https, bool remote = false) {
  std::string checklist = Checklist;
  checklist.replace(checklist.find("2301 or 2381"), 12, std::to_string(http) + " or " + std::to_string(https));
  return Version + checklist + (remote ? "Remote connection enabled!\n" : "Remote connection disabled!\n");
}

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

std::string describe(const std::vector<std::string> &args) {
  std::string text = "zrvyelmo";
  for (const std::string &arg : args)
    text += " '" + arg + "'";
  return text;
}

class Program : public ProgramTest {
protected:
  void check(const std::vector<Case> &cases, bool unprivileged = false) {
    std::vector<Invocation> invocations;
    for (const Case &c : cases)
      invocations.push_back({c.args, {}, unprivileged});
    const std::vector<Outcome> outcomes = runAll(invocations);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case &c = cases[i];
      const Outcome &r = outcomes[i];
      EXPECT_EQ(r.status, c.status) << describe(c.args);
      EXPECT_EQ(r.out, c.out) << describe(c.args);
      EXPECT_EQ(r.err, c.err) << describe(c.args);
    }
  }

  // Sanitizer reports of every process, daemons included, go to files of the host root.
  Environment sanitizerLogs() const {
    const char *asan = std::getenv("ASAN_OPTIONS");
    const char *ubsan = std::getenv("UBSAN_OPTIONS");
    const std::string path = root / "/sanitizer";
    return {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":log_path=" + path},
            {"UBSAN_OPTIONS", std::string(ubsan ? ubsan : "") + ":log_path=" + path}};
  }

  // Starts the daemon; expects the front process's texts and status 0.
  void startDaemon(const std::vector<std::string> &args = {}, bool remote = false) {
    const Outcome r = run(args, sanitizerLogs());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, startedOn(httpPort, httpsPort, remote));
    ASSERT_EQ(r.err, "");
  }

  // The daemons once `count` of them run, waiting for it (bounded: 60 s; the daemons found last
  // when it never holds): a start forks twice, and a look taken while its intermediate child still
  // exists or ends finds that too.
  std::vector<pid_t> waitForDaemons(std::size_t count) {
    std::vector<pid_t> found = daemons();
    for (int waited = 0; waited < 60000 && found.size() != count; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      found = daemons();
    }
    return found;
  }

  // Every semaphore is free: no set, or its counter at 0.
  void expectNothingHeld() {
    for (const char *name : {"ZRVZAK_MUTEX", "ZRVYELMO_HTTP_REQUEST_MUTEX", "ZRVZAK_FRONT_PROCESS_STOP_TRIGGER",
                             "ZRVZAK_STOP_PROCESS_RUNNING", "ZRVZAK_STOP_TRIGGER"})
      EXPECT_LE(counter(name), 0) << name;
  }
};

// Options that need neither root nor the semaphores, and every malformed command line.
TEST_F(Program, TextsAndStatusesWithoutTheSemaphores) {
  const std::vector<Case> cases = {
      {{"-v"}, 0, Version, ""},
      {{"-v", "ignored", "words"}, 0, Version, ""},
      {{"-h"}, 0, Usage, ""},
      {{"--help"}, 0, Usage, ""},
      {{"-help"}, 1, Usage, FormatError},
      {{"--stop"}, 1, Usage, FormatError},
      {{"-H"}, 1, Usage, FormatError},
      {{"-V"}, 1, Usage, FormatError},
      {{"-c", "-i"}, 1, Usage, FormatError},
      {{"-cli", "show", "-x"}, 1, Usage, FormatError},
      {{"zakinput.ini"}, 1, Usage, FormatError},
      {{"-"}, 1, Usage, FormatError},
      {{"-v", "-"}, 1, Usage, FormatError},
      {{"-slot", "1"}, 1, Usage, ""},
      {{"-wwn"}, 1, Usage, ""},
      {{"-cli"}, 0, CliUsage, ""},
      {{"-cli", "abc"}, 0, CliUsage, ""},
      {{"-CLI", "a", "b"}, 0, CliUsage, ""},
      {{"-cli", "  ab  "}, 0, CliUsage, ""},
      // One empty argument: a text of blanks holds no option and nothing runs.
      {{""}, 0, "", ""},
  };
  check(cases);
  // The same without root.
  check(cases, true);
}

TEST_F(Program, ModesThatNeedRootRefuseOtherUsers) {
  check({{{}, 1, Version, NotRoot},
         {{"-R"}, 1, Version, NotRoot},
         {{"--disable-remote"}, 1, Version, NotRoot},
         {{"-stop"}, 1, "", NotRoot},
         {{"-c"}, 1, "", NotRoot},
         {{"-I", "script.ini"}, 1, "", NotRoot},
         {{"-cli", "show"}, 1, "", NotRoot},
         {{"-cli", "Action=Configure"}, 1, "", NotRoot}},
        true);
  EXPECT_FALSE(setExists("ZRVZAK_MUTEX"));
  EXPECT_TRUE(daemons().empty());
}

// Unset, too long, or without key files: the modes that need the lock files directory or the
// installation directory refuse with a message and status 1; the others run.
TEST_F(Program, MissingOrUnusablePathsRefuseToStart) {
  const std::string longDirectory = "/" + std::string(250, 'd') + "/";
  zrv::testing::makeDirs(root / longDirectory);
  struct PathCase {
    Environment env;
    std::vector<std::string> args;
    std::string expectedOut;
    std::string message; // part of standard error
  };
  const std::vector<PathCase> cases = {
      {{{"YELMO_LOCK_FILES_DIR", std::nullopt}}, {}, Version, "YELMO_LOCK_FILES_DIR is not set"},
      {{{"YELMO_LOCK_FILES_DIR", std::nullopt}}, {"-stop"}, "", "YELMO_LOCK_FILES_DIR is not set"},
      {{{"YELMO_LOCK_FILES_DIR", std::nullopt}}, {"-c"}, "", "YELMO_LOCK_FILES_DIR is not set"},
      {{{"YELMO_LOCK_FILES_DIR", std::nullopt}}, {"-cli", "show"}, "", "YELMO_LOCK_FILES_DIR is not set"},
      {{{"YELMO_BIN_INSTALLATION_DIR", std::nullopt}}, {"-d"}, Version, "YELMO_BIN_INSTALLATION_DIR is not set"},
      {{{"YELMO_BIN_INSTALLATION_DIR", longDirectory + std::string(20, 'x')}}, {}, Version,
       "YELMO_BIN_INSTALLATION_DIR is too long"},
      {{{"YELMO_LOCK_FILES_DIR", longDirectory}}, {}, Version, "YELMO_LOCK_FILES_DIR is too long"},
      {{{"YELMO_LOCK_FILES_DIR", longDirectory}}, {"-i"}, "", "YELMO_LOCK_FILES_DIR is too long"},
      // A directory without key files: ftok fails, and every name would fall on one key.
      {{{"YELMO_LOCK_FILES_DIR", "/opt/zorvan/yelmo/"}}, {}, Version, "Cannot make the semaphore key of"},
      {{{"YELMO_LOCK_FILES_DIR", "/opt/zorvan/yelmo/"}}, {"-stop"}, "", "Cannot make the semaphore key of"},
  };
  std::vector<Invocation> invocations;
  for (const PathCase &c : cases)
    invocations.push_back({c.args, c.env});
  const std::vector<Outcome> outcomes = runAll(invocations);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const PathCase &c = cases[i];
    const Outcome &r = outcomes[i];
    EXPECT_EQ(r.status, 1) << describe(c.args) << " " << r.err;
    EXPECT_EQ(r.out, c.expectedOut) << describe(c.args);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << describe(c.args) << ": " << r.err;
    EXPECT_EQ(r.err.find("already running"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(daemons().empty());
  EXPECT_FALSE(setExists("ZRVZAK_MUTEX"));
  // The modes that need neither still run.
  const Outcome version = run({"-v"}, {{"YELMO_LOCK_FILES_DIR", std::nullopt}, {"YELMO_BIN_INSTALLATION_DIR", std::nullopt}});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, Version);
  const Outcome cli = run({"-cli"}, {{"YELMO_LOCK_FILES_DIR", std::nullopt}});
  EXPECT_EQ(cli.out, CliUsage);
}

// One daemon: the front process ends with 0 once the daemon runs; a second start, a capture and a
// command are refused; -stop ends it with 0, a second -stop finds nothing.
TEST_F(Program, DaemonStartsOnceAndStops) {
  ASSERT_NO_FATAL_FAILURE(startDaemon());
  // The daemon has released the front process and holds the single instance.
  EXPECT_FALSE(setExists("ZRVZAK_FRONT_PROCESS_STOP_TRIGGER"));
  EXPECT_EQ(counter("ZRVZAK_MUTEX"), 1);
  const std::vector<pid_t> running = waitForDaemons(1);
  ASSERT_EQ(running.size(), 1u);
  // Detached: its own process group, descriptors 0-2 on /dev/null, working directory the
  // installation directory.
  const pid_t daemon = running.front();
  EXPECT_NE(::getpgid(daemon), ::getpgrp());
  char link[4096];
  for (int fd = 0; fd <= 2; ++fd) {
    const ssize_t n = ::readlink(("/proc/" + std::to_string(daemon) + "/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    EXPECT_EQ(std::string(link, n > 0 ? std::size_t(n) : 0), "/dev/null") << fd;
  }
  const ssize_t n = ::readlink(("/proc/" + std::to_string(daemon) + "/cwd").c_str(), link, sizeof link);
  EXPECT_EQ(std::string(link, n > 0 ? std::size_t(n) : 0), root / "/opt/zorvan/yelmo/bin");

  // The front process ended once the web server answers.
  EXPECT_TRUE(zrv::testing::loopbackPortServed(SOCK_STREAM, httpsPort));
  const ModelcallRun blank = runCommand("curl -s -k --max-time 60 https://127.0.0.1:" + std::to_string(httpsPort) +
                                        "/ZAK-QV/ZAKBlank.htm");
  EXPECT_EQ(blank.out, "<HTML><SCRIPT SRC=\"browsrFn.htm\"></SCRIPT></HTML>");

  check({{{}, 1, Version, AlreadyRunning},
         {{"-R"}, 1, Version, AlreadyRunning},
         {{"-c"}, 1, "", AlreadyRunning},
         {{"-i", "zakinput.ini"}, 1, "", AlreadyRunning},
         {{"-cli", "show"}, 1, "", AlreadyRunning}});
  EXPECT_EQ(daemons(), running);
  EXPECT_EQ(counter("ZRVZAK_MUTEX"), 1);

  const Outcome stop = run({"-stop"});
  EXPECT_EQ(stop.status, 0);
  EXPECT_EQ(stop.out + stop.err, "");
  EXPECT_TRUE(waitForNoDaemon());
  EXPECT_FALSE(zrv::testing::loopbackPortServed(SOCK_STREAM, httpsPort));
  EXPECT_FALSE(setExists("ZRVZAK_STOP_PROCESS_RUNNING")) << "a stop leaves its own semaphore behind";
  const Outcome again = run({"-stop"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out + again.err, "");
  EXPECT_FALSE(setExists("ZRVZAK_STOP_PROCESS_RUNNING"));
  expectNothingHeld();
  EXPECT_EQ(sanitizerReports(), "");

  // The next start succeeds, with remote connection on (words after the option are ignored).
  ASSERT_NO_FATAL_FAILURE(startDaemon({"--enable-remote", "ignored", "words"}, true));
  EXPECT_EQ(run({"-stop"}).status, 0);
  EXPECT_TRUE(waitForNoDaemon());
  expectNothingHeld();
}

// A web server that cannot start (its key file is a directory): the daemon reports the code, the
// front process writes message 1013 with it and ends with 1; the daemon shuts down and leaves
// nothing held.
TEST_F(Program, FailedWebServerStartEndsTheFrontProcessWithTheCode) {
  zrv::testing::makeDirs(root / (std::string(WbemDirectory) + "/certs/server.key"));
  const Outcome r = run({}, sanitizerLogs());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Started);
  EXPECT_EQ(r.err, "HTTP Server failed to start\r\nError Code: 3\n");
  EXPECT_TRUE(waitForNoDaemon());
  expectNothingHeld();
  EXPECT_EQ(sanitizerReports(), "");
}

TEST_F(Program, StopWithoutDaemonTakesNothing) {
  const Outcome stop = run({"-stop"});
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.out + stop.err, "");
  expectNothingHeld();
  EXPECT_FALSE(setExists("ZRVZAK_MUTEX"));
}

// A daemon killed without its shutdown leaves the single instance held by a process that is gone:
// -stop finds no daemon (status 1) without waiting, a start works at once, also straight after
// another kill, and a second start while the new daemon lives is still refused. Each runs the moment
// the kill is sent, while the killed daemon may still be ending with its ports open: the start waits
// for its end and listens on the same ports.
TEST_F(Program, StartAfterAKilledDaemonWorksAtOnce) {
  const auto killDaemons = [&] {
    const std::vector<pid_t> found = daemons();
    for (pid_t pid : found)
      ::kill(pid, SIGKILL);
    return !found.empty();
  };
  ASSERT_NO_FATAL_FAILURE(startDaemon());
  ASSERT_TRUE(killDaemons());
  EXPECT_EQ(counter("ZRVZAK_MUTEX"), 1);
  const Outcome stop = run({"-stop"});
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.out + stop.err, "");
  expectNothingHeld();
  EXPECT_TRUE(waitForNoDaemon());

  ASSERT_NO_FATAL_FAILURE(startDaemon());
  ASSERT_TRUE(killDaemons());
  ASSERT_NO_FATAL_FAILURE(startDaemon());
  check({{{}, 1, Version, AlreadyRunning}, {{"-c"}, 1, "", AlreadyRunning}});
  EXPECT_EQ(waitForDaemons(1).size(), 1u);
  EXPECT_EQ(run({"-stop"}).status, 0);
  EXPECT_TRUE(waitForNoDaemon());
  expectNothingHeld();
}

// A process of this test program (not zrvyelmo) made with the process id `pid`, as the kernel gives
// an ended process's id to a new one; it ends once the write end of the pipe `release` is closed.
// -1 when the id cannot be given here (taken by another process, or no clone3 with set_tid).
pid_t processWithId(pid_t pid, const int release[2]) {
  struct {
    std::uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls, setTid, setTidSize;
  } args = {};
  std::uint64_t wanted = static_cast<std::uint64_t>(pid);
  args.exitSignal = SIGCHLD;
  args.setTid = reinterpret_cast<std::uint64_t>(&wanted);
  args.setTidSize = 1;
  const long made = ::syscall(SYS_clone3, &args, sizeof args);
  if (made == 0) {
    // The child: no library calls, as after a fork of a process with threads.
    ::syscall(SYS_close, release[1]);
    char byte;
    while (::syscall(SYS_read, release[0], &byte, 1) > 0) {
    }
    ::syscall(SYS_exit_group, 0);
  }
  return made > 0 ? static_cast<pid_t>(made) : -1;
}

// A killed daemon's process id given to another program before the next start: the start does not
// take that process for the daemon and works at once; a second start while the new daemon lives is
// still refused.
TEST_F(Program, StartAfterTheKilledDaemonsIdWentToAnotherProgramWorks) {
  ASSERT_NO_FATAL_FAILURE(startDaemon());
  const std::vector<pid_t> running = waitForDaemons(1);
  ASSERT_EQ(running.size(), 1u);
  const pid_t killed = running.front();
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  // Its parent (not this process) collects it; then its id is free.
  for (int waited = 0; waited < 60000 && ::kill(killed, 0) == 0; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (::kill(killed, 0) == 0)
    GTEST_SKIP() << "nobody collected the killed daemon " << killed;
  int release[2];
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  const pid_t other = processWithId(killed, release);
  ::close(release[0]);
  if (other < 0) {
    ::close(release[1]);
    GTEST_SKIP() << "cannot make a process with the id " << killed << ": " << std::strerror(errno);
  }
  EXPECT_EQ(other, killed);
  EXPECT_EQ(counter("ZRVZAK_MUTEX"), 1);

  ASSERT_NO_FATAL_FAILURE(startDaemon());
  check({{{}, 1, Version, AlreadyRunning}});
  EXPECT_EQ(run({"-stop"}).status, 0);
  EXPECT_TRUE(waitForNoDaemon());
  expectNothingHeld();
  ::close(release[1]);
  int status = 0;
  EXPECT_EQ(::waitpid(other, &status, 0), other);
}

// Started from init (parent process id 1) nothing forks: the process itself runs as the daemon
// until -stop.
TEST_F(Program, StartedFromInitRunsWithoutForking) {
  if (::access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "unshare is not available";
  // The shell is process 1 of a new process id namespace, zrvyelmo its child.
  yelmotest::Started init = start({"/usr/bin/unshare", "--pid", "--fork", "--kill-child", "/bin/sh", "-c",
                                   "\"$0\"; exit $?", program()},
                                  sanitizerLogs());
  if (!waitForCounter("ZRVZAK_MUTEX", 1)) {
    Outcome r;
    init.wait(r, 1000);
    GTEST_SKIP() << "no process id namespace here: " << r.err;
  }
  ASSERT_TRUE(waitForCounter("ZRVZAK_FRONT_PROCESS_STOP_TRIGGER", -1));
  EXPECT_EQ(waitForDaemons(1).size(), 1u);
  EXPECT_EQ(run({"-stop"}).status, 0);
  Outcome r;
  ASSERT_TRUE(init.wait(r));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Started);
  EXPECT_TRUE(waitForNoDaemon());
  expectNothingHeld();
  EXPECT_EQ(sanitizerReports(), "");
}

// The script modes on the default simulated server: each takes and gives back the single instance;
// -cli show writes the capture that -c writes to its file; a one-line script's lines are split at
// "#", and its errors are written to standard output.
TEST_F(Program, ScriptModesRunTheReplicator) {
  zrv::testing::SimProcess sim(root.path(), defaultServer());
  const Environment quick = {{"ZRV_YSKA_RETRY_DELAY_MS", "0"}};
  const std::string work = root / "/work";
  zrv::testing::makeDirs(work);

  const Outcome show = run({"-cli", "show"}, quick);
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("Controller"), std::string::npos) << show.out;
  EXPECT_EQ(counter("ZRVZAK_MUTEX"), 0);

  const Outcome capture = run({"-c"}, quick, false, work);
  EXPECT_EQ(capture.status, 0);
  // Capture closes the standard descriptors: nothing reaches the terminal.
  EXPECT_EQ(capture.out + capture.err, "");
  std::ifstream file(work + "/zakcapt.ini", std::ios::binary);
  std::stringstream captured;
  captured << file.rdbuf();
  EXPECT_EQ(captured.str(), show.out);
  EXPECT_EQ(counter("ZRVZAK_MUTEX"), 0);

  const Outcome named = run({"-C", "mine.ini"}, quick, false, work);
  EXPECT_EQ(named.status, 0);
  std::ifstream mine(work + "/mine.ini", std::ios::binary);
  std::stringstream minedText;
  minedText << mine.rdbuf();
  EXPECT_EQ(minedText.str(), show.out);

  // The captured file applied to the same server: its array exists, the controller refuses the
  // script (status 1) and the error goes to standard error as well as to the error file.
  const Outcome input = run({"-i", "zakcapt.ini"}, quick, false, work);
  EXPECT_EQ(input.status, 1);
  EXPECT_EQ(input.out, "");
  const std::string refused =
      "ZAK Configuration Replication Error\nERROR: New Array ID already exists\r\nController: Slot 1\r\nArray: A\r\n\n";
  EXPECT_EQ(input.err, refused);
  std::ifstream errorFile(work + "/error.ini", std::ios::binary);
  std::stringstream errorText;
  errorText << errorFile.rdbuf();
  EXPECT_EQ(errorText.str(), refused);
  EXPECT_EQ(counter("ZRVZAK_MUTEX"), 0);

  // Two lines a = 1 and b = 2: the replicator reports the first unknown command on standard output
  // and standard error, and the run ends with 1.
  const Outcome script = run({"-cli", "a=1", "#", "b=2"}, quick);
  EXPECT_EQ(script.status, 1);
  EXPECT_NE(script.out.find("ZAK Configuration Replication Error"), std::string::npos) << script.out;
  EXPECT_EQ(script.err, script.out);
  EXPECT_EQ(counter("ZRVZAK_MUTEX"), 0);
  EXPECT_TRUE(daemons().empty());
}

std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The default server's script with the slot-1 part alone, clearing that controller first: its
// save deletes both logical drives and creates them again.
std::string rebuildSlot1(const std::string &capture) {
  std::string script = capture.substr(0, capture.find("; Controller Specifications\n; Controller Zorvan Kelda Array 5800"));
  const std::string slot1 = "Controller= Slot 1\n";
  return script.insert(script.find(slot1) + slot1.size(), "ClearConfigurationWithDataLoss= Yes\n");
}

// A save cut short leaves its record (in the state directory under the host root) and is reported at
// the next start, until a save of that controller completes. The simulator holds the slot-1
// controller after the first configuration command of a save that rebuilds its configuration (one
// logical drive deleted, the other not yet): a -i killed there leaves the record, the next start
// works at once and names the save on standard error, and a complete -i removes the record. The
// controller's node unplugged there instead ends the -i with 2, the error on standard error, and
// the record is reported at the next start.
TEST_F(Program, InterruptedSaveIsRecordedAndReportedAtTheNextStart) {
  auto sim = std::make_unique<zrv::testing::SimProcess>(root.path(), defaultServer());
  const Environment quick = {{"ZRV_YSKA_RETRY_DELAY_MS", "0"}};
  const std::string work = root / "/work";
  zrv::testing::makeDirs(work);
  const Outcome show = run({"-cli", "show"}, quick);
  ASSERT_EQ(show.status, 0);
  std::ofstream(work + "/rebuild.ini", std::ios::binary) << rebuildSlot1(show.out);
  const std::string record = root / "/var/spool/zorvan/yelmo/save-P56350A9IP4001";
  const std::string configuration = "2 logical drives (1 RAID 5, 2 RAID 0) in 1 array with 1 spare";

  // Starts -i and waits (bounded) until the controller holds it after one configuration command.
  const auto heldInput = [&] {
    sim->ctl("wexa hold 0 1");
    yelmotest::Started input = start({program(), "-i", "rebuild.ini"}, quick, work);
    for (int i = 0; i < 3000 && sim->ctl("wexa hold 0") != "holding\n"; ++i)
      ::usleep(20000);
    EXPECT_EQ(sim->ctl("wexa hold 0"), "holding\n");
    return input;
  };
  const auto reportOf = [&](pid_t pid) {
    return "zrvyelmo: A configuration save did not end: zrvyelmo -i (process " + std::to_string(pid) +
           ") began it on controller Slot 1 at ";
  };

  yelmotest::Started killed = heldInput();
  const pid_t killedPid = killed.pid();
  ::kill(killedPid, SIGKILL);
  Outcome ignored;
  ASSERT_TRUE(killed.wait(ignored));
  sim->ctl("wexa hold 0 off");
  const std::string text = fileText(record);
  EXPECT_NE(text.find("controller=Slot 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("program=zrvyelmo -i\npid=" + std::to_string(killedPid) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("held=" + configuration + "\nsaving=" + configuration + "\n"), std::string::npos) << text;

  // The next start after the kill works at once; it reports the save and the half-done controller.
  const Outcome after = run({"-cli", "show"}, quick);
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.err.rfind(reportOf(killedPid), 0), 0u) << after.err;
  EXPECT_NE(after.err.find(", writing " + configuration + " again. The controller may hold part of that change: "
                           "check its configuration and save it again, or remove " + record +
                           " to dismiss this report.\n"),
            std::string::npos)
      << after.err;
  EXPECT_NE(after.out.find("LogicalDrive= 1\n"), std::string::npos);
  EXPECT_EQ(after.out.find("LogicalDrive= 2\n"), std::string::npos) << after.out;

  // A complete save of the controller removes the record: nothing more is reported.
  const Outcome rebuilt = run({"-i", "rebuild.ini"}, quick, false, work);
  EXPECT_EQ(rebuilt.status, 0);
  EXPECT_EQ(rebuilt.err.rfind(reportOf(killedPid), 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(record));
  const Outcome clean = run({"-cli", "show"}, quick);
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(clean.out, show.out);

  // On the server as it was, the controller vanishes in the middle of the save: -i ends with 2 and
  // says so.
  sim.reset();
  sim = std::make_unique<zrv::testing::SimProcess>(root.path(), defaultServer());
  yelmotest::Started unplugged = heldInput();
  const pid_t unpluggedPid = unplugged.pid();
  sim->ctl("unplug /dev/zwexa/c0d0");
  Outcome failed;
  ASSERT_TRUE(unplugged.wait(failed));
  sim->ctl("wexa hold 0 off");
  sim->ctl("plug /dev/zwexa/c0d0");
  EXPECT_EQ(failed.status, 2);
  EXPECT_EQ(failed.err, "ZAK Configuration Replication Error\nERROR: Error communicating with Controller\r\n\n");
  EXPECT_EQ(fileText(work + "/error.ini"), failed.err);
  const Outcome reported = run({"-c", "after.ini"}, quick, false, work);
  EXPECT_EQ(reported.status, 0);
  EXPECT_EQ(reported.err.rfind(reportOf(unpluggedPid), 0), 0u) << reported.err;
  EXPECT_EQ(counter("ZRVZAK_MUTEX"), 0);

  // The daemon's start reports it too, before the front process returns.
  const Outcome daemon = run({}, sanitizerLogs());
  EXPECT_EQ(daemon.status, 0);
  EXPECT_EQ(daemon.out, startedOn(httpPort, httpsPort));
  EXPECT_EQ(daemon.err.rfind(reportOf(unpluggedPid), 0), 0u) << daemon.err;
  EXPECT_EQ(run({"-stop"}).status, 0);
  EXPECT_TRUE(waitForNoDaemon());
  EXPECT_EQ(sanitizerReports(), "");
}

} // namespace
