/*
 * Runs a sub-service as a child process against a scripted manager, puts recording shell scripts
 * in front of the commands it calls, and encodes the request data that tests send. ServiceTest
 * joins these parts: start() launches the child and waits until it has registered, call() pairs a
 * request with its answer by sequence number, and stop() asks the child to end and collects its
 * status. The child's stdout and stderr go to one temporary file that output() reads afresh, so
 * its text is available during the run and after it.
 */
#include "service_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zrv::deploy::testing {

using zrv::vrk::Items;

Fakes::Fakes(const std::string &dir) : dir_(dir) { ::mkdir(dir.c_str(), 0755); }

void Fakes::add(const std::string &name, int status, const std::string &stdoutText,
                const std::string &snippet) {
  std::string base = dir_ + "/" + name;
  std::ofstream(base + ".status") << status;
  if (!stdoutText.empty()) std::ofstream(base + ".stdout") << stdoutText;
  if (!snippet.empty()) std::ofstream(base + ".sh") << snippet;
  std::ofstream script(base);
  // The snippet is sourced, not run as a program, so an exit inside it ends the fake with that
  // status and .status is not read.
  script << "#!/bin/sh\n"
         << "{ echo ---; for a in \"$@\"; do echo \"$a\"; done; } >> '" << base << ".calls'\n"
         << "[ -f '" << base << ".stdout' ] && cat '" << base << ".stdout'\n"
         << "[ -f '" << base << ".sh' ] && . '" << base << ".sh'\n"
         << "exit $(cat '" << base << ".status')\n";
  script.close();
  ::chmod(base.c_str(), 0755);
}

std::vector<std::vector<std::string>> Fakes::calls(const std::string &name) const {
  std::ifstream in(dir_ + "/" + name + ".calls");
  std::vector<std::vector<std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "---")
      out.emplace_back();
    else if (!out.empty())
      out.back().push_back(line);
  }
  return out;
}

ServiceProcess::ServiceProcess(const std::string &program, const std::vector<std::string> &args,
                               const std::string &fakesDir,
                               const std::map<std::string, std::string> &env, uid_t uid) {
  char tmpl[] = "/tmp/zrv-deploy-out.XXXXXX";
  int fd = ::mkstemp(tmpl);
  outPath_ = tmpl;
  std::string binary = std::string(ZRV_BIN_DIR) + "/" + program;
  if (uid != 0) {
    // The user may not be able to enter the build tree (a checkout under a folder only root can
    // enter): it runs a copy from a private temporary folder that everyone may enter.
    char dir[] = "/tmp/zrv-deploy-bin.XXXXXX";
    // mkdtemp() creates the folder with mode 0700, so the other user could not enter it without
    // the chmod. When a step here fails, binary keeps its build tree path.
    if (::mkdtemp(dir) != nullptr && ::chmod(dir, 0755) == 0) {
      copyDir_ = dir;
      std::error_code ec;
      std::filesystem::copy_file(binary, copyDir_ + "/" + program, ec);
      if (!ec) binary = copyDir_ + "/" + program;
    }
  }
  std::vector<std::string> argStrings{binary};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  if (!fakesDir.empty()) path = fakesDir + ":" + path;
  // The whole environment is built before the fork: the test process has threads (the manager's),
  // so the child may only make async-signal-safe calls until it execs. An allocation there can
  // wait forever on an allocator lock that another thread held at the fork.
  std::map<std::string, std::string> overrides = env;
  // emplace() does not replace an existing key, so a PATH or LD_LIBRARY_PATH given in env wins
  // over these two, and such a PATH has to name the fakes' folder itself.
  overrides.emplace("PATH", path);
  overrides.emplace("LD_LIBRARY_PATH", ZRV_LIB_DIR);
  std::vector<std::string> envStrings;
  for (char **e = environ; *e; ++e) {
    std::string entry(*e);
    if (!overrides.count(entry.substr(0, entry.find('=')))) envStrings.push_back(entry);
  }
  for (const auto &[k, v] : overrides) envStrings.push_back(k + "=" + v);
  std::vector<char *> envp;
  for (auto &e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // The group must change first: after setuid() the process no longer has the right to switch to
    // another group. Exit status 120 means this step failed, 121 that execve() did.
    if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(120);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(121);
  }
  ::close(fd);
}

