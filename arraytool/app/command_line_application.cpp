/*
 * Runs one mode of the program and returns its exit status. run joins the arguments into one text,
 * parseCommandLine registers the option table with a parser, and the parser calls the chosen
 * handler back on this object. The script and interface modes share one order: root check,
 * single-instance lock, report of unfinished saves, a replicator in a scope of its own, unlock.
 * Their status comes from the replicator's static outcome, which is still readable once the object
 * is gone.
 */
#include "app/command_line_application.h"

#include "app/command_line_parser.h"
#include "base/error_message_map.h"
#include "app/named_semaphore.h"
#include "replicator/replicator.h"
#include "services/save_records.h"
#include "base/version_number.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>

std::string securityChecklist(unsigned httpPort, unsigned httpsPort) {
  return "Make sure that you have gone through the following checklist: \r\n"
         "   1. Add an account for the web server's administrators to its access.conf\r\n"
         "      with a password of your own: no account or password is built in.\r\n"
         "   2. Only run ZAK on servers that are on a local intranet\r\n"
         "      or a secure network.\r\n"
         "   3. Secure the management port (port " +
         std::to_string(httpPort) + " or " + std::to_string(httpsPort) +
         ")\r\n"
         "      on your network.\r\n"
         "\r\n";
}
// Built during static initialization, so the static initializers of other source files cannot rely
// on it being filled yet.
const std::string SecurityChecklist = securityChecklist(2301, 2381);
const std::string RemoteConnectionDisabledText = "Remote connection disabled!";
const std::string RemoteConnectionEnabledText = "Remote connection enabled!";
const std::string AlreadyRunningText = "The Ostrevo is already running.\nType \"zrvyelmo -stop\" to stop it.";

