// pkgfitter, the package installer: installs one component per request of the deployment
// manager, with its prerequisite and configuration values in the environment of the install
// command, and the command's output sent to the manager's log pipe.
#include "run_command.h"
#include "subservice_frame.h"
#include "install_text.h"

#include "host_path.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace zrv::deploy::pkgfitter {

namespace {

constexpr const char *kLogPipe = "/dev/zrvvrk_log_input";
constexpr const char *kSnmpConfig = "/etc/snmp/snmpd.conf";
constexpr size_t kMaxVariablePart = 1023;
constexpr long kTickMicroseconds = 66666;

// Set by startIndicator, cleared by install once the command has returned, and polled by the
// indicator thread without a lock, which is why it is atomic.
std::atomic<bool> ActFlag{false};
// Ticks since the indicator started. The signal handler advances it and formatTick turns it into a
// glyph and a number of minutes, so each start sets it back to 0.
std::atomic<unsigned> SpinCounter{0};

// Runs in signal context, so it formats into a stack buffer and calls write directly, with neither
// stdio nor allocation. The longest tick is 55 bytes (return, 51 blanks, return, blank, glyph),
// well inside the buffer.
void timer_Handler(int) {
  char text[128];
  size_t n = formatTick(SpinCounter.load(), text, sizeof text);
  ssize_t ignored = ::write(1, text, n);
  (void)ignored;
  SpinCounter.fetch_add(1);
}

// Names that would steer the dynamic loader or a shell started by the install command.
bool refusedVariableName(const std::string &name) {
  // The rfind from position 0 matches a prefix only: LD_PRELOAD is refused, OLD_PATH is not.
  return name.rfind("LD_", 0) == 0 || name == "IFS" || name == "BASH_ENV" || name == "ENV";
}

bool looksSecret(const std::string &name) {
  return name.find("PASSWD") != std::string::npos || name.find("PASSWORD") != std::string::npos;
}

// The initial wait of the activity indicator (a setting, so tests need not wait a second).
std::chrono::milliseconds indicatorDelay() {
  // Unset means one second. Text that is not a number reads as 0, which means no wait at all.
  const char *v = std::getenv("ZRV_PKGFITTER_INDICATOR_DELAY_MS");
  return std::chrono::milliseconds(v ? std::atol(v) : 1000);
}

// Handler threads share this object. Changes and copies of the process environment go through
// environmentMutex_, and the terminal cursor goes through cursorMutex_.
class Pkgfitter : public SubService {
public:
  const Profile &profile() const override { return profile_; }

  // Read before any thread changes the environment.
  void connectionsOpened(Frame &) override { indicatorDelay_ = indicatorDelay(); }

  void registered(Frame &) override {
    struct stat st;
    std::string path = zrv::hostPath(kSnmpConfig);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The order of the tests matters: st is filled in only when the open succeeded. An empty file
    // counts as absent.
    snmpConfigExists_ = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size >= 1;
    if (fd >= 0) ::close(fd);
  }

  void registrationAnswer(Frame &f, const RegistrationRecord &record, int32_t rc) override {
    uint32_t opCode = record.opCode.value;
    if (opCode == VRK_DEBIAN_RPM_INSTALL) {
      if (rc != 0) providesDebian_ = false;
    } else if (opCode == VRK_REDHAT_RPM_INSTALL) {
      if (rc != 0) providesRedHat_ = false;
    } else {
      f.print("Pkgfitter found an unknown opCode type of %d\n", static_cast<int>(opCode));
    }
  }

  void serve(Frame &f, uint32_t opCode) override {
    Packet p;
    if (!f.takeRequest(p, opCode, opCode == VRK_DEBIAN_RPM_INSTALL ? ", " : ",\n")) return;
    if (opCode == VRK_DEBIAN_RPM_INSTALL)
      f.answerWithOwnData(p, VRK_SUCCESS);
    else
      install(f, p);
  }

private:
  // A copy of the process environment, taken while no handler thread changes it; every command
  // runs with such a copy.
  std::vector<std::string> environment() {
    // setenv may move or rewrite the array that environ points to, so walking it without this lock
    // could read freed memory.
    std::lock_guard<std::mutex> g(environmentMutex_);
    std::vector<std::string> out;
    for (char **e = ::environ; *e; ++e) out.emplace_back(*e);
    return out;
  }

  // Runs a console command (tput) on the installer's own console.
  void consoleCommand(const char *argument) {
    std::vector<std::string> env = environment();
    // Descriptors 1 and 2 let tput's control sequences reach the terminal instead of the log pipe
    // used for the install command.
    CommandIo io{1, 2, false, {}, &env};
    commandSucceeded({"tput", argument}, &io);
  }