ServiceProcess::~ServiceProcess() {
  // A status of 0 or more means the child was already reaped; its pid may by then belong to
  // another process and must not be signalled.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::unlink(outPath_.c_str());
  if (!copyDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(copyDir_, ec);
  }
}

int ServiceProcess::wait(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (status_ < 0) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // Being non-negative, 999 marks the child as reaped for the destructor, and it lies outside
      // the exit codes 0 to 255.
      status_ = 999;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

std::string ServiceProcess::output() const {
  std::ifstream in(outPath_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<unsigned char> encodeItem(const ConfigItem &c) {
  Items i;
  i.boolean(c.required).u32(c.minimum).u32(c.maximum).str(c.prompt).str(c.acceptable)
      .str(c.format).u32(c.outputType)
      .str(c.outputNameType, uint32_t(c.outputName.size() + 1), c.outputName)
      .str(c.defaultValue);
  // An empty actual value travels with length word 1, a value with its length plus one.
  i.str(c.actualValue).str(c.outputFile).u32(c.attributes);
  return i.bytes();
}

std::vector<unsigned char> encodeDescription(const Description &d) {
  Items i;
  i.u32(1234);
  i.boolean(false).boolean(d.pre).boolean(false).boolean(d.post).boolean(false).boolean(false)
      .boolean(false);
  i.s32(0);
  i.str("").str(d.componentFile).str("pkg").str("a package").str("1.0").str(d.installCommand)
      .str("").str("");
  for (const auto &[type, record] : d.requisites) {
    Items rec;
    // The record "A|b" becomes the words 9 and 4, then the three characters and a zero byte. It is
    // built apart because its header needs the finished size.
    rec.word(9).word(uint32_t(record.size() + 1));
    std::vector<unsigned char> s(record.begin(), record.end());
    s.push_back(0);
    rec.append(s);
    i.header(type, uint32_t(rec.size())).append(rec.bytes());
  }
  for (const auto &[type, item] : d.items) {
    auto bytes = encodeItem(item);
    i.header(type, uint32_t(bytes.size())).append(bytes);
  }
  i.header(999, 0);
  return i.bytes();
}

}  // namespace zrv::deploy::testing

namespace zrv::deploy::testing {

bool ServiceProcess::waitOutput(const std::string &text, std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  // The loop does not watch the process: if the child ends without printing the text, the full
  // timeout passes before false is returned.
  while (output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace zrv::deploy::testing

namespace zrv::deploy::testing {

// root_ is declared first, so it exists when the fakes' folder is made in it. Members are
// destroyed in reverse, so a child still running is killed before the manager and root_ are
// destroyed.
ServiceTest::ServiceTest()
    : fakes_(std::make_unique<Fakes>(root_ / "/fakes")),
      manager_(std::make_unique<zrv::vrk::Manager>()) {}

void ServiceTest::start(const std::string &program, const std::string &name,
                        size_t registrations, std::vector<std::string> args,
                        std::map<std::string, std::string> env) {
  name_ = name;
  args.insert(args.begin(), "-MG");
  process_ = std::make_unique<ServiceProcess>(program, args, fakes_->dir(), env);
  // A failed ASSERT leaves this function but not the test that called start(), which goes on with
  // its next line.
  ASSERT_TRUE(manager_->waitRegistrations(name, registrations)) << process_->output();
}

int ServiceTest::stop() {
  manager_->send(name_, 2);
  return process_->wait();
}

zrv::vrk::Packet ServiceTest::call(uint32_t op, const std::vector<unsigned char> &data) {
  int seq = manager_->send(name_, op, data);
  auto reply = manager_->waitReply(name_, seq, op);
  EXPECT_TRUE(reply.has_value()) << "no answer to " << op << "\n" << process_->output();
  return reply.value_or(zrv::vrk::Packet{});
}

std::string ServiceTest::readFile(const std::string &path) const {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace zrv::deploy::testing