namespace {

constexpr int OneLineUsageMessage = 1015;
// An argument shorter than "show" is answered with the one-line usage message instead of being
// run.
constexpr std::size_t ShortestCommandText = 4;

struct OptionRow {
  // The word without its leading "-": "-h" is looked up as "h", and "--help" as "-help".
  const char *name;
  CommandLineParser::Handler handler;
};

using App = RunCommandLineApplication;

// The registered options in registration order; names are compared case-sensitively.
const OptionRow CommandLineOptionTable[] = {
    {"-help", &App::showUsage},
    {"h", &App::showUsage},
    {"v", &App::showVersion},
    {"-enable-remote", &App::startRemoteEnabled},
    {"R", &App::startRemoteEnabled},
    {"-disable-remote", &App::startRemoteDisabled},
    {"d", &App::startRemoteDisabled},
    {"stop", &App::stopServer},
    {"slot", &App::handleSlotOption},
    {"wwn", &App::handleWwnOption},
    {"C", &App::captureConfiguration},
    {"c", &App::captureConfiguration},
    {"CLI", &App::runCommandLineInterface},
    {"cli", &App::runCommandLineInterface},
    {"I", &App::inputConfiguration},
    {"i", &App::inputConfiguration},
    {"", &App::startDefault},
};
// Stops the build when a row is added or removed without this count being changed too.
static_assert(std::size(CommandLineOptionTable) == 17);

// The last line, "Note:", is the heading of the checklist that showUsage prints straight after
// these lines.
const char *const UsageLines[] = {
    "The Ostrevo (ZAK) allows you to configure and manage your storage through a web browser.",
    "Server Mode Usage:",
    "zrvyelmo [option]",
    "Options: (use one only)",
    "-h, --help                  Show this page.",
    "-v                          Show version information.",
    "-d, --disable-remote        Disable remote connection (default).",
    "-R, --enable-remote         Enable remote connection.",
    "-stop                       Stop the server.",
    "",
    "Scripting Mode Usage:",
    "zrvyelmo [option] [filename]",
    "Options: (use one only)",
    "-c   Capture configuration to a script file. Default file is zakcapt.ini.",
    "-i   Input configuration from a script file. Default file is zakinput.ini.",
    "See ZAK documentation for script file syntax.",
    "",
    "Command Line Interface Usage:",
    "zrvyelmo [option]",
    "Options:",
    "-cli\tAccesses the CLI interface.",
    "-cli show\tShows the storage systems current configuration.",
    "The CLI interface accepts script commands delimited by a # symbol.",
    "See ZAK documentation for scripting syntax.",
    "",
    "Note:",
};

// Descriptors 0-2 on /dev/null again after they were closed, so files opened later do not land on
// them.
void reopenClosedStandardDescriptors() {
  // Going upwards, the lower descriptors are normally open already, so open returns fd itself; the
  // dup2 handles an open that returned another number.
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD fails on a closed descriptor, so one that is still open is left as it is.
    if (::fcntl(fd, F_GETFD) != -1)
      continue;
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// Where the script modes' error report goes besides the error file: a descriptor of its own above
// the range capture mode closes, on the standard error the program was started with.
constexpr int ErrorEchoFloor = 256;

// Whether descriptors a and b are one open file (a terminal shown both as output and error).
bool sameFile(int a, int b) {
  struct stat sa {}, sb {};
  // Device and inode together identify a file. A failed fstat gives false, and the interface mode
  // then keeps echoing errors to descriptor 2.
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

void reportInterruptedSaves() {
  for (const SaveRecords::Record &record : SaveRecords::all())
    std::cerr << "zrvyelmo: " << SaveRecords::startReport(record) << std::endl;
}

bool takeSingleInstance() {
  if (!checkSemaphoreKeys())
    return false;
  bool held = false;
  // held becomes true when this process did not get the lock. After a true result the caller owns
  // ZRVZAK_MUTEX and has to unlock it when its work is done.
  trySingleInstanceLock(held);
  if (held) {
    std::cerr << AlreadyRunningText << std::endl;
    return false;
  }
  return true;
}

bool checkRoot() {
  if (::geteuid() == 0)
    return true;
  std::cerr << "You must be the root to use this application" << std::endl;
  return false;
}

int RunCommandLineApplication::run(int argc, char **argv) {
  std::string text;
  // Starts at 1 to skip the program name. "-c" and "my.ini" become "-c my.ini "; without arguments
  // the text stays empty, which the parser passes to startDefault.
  for (int i = 1; i < argc; ++i) {
    text += argv[i];
    text += ' ';
  }
  return parseCommandLine(text);
}

int RunCommandLineApplication::parseCommandLine(const std::string &text) {
  CommandLineParser parser(text);
  // The parser's own value is 0, which would refuse every option. With 1, "-c -i" is a format
  // error.
  parser.maxOptions = 1;
  for (const OptionRow &row : CommandLineOptionTable)
    parser.registerOption(row.name, row.handler);
  parser.defaultHandler = &App::startDefault;
  parser.errorHandler = &App::reportFormatError;
  // Without a target the parser calls no handler and returns 0.
  parser.target = this;
  // Replaces the parser's default "/", under which an absolute file name would be taken for an
  // option.
  parser.prefix = "-";
  parser.separator = " ";
  setGuiMode();
  return parser.dispatch();
}

// shutdownServer also runs after a failed start, so an implementation must cope with a server that
// never came up.
void RunCommandLineApplication::runServer() {
  if (startServer())
    waitForStop();
  shutdownServer();
}

int RunLinuxCommandLineApplication::showVersion(const std::string &) {
  std::cout << "Ostrevo" << " version " << VersionNumber::toString() << std::endl;
  return 0;
}

int RunLinuxCommandLineApplication::showUsage(const std::string &) {
  showVersion(std::string());
  for (const char *line : UsageLines)
    std::cout << line << std::endl;
  std::cout << SecurityChecklist << std::endl;
  return 0;
}

// The error line goes to standard error, but the usage page after it goes to standard output.
int RunLinuxCommandLineApplication::reportFormatError(const std::string &) {
  std::cerr << "Format error!- Unkown option or too many options.\n" << std::endl;
  showUsage(std::string());
  return 1;
}

int RunLinuxCommandLineApplication::handleSlotOption(const std::string &) {
  showUsage(std::string());
  return 1;
}

int RunLinuxCommandLineApplication::handleWwnOption(const std::string &) {
  showUsage(std::string());
  return 1;
}

// Reached when the program is started without arguments: the server then runs with remote
// connections disabled.
int RunLinuxCommandLineApplication::startDefault(const std::string &) { return startRemoteDisabled(std::string()); }

int RunLinuxCommandLineApplication::startRemoteEnabled(const std::string &) { return startServerMode(true); }

int RunLinuxCommandLineApplication::startRemoteDisabled(const std::string &) { return startServerMode(false); }

int RunLinuxCommandLineApplication::captureConfiguration(const std::string &arg) { return runScriptFile(true, arg); }

int RunLinuxCommandLineApplication::inputConfiguration(const std::string &arg) { return runScriptFile(false, arg); }

int RunLinuxCommandLineApplication::runScriptFile(bool capture, const std::string &fileName) {
  // Root is checked first, so a refused user never touches the semaphores. A refusal leaves no
  // lock behind that would need releasing.
  if (!checkRoot() || !takeSingleInstance())
    return 1;
  reportInterruptedSaves();
  SaveRecords::setProgram(capture ? "zrvyelmo -c" : "zrvyelmo -i");
  // Errors also go to the standard error the program was started with.
  std::cerr.flush();
  // Must come before the closing below, which covers 0 to 255. When no descriptor can be had, echo
  // is -1, the same value that switches the echo off later.
  const int echo = ::fcntl(2, F_DUPFD_CLOEXEC, ErrorEchoFloor);
  // Capture closes every standard descriptor, input its two output descriptors; both reopen them on
  // /dev/null.
  if (capture) {
    // Text still buffered would otherwise be written to /dev/null after the reopening.
    std::cout.flush();
    for (int fd = 0; fd <= 255; ++fd)
      ::close(fd);
  } else {
    std::cout.flush();
    ::close(1);
    ::close(2);
  }
  // Must run before the replicator opens files: a file that landed on descriptor 1 would receive
  // whatever is printed to std::cout.
  reopenClosedStandardDescriptors();
  {
    // The scope ends the replicator while the echo descriptor is still open and the lock still
    // held.
    QTR::ArrayConfigurationReplicator replicator;
    QTR::ArrayConfigurationReplicator::setErrorEcho(echo);
    if (capture)
      replicator.capture(fileName);
    else
      replicator.input(fileName);
  }
  // Switched off before the close, so the replicator is never left with the number of a closed
  // descriptor.
  QTR::ArrayConfigurationReplicator::setErrorEcho(-1);
  if (echo >= 0)
    ::close(echo);
  // The semaphore is taken without SEM_UNDO, so the kernel does not release it when the process
  // ends; this call has to.
  trySemaphoreUnlock(std::string(ZRVZAK_MUTEX));
  return QTR::ArrayConfigurationReplicator::outcome();
}

int RunLinuxCommandLineApplication::runCommandLineInterface(const std::string &arg) {
  // The parser has already dropped the trailing blank, so "-cli show" arrives as "show", exactly
  // four characters, and passes.
  if (arg.size() < ShortestCommandText) {
    std::cout << getMessageString(OneLineUsageMessage) << std::flush;
    return 0;
  }
  if (!checkRoot() || !takeSingleInstance())
    return 1;
  reportInterruptedSaves();
  SaveRecords::setProgram("zrvyelmo -cli");
  // Only the first four characters choose the mode, in upper or lower case: "Show" and "show all"
  // both capture. Anything else is run as a script.
  std::string word = arg.substr(0, 4);
  // The unsigned char parameter matters: toupper is undefined for the negative values a plain char
  // can hold.
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  // Declared outside the scope below because the replicator writes to it and it is read after the
  // replicator has ended.
  std::ostringstream collected;
  {
    QTR::ArrayConfigurationReplicator replicator;
    QTR::ArrayConfigurationReplicator::setErrorStream(&collected);
    // The collected text goes to standard output; the errors also to standard error, unless both
    // are one file (a terminal), which would show them twice.
    std::cerr.flush();
    QTR::ArrayConfigurationReplicator::setErrorEcho(sameFile(1, 2) ? -1 : 2);
    if (word == "SHOW") {
      replicator.captureToStream(collected);
    } else {
      std::string script = arg;
      // Turns the one-line argument into script lines: "first#second" is read as two lines.
      std::replace(script.begin(), script.end(), '#', '\n');
      std::istringstream stream(script);
      replicator.inputFromStream(stream);
    }
  }
  QTR::ArrayConfigurationReplicator::setErrorEcho(-1);
  // Written after the replicator has ended and whatever the outcome, so collected errors are shown
  // for a failed run too.
  std::cout << collected.str() << std::flush;
  trySemaphoreUnlock(std::string(ZRVZAK_MUTEX));
  return QTR::ArrayConfigurationReplicator::outcome();
}