  // SendOutputDataPacket / SendLogDataPacket.
  int sendText(Frame &f, uint32_t opCode, const std::string &text) {
    ItemWriter w;
    w.str(text);
    Packet ans;
    return f.request(opCode, w.bytes(), ans);
  }

  // SendGetLogFileNamePacket: the name of the manager's log file (no installation step needs it).
  int logFileName(Frame &f, std::string &name, uint32_t &length) {
    Packet ans;
    int rc = f.request(VRK_GET_LOG_FILE_NAME, {}, ans);
    // Cleared up front: when the request fails or its answer cannot be read, length is 0 and name
    // keeps what it held.
    length = 0;
    if (rc == 0) {
      ItemReader r(ans);
      StringItem s = r.stringItem();
      if (r.ok()) {
        name = s.value;
        length = s.length;
      }
    }
    return rc;
  }

  // HandleEnvironmentVariableSet.
  int setVariable(Frame &f, const std::string &record) {
    // The record has the form NAME|value and is split at the first bar, so "A|b|c" sets A to
    // "b|c". A record without a bar is reported as an error further down.
    size_t bar = record.find('|');
    std::string name = bar == std::string::npos ? record : record.substr(0, bar);
    std::string value = bar == std::string::npos ? "" : record.substr(bar + 1);
    // An empty or single-blank value means there is nothing to set, and this is success, not an
    // error.
    if (bar != std::string::npos && (value.empty() || value == " ")) return 0;
    if (snmpConfigExists_ && value == "eqeckc" &&
        (name == "ZMALOCALHOSTRWCOMMSTR" || name == "ZMALOCALHOSTROCOMMSTR"))
      return 0;
    // The limit on both parts also sizes the error text below, which has room for two parts of
    // 1023 characters plus the fixed wording.
    bool ok = bar != std::string::npos && !name.empty() && name.size() <= kMaxVariablePart &&
              value.size() <= kMaxVariablePart && !refusedVariableName(name);
    if (ok) {
      std::lock_guard<std::mutex> g(environmentMutex_);
      // The 0 means no overwriting: a variable already present, from the starting environment or
      // an earlier record, keeps its value and still counts as success.
      ok = ::setenv(name.c_str(), value.c_str(), 0) == 0;
    }
    if (ok) return 0;
    char text[2 * kMaxVariablePart + 128];
    std::snprintf(text, sizeof text,
                  "The Brasmere was unable to set the required environment variable %s to the "
                  "value of %s\n",
                  name.substr(0, kMaxVariablePart).c_str(),
                  looksSecret(name) ? masked(value.substr(0, kMaxVariablePart)).c_str()
                                    : value.substr(0, kMaxVariablePart).c_str());
    sendText(f, VRK_OUTPUT_DATA, text);
    sendText(f, VRK_LOG_DATA, text);
    return VRK_ENVIRONMENT_NOT_SET;
  }

  // SetEnvironmentVariables: the sub-type 9 records of the structures of `type`.
  int setVariables(Frame &f, const Packet &p, uint32_t type, int offset) {
    // The structures lie one after another, each a type word, a length word and that many bytes of
    // content, up to a STRUCT_END. The walk starts at the offset that parseInstallDescription
    // returned.
    ItemReader r(p.data.data(), p.header.DataLength, offset);
    int result = 0;
    while (!f.exiting()) {
      uint32_t structType = r.word();
      uint32_t length = r.word();
      // Must come before the words are used. A failed read yields type 0 and length 0, which is no
      // STRUCT_END and moves nothing forward, so the loop would otherwise never end.
      if (!r.ok()) {
        std::fprintf(stderr, "PKGFITTER: install description runs past its data; stopped\n");
        break;
      }
      if (structType == STRUCT_END) break;
      if (structType == type) {
        // A second reader decodes the content, leaving r at its start. The skip by length below
        // then lands on the next structure however much of the content was decoded.
        ItemReader content(p.data.data(), p.header.DataLength, r.offset());
        StringItem record = content.stringItem();  // sub-type, length, value
        if (content.ok() && record.type == SUBTYPE_ENVIRONMENT_VARIABLE) {
          result = setVariable(f, record.value);
          if (result != 0) break;
        }
      }
      r.skip(length);
    }
    return result;
  }

