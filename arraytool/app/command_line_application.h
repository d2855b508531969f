// The command line of zrvyelmo: one mode per run, chosen by at most one option. The handler's
// result is the exit status (0 success, 1 refusal or format error). Results go to standard output,
// refusals and errors to standard error, each followed by a line end.
//
// The script modes (-c, -i, -cli) also end with 1 when the replicator reported a refused script,
// file or line, and with 2 when a controller failed, vanished, was locked elsewhere or could not
// save; each error goes to standard error as well as to the error file (or, for -cli, standard
// output). Every mode that takes the single instance first reports on standard error the saves
// that a previous run left unfinished (save_records.h).
#ifndef ZRV_ARRAYTOOL_APP_COMMAND_LINE_APPLICATION_H
#define ZRV_ARRAYTOOL_APP_COMMAND_LINE_APPLICATION_H

#include <string>

// The texts the command line writes.
extern const std::string SecurityChecklist; // eight lines, each ended by "\r\n", the last empty
// The checklist naming the ports the tool runs on (SecurityChecklist names the standard 2301 and 2381).
std::string securityChecklist(unsigned httpPort, unsigned httpsPort);
extern const std::string RemoteConnectionDisabledText;
extern const std::string RemoteConnectionEnabledText;
extern const std::string AlreadyRunningText;

// True when the effective user id is 0; otherwise writes "You must be the root to use this
// application" and a line end to standard error.
bool checkRoot();

// Takes ZRVZAK_MUTEX by a try-lock; false with the refusal written when the semaphore keys cannot
// be made or another instance holds it ("already running").
bool takeSingleInstance();

// One line on standard error for each save record left in the state directory.
void reportInterruptedSaves();

// The command-line front: every handler does nothing and returns 0.
class RunCommandLineApplication {
public:
  RunCommandLineApplication() = default;
  RunCommandLineApplication(const RunCommandLineApplication &) = delete;
  RunCommandLineApplication &operator=(const RunCommandLineApplication &) = delete;
  virtual ~RunCommandLineApplication() = default;

  // Joins argv[1..] each followed by one blank and parses the text.
  virtual int run(int argc, char **argv);
  // Matches the text against the option table and runs the handler of the option given.
  virtual int parseCommandLine(const std::string &text);
  virtual bool isValid() const { return true; }

  // Handlers: the option's argument text in, the exit status out.
  virtual int showUsage(const std::string &) { return 0; }
  virtual int reportFormatError(const std::string &) { return 0; }
  virtual int stopServer(const std::string &) { return 0; }
  virtual int showVersion(const std::string &) { return 0; }
  virtual int startRemoteEnabled(const std::string &) { return 0; }
  virtual int startRemoteDisabled(const std::string &) { return 0; }
  virtual int startDefault(const std::string &) { return 0; }
  virtual int handleSlotOption(const std::string &) { return 0; }
  virtual int handleWwnOption(const std::string &) { return 0; }
  virtual int captureConfiguration(const std::string &) { return 0; }
  virtual int inputConfiguration(const std::string &) { return 0; }
  virtual int runCommandLineInterface(const std::string &) { return 0; }

  virtual void setGuiMode() = 0;
  // Starts the web server; true when it runs.
  virtual bool startServer() = 0;
  // Blocks until a stop is requested.
  virtual void waitForStop() = 0;
  virtual void shutdownServer() = 0;

  // startServer, then waitForStop when it started; shutdownServer always.
  void runServer();
};

class RunLinuxCommandLineApplication : public RunCommandLineApplication {
public:
  bool isValid() const override { return RunCommandLineApplication::isValid(); }

  int showUsage(const std::string &arg) override;
  int reportFormatError(const std::string &arg) override;
  int stopServer(const std::string &arg) override;
  int showVersion(const std::string &arg) override;
  int startRemoteEnabled(const std::string &arg) override;
  int startRemoteDisabled(const std::string &arg) override;
  int startDefault(const std::string &arg) override;
  int handleSlotOption(const std::string &arg) override;
  int handleWwnOption(const std::string &arg) override;
  int captureConfiguration(const std::string &arg) override;
  int inputConfiguration(const std::string &arg) override;
  int runCommandLineInterface(const std::string &arg) override;

  void setGuiMode() override;
  bool startServer() override;
  void waitForStop() override;
  void shutdownServer() override;

  // Root check, single-instance lock, the text and a line end to standard output, then the daemon
  // start. The front process ends inside (status 0 once the daemon's web server runs, 1 with
  // message 1013 when it failed to start); true in the daemon, false when refused.
  bool startServerProcess(const std::string &text);

private:
  // Both server modes: the version line, the checklist with the remote text, the daemon start and
  // in the daemon the server run.
  int startServerMode(bool remoteEnabled);
  // Capture (true) or input (false) of a script file.
  int runScriptFile(bool capture, const std::string &fileName);
};

#endif
