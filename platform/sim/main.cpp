// zrvsim: the simulated server.
//
//   zrvsim [--root DIR] --server FILE [--daemon] [--ready-fd N]
//       Plays the server described by FILE under DIR (default: $ZRV_ROOT) until SIGTERM, SIGINT
//       or `zrvsim ctl stop`; then removes its sockets. --daemon detaches once the server is up.
//       --ready-fd writes one byte to descriptor N once every device node is served.
//   zrvsim ctl [--root DIR] COMMAND [ARGS...]
//       Sends a control command to the running simulator (`help` lists them).
#include "model_registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "sim_control.h"

namespace {

// The simulator the signal thread stops; cleared before that simulator is destroyed, since the
// thread outlives it (a SIGTERM may still come after `ctl stop`).
std::mutex g_simMutex;
zrv::sim::Sim *g_sim = nullptr;

int usage() {
  std::fprintf(stderr, "usage: zrvsim [--root DIR] --server FILE [--daemon] [--ready-fd N]\n"
                       "       zrvsim ctl [--root DIR] COMMAND [ARGS...]\n");
  return 2;
}

std::string defaultRoot() {
  const char *r = std::getenv("ZRV_ROOT");
  return r ? r : "";
}

int runCtl(int argc, char **argv) {
  std::string root = defaultRoot();
  int i = 2;
  if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
    root = argv[i + 1];
    i += 2;
  }
  if (root.empty() || i >= argc) return usage();
  std::string command;
  for (; i < argc; i++) command += std::string(command.empty() ? "" : " ") + argv[i];
  bool ok = false;
  std::string reply = zrv::sim::sendControl(root, command, ok);
  std::fputs(reply.c_str(), ok ? stdout : stderr);
  if (!ok && (reply.empty() || reply.back() != '\n')) std::fputc('\n', stderr);
  return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0) return runCtl(argc, argv);

  std::string root = defaultRoot(), serverFile;
  bool daemon = false;
  int readyFd = -1;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--root" && i + 1 < argc)
      root = argv[++i];
    else if (a == "--server" && i + 1 < argc)
      serverFile = argv[++i];
    else if (a == "--ready-fd" && i + 1 < argc)
      readyFd = std::atoi(argv[++i]);
    else if (a == "--daemon")
      daemon = true;
    else
      return usage();
  }
  if (root.empty() || serverFile.empty()) return usage();
  mkdir(root.c_str(), 0755);
  char resolved[4096];
  if (realpath(root.c_str(), resolved) == nullptr) {
    std::fprintf(stderr, "zrvsim: no such directory %s\n", root.c_str());
    return 1;
  }
  root = resolved;

  nlohmann::json server;
  try {
    std::ifstream in(serverFile);
    if (!in) throw std::runtime_error("cannot read " + serverFile);
    server = nlohmann::json::parse(in);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "zrvsim: %s\n", e.what());
    return 1;
  }

  if (daemon) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return 1;
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid > 0) {
      close(pipefd[1]);
      char c;
      ssize_t n = read(pipefd[0], &c, 1);
      return n == 1 ? 0 : 1;
    }
    close(pipefd[0]);
    setsid();
    readyFd = pipefd[1];
    int devnull = open("/dev/null", O_RDWR);
    std::string log = root + "/var/log/zrvsim.log";
    mkdir((root + "/var").c_str(), 0755);
    mkdir((root + "/var/log").c_str(), 0755);
    int logfd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640); // (a log: not for every user)
    dup2(devnull, 0);
    dup2(logfd >= 0 ? logfd : devnull, 1);
    dup2(logfd >= 0 ? logfd : devnull, 2);
    if (devnull > 2) close(devnull);
    if (logfd > 2) close(logfd);
  }

  // Signals are taken by one thread, so no model thread is interrupted by them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    zrv::sim::Sim sim(root);
    if (server.contains("clock") && server["clock"].value("realtime", false))
      sim.runClockInRealTime(true);
    zrv::sim::buildServer(sim, server);
    sim.start();
    {
      std::lock_guard<std::mutex> lock(g_simMutex);
      g_sim = &sim;
    }
    std::thread([signals] {
      for (;;) {
        int sig = 0;
        sigwait(&signals, &sig);
        std::lock_guard<std::mutex> lock(g_simMutex);
        if (g_sim) g_sim->requestStop();
      }
    }).detach();
    if (readyFd >= 0) {
      char c = 'r';
      (void)write(readyFd, &c, 1);
      close(readyFd);
    }
    sim.waitForStopRequest();
    {
      std::lock_guard<std::mutex> lock(g_simMutex);
      g_sim = nullptr;
    }
    sim.stop();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "zrvsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