  // HandleParseTQZInfoPacket.
  int parseInformation(Frame &f, const Packet &ans, uint32_t type) {
    ItemReader r(ans);
    uint32_t count = r.wordItem().value;
    // An answer without records ends here, before the type item is looked at, and hands back the
    // answer's own return code.
    if (count == 0 || ans.header.ReturnCode == VRK_NO_CONFIGURATION_INFO)
      return ans.header.ReturnCode;
    if (r.wordItem().value != type)
      return type == STRUCT_PRECONFIGURATION ? VRK_PRECONFIG_UNAVAILABLE
                                             : VRK_POSTCONFIG_UNAVAILABLE;
    for (uint32_t i = 0; i < count; ++i) {
      StringItem s = r.stringItem();
      // The count is the sender's word, so the data sets the real limit: a count of 5 with data
      // for 2 sets two variables and stops at the third.
      if (!r.ok()) {
        std::fprintf(stderr, "PKGFITTER: configuration answer runs past its data\n");
        break;
      }
      int rc = setVariable(f, s.value);
      if (rc != 0) return rc;
    }
    return 0;
  }

  // SendGetTQZInfoPacket / SendGetTQZInfoFromGUIPacket.
  int fetchConfiguration(Frame &f, const InstallDescription &d, uint32_t type) {
    ItemWriter w;
    // The file name item goes back with the type and length words it arrived with, not with
    // recomputed ones.
    w.u32(type).str(d.ComponentFileName.type, d.ComponentFileName.length,
                    d.ComponentFileName.value);
    // With no user interface, or in a silent install, there is no front end to ask, so the other
    // operation code is used.
    bool fromTqz = f.options().noUserInterface || f.options().silent;
    Packet ans;
    int rc = f.request(fromTqz ? VRK_GET_TQZ_INFORMATION : VRK_GET_TQZ_INFORMATION_FROM_GUI,
                       w.bytes(), ans);
    // No configuration information for this component is a normal outcome, and the install goes
    // on.
    if (rc == VRK_NO_CONFIGURATION_INFO) return 0;
    if (rc != 0) {
      f.print("RPM_INSTALL--Error in getting TQZ Information\n");
      if (!fromTqz) return -1;
      return type == STRUCT_PRECONFIGURATION ? VRK_PRECONFIG_UNAVAILABLE
                                             : VRK_POSTCONFIG_UNAVAILABLE;
    }
    return parseInformation(f, ans, type);
  }

  void startIndicator(Frame &f) {
    // The thread is counted before it exists and ActFlag is raised before it runs. A late count
    // could miss it, and a late flag would make it quit at once. Each way out of indicator()
    // uncounts it again.
    f.countThread();
    ActFlag = true;
    SpinCounter = 0;
    std::thread([this, &f] { indicator(f); }).detach();
  }

  // HandleActivityIndicator.
  void indicator(Frame &f) {
    // A command that ends within this delay shows no indicator: after a 300 ms install the thread
    // wakes at 1000 ms, finds ActFlag false and leaves.
    std::this_thread::sleep_for(indicatorDelay_);
    {
      // The cursor is hidden only while the command still runs, and before the install shows it
      // again: the install takes this lock before its "cnorm", so a slow "civis" cannot come last.
      std::lock_guard<std::mutex> console(cursorMutex_);
      if (!ActFlag) {
        f.uncountThread();
        return;
      }
      consoleCommand("civis");
    }
    struct sigaction sa{};
    sa.sa_handler = timer_Handler;
    sigemptyset(&sa.sa_mask);
    // The timer signal may be delivered to any thread, so interrupted system calls that can be
    // restarted go on instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGVTALRM, &sa, nullptr);
    itimerval tv{};
    // 66666 microseconds give about 15 ticks per second of processor time, the rate formatTick
    // relies on when it divides by 900 to get minutes.
    tv.it_value.tv_usec = kTickMicroseconds;
    tv.it_interval.tv_usec = kTickMicroseconds;
    ::setitimer(ITIMER_VIRTUAL, &tv, nullptr);
    // The spin itself spends the processor time that makes the virtual timer fire.
    while (ActFlag && !f.exiting()) {
    }
    // A zeroed value disarms the timer, so no further tick can write over the console.
    itimerval off{};
    ::setitimer(ITIMER_VIRTUAL, &off, nullptr);
    std::fflush(stdout);
    f.uncountThread();
  }

  // The descriptor the install command writes its output to: the manager's log pipe.
  int openLogPipe() {
    std::string path = zrv::hostPath(kLogPipe);
    // Without O_NONBLOCK, opening a pipe that has no reader would hang; with it the open fails at
    // once. The flag is cleared again before returning, so that the command's writes wait on a
    // full pipe instead of failing.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // The checks use the open descriptor, not the path, so they hold for the very object that will
    // be written to: a pipe owned by the effective user.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid())) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) {
      std::fprintf(stderr, "PKGFITTER: log pipe %s unavailable; command output discarded\n",
                   path.c_str());
      return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }

  // HandleRedHatRPMInstallPacket.
  void install(Frame &f, Packet &p) {
    InstallDescription d;
    int offset = parseInstallDescription(p, d);
    if (offset <= 0) {
      f.answerWithOwnData(p, VRK_BAD_DESCRIPTION);
      return;
    }
    Options &o = f.options();
    std::vector<std::string> words = installWords(d.InstallCommand.value, o.force);
    std::string shown;
    for (const auto &w : words) shown += (shown.empty() ? "" : " ") + w;
    // Display text only. The command gets the pipe as descriptors through CommandIo.
    shown += std::string(" 1>") + kLogPipe + " 2>" + kLogPipe;
    if (o.verbose || f.debug())
      f.print("Install command to execute for this component is %s\n", shown.c_str());

    setVariables(f, p, STRUCT_PREREQUISITE, offset);
    if (d.RequiresPreConfiguration.value) fetchConfiguration(f, d, STRUCT_PRECONFIGURATION);

    // The switches are read once: a switch update arriving meanwhile must not leave an indicator
    // started here without its stop below.
    bool console = o.noUserInterface && !o.silent;
    bool silent = o.silent;
    if (!silent) {
      std::string name = d.ComponentFileName.value;
      if (console) {
        name = wrapComponentName(name);
        startIndicator(f);
      }
      char text[VRK_MAX_DATA / 2];
      std::snprintf(text, sizeof text, "\nInstalling:\n\"%s\" package.\n", name.c_str());
      sendText(f, VRK_OUTPUT_DATA, text);
    }

    int result;
    // Copied after the prerequisite and preconfiguration variables are set, because the command
    // sees this copy and not later changes.
    std::vector<std::string> env = environment();
    CommandIo io;
    // Both streams share one descriptor, so it is closed once below.
    io.stdoutFd = io.stderrFd = openLogPipe();
    io.environment = &env;
    int status = words.empty() ? -1 : runCommand(words, &io);
    if (io.stdoutFd >= 0) ::close(io.stdoutFd);
    // A command that is empty or could not be run gives 127. Exit 1 becomes VRK_INSTALL_EXIT_1,
    // other exit codes pass through (2 stays 2), and a command ended by a signal gives the raw
    // wait status, for example 9 after SIGKILL.
    if (status < 0)
      result = 127;
    else if (WIFEXITED(status))
      result = WEXITSTATUS(status) == 1 ? VRK_INSTALL_EXIT_1 : WEXITSTATUS(status);
    else
      result = status;
    if (o.verbose || f.debug()) f.print("Component installation return code is %d\n", result);

    if (console) {
      ActFlag = false;
      // Gives the spinning thread time to see the cleared flag and disarm the timer before the
      // tick line is blanked.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      f.print("\r             \n");
      std::lock_guard<std::mutex> console(cursorMutex_);
      consoleCommand("cnorm");
    }
    if (result == 0) {
      // Postrequisite variables and postconfiguration belong to a successful install only. A
      // failed postconfiguration turns that success into VRK_POSTCONFIG_UNAVAILABLE.
      setVariables(f, p, STRUCT_POSTREQUISITE, offset);
      if (d.RequiresPostConfiguration.value &&
          fetchConfiguration(f, d, STRUCT_POSTCONFIGURATION) != 0)
        result = VRK_POSTCONFIG_UNAVAILABLE;
    }
    f.answerWithOwnData(p, result);
  }

  Profile profile_{
      "Root access required to use the RPM Installation utility.\n",
      "RPM Installation sub-service is unloading\n",
      "/dev/zrvpkgfitter_read",
      "/dev/zrvpkgfitter_write",
      "\nOpening of pkgfitter read connection failed.\n",
      "Opening of pkgfitter write connection failed.\n",
      "PKGFITTER_V100",
      "PKGFITTER",
      {5301, 5302},
      {6, 2001, 2002, 2602, 3202},
      {5301, 5302},
      true,
      true,
      "Pkgfitter found opCode %d is not supported by this sub-service.\n",
      false,
      true,
  };
  bool providesDebian_ = false;  // ProvidesDebianRPMSupport
  bool providesRedHat_ = true;   // ProvidesRedHatRPMSupport
  // Set once in registered() and read by setVariable.
  bool snmpConfigExists_ = false;  // SNMP_CFG_FILE_EXISTS
  std::mutex environmentMutex_;  // guards every change and every copy of the environment
  std::chrono::milliseconds indicatorDelay_{1000};
  std::mutex cursorMutex_;  // orders the indicator's "civis" before the install's "cnorm"
};

}  // namespace

}  // namespace zrv::deploy::pkgfitter

int main(int argc, char **argv) {
  zrv::deploy::pkgfitter::Pkgfitter program;
  zrv::deploy::Frame frame(program);
  return frame.main(argc, argv);
}
