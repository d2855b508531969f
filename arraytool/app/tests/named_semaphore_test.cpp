// The named semaphores in-process, with other processes (forked children) as the second party. The
// lock files directory is read once per process, so the cases share one host root, made once for
// the process whatever the order of the cases.
#include "app/named_semaphore.h"

#include "app/tests/program_fixture.h"

#include <grp.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::shared_ptr<const zrv::testing::TempRoot> processRoot() {
  static const auto root = std::make_shared<const zrv::testing::TempRoot>();
  return root;
}

class NamedSemaphore : public yelmotest::ProgramTest {
protected:
  NamedSemaphore() : ProgramTest(processRoot()) {}
  void SetUp() override {
    ProgramTest::SetUp();
    ::setenv("YELMO_LOCK_FILES_DIR", LockDirectory, 1);
  }
  void TearDown() override {
    ::unsetenv("YELMO_LOCK_FILES_DIR");
    ProgramTest::TearDown();
  }

  // Runs the body in a child process; returns its pid.
  template <typename Body> static pid_t child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0)
      ::_exit(body());
    return pid;
  }
  // The child's exit status once it ended (bounded: 60 s); -1 when it still runs.
  static int waitFor(pid_t pid, int timeoutMs = 60000) {
    for (int waited = 0; waited <= timeoutMs; waited += 5) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  static bool stillBlocked(pid_t pid) { return waitFor(pid, 100) == -1; }
};

TEST_F(NamedSemaphore, LocksWaitsAndRemoval) {
  ASSERT_TRUE(checkSemaphoreKeys());
  EXPECT_EQ(lockFilesDirectory(), root / LockDirectory);
  EXPECT_EQ(semaphoreKey(ZRVZAK_MUTEX), key(ZRVZAK_MUTEX));

  // Try-lock: 0 -> 1 and not held; again, from this or another process: held, still 1.
  bool held = true;
  const int id = trySemaphoreLock(ZRVZAK_MUTEX, held);
  EXPECT_GE(id, 0);
  EXPECT_FALSE(held);
  EXPECT_EQ(counter(ZRVZAK_MUTEX), 1);
  trySemaphoreLock(ZRVZAK_MUTEX, held);
  EXPECT_TRUE(held);
  EXPECT_EQ(waitFor(child([] {
              bool h = false;
              trySingleInstanceLock(h);
              return h ? 7 : 0;
            })),
            7);
  EXPECT_EQ(counter(ZRVZAK_MUTEX), 1);

  // A blocking lock waits for 0; a try-unlock frees it and the waiter takes it.
  const pid_t locker = child([] {
    semaphoreLock(std::string(ZRVZAK_MUTEX));
    return 3;
  });
  EXPECT_TRUE(stillBlocked(locker));
  EXPECT_TRUE(trySemaphoreUnlock(id));
  EXPECT_EQ(waitFor(locker), 3);
  EXPECT_EQ(counter(ZRVZAK_MUTEX), 1); // the child's lock outlives it: no SEM_UNDO
  EXPECT_TRUE(trySemaphoreUnlock(std::string(ZRVZAK_MUTEX)));
  // At 0 a try-unlock fails at once and leaves 0.
  EXPECT_FALSE(trySemaphoreUnlock(std::string(ZRVZAK_MUTEX)));
  EXPECT_EQ(counter(ZRVZAK_MUTEX), 0);
  EXPECT_FALSE(trySemaphoreUnlock(-1));

  // A wait ends on a post ...
  const pid_t posted = child([] { return semaphoreWait(ZRVZAK_STOP_TRIGGER) == 0 ? 4 : 5; });
  EXPECT_TRUE(stillBlocked(posted));
  EXPECT_EQ(semaphorePost(ZRVZAK_STOP_TRIGGER), 0);
  EXPECT_EQ(waitFor(posted), 4);
  EXPECT_EQ(counter(ZRVZAK_STOP_TRIGGER), 0);
  // ... or when another process removes the set, which also ends a blocking lock.
  const pid_t waiting = child([] { return semaphoreWait(ZRVZAK_FRONT_PROCESS_STOP_TRIGGER) == 0 ? 4 : 5; });
  trySemaphoreLock(ZRVYELMO_HTTP_REQUEST_MUTEX, held);
  const pid_t locked = child([] {
    semaphoreLock(std::string(ZRVYELMO_HTTP_REQUEST_MUTEX));
    return 6;
  });
  EXPECT_TRUE(stillBlocked(waiting));
  EXPECT_TRUE(stillBlocked(locked));
  removeSemaphore(ZRVZAK_FRONT_PROCESS_STOP_TRIGGER);
  removeSemaphore(ZRVYELMO_HTTP_REQUEST_MUTEX);
  EXPECT_EQ(waitFor(waiting), 5);
  EXPECT_EQ(waitFor(locked), 6);
  EXPECT_FALSE(setExists(ZRVZAK_FRONT_PROCESS_STOP_TRIGGER));
  // Opened again, a removed set starts at 0.
  trySemaphoreLock(ZRVYELMO_HTTP_REQUEST_MUTEX, held);
  EXPECT_FALSE(held);

  // Without its key file a name has no key: the try-lock reports it held, and the key check
  // refuses.
  ASSERT_EQ(::unlink((root / LockDirectory + ZRVZAK_STOP_TRIGGER).c_str()), 0);
  EXPECT_EQ(semaphoreKey(ZRVZAK_STOP_TRIGGER), -1);
  EXPECT_EQ(openSemaphore(ZRVZAK_STOP_TRIGGER), -1);
  trySemaphoreLock(ZRVZAK_STOP_TRIGGER, held);
  EXPECT_TRUE(held);
  EXPECT_EQ(semaphoreWait(ZRVZAK_STOP_TRIGGER), -1);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(checkSemaphoreKeys());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("ZRVZAK_STOP_TRIGGER"), std::string::npos);
}

// A holder whose main thread has ended while another thread still runs (as while the last thread of
// a killed daemon ends, its listening sockets still open) has not gone: a take-over waits until its
// last thread has ended, then goes on at once, also while the holder is left uncollected (a zombie).
TEST_F(NamedSemaphore, TakeOverWaitsForTheHoldersLastThread) {
  ASSERT_TRUE(checkSemaphoreKeys());
  removeSemaphore(ZRVZAK_MUTEX);
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = child([release] {
    ::close(release[1]);
    bool held = true;
    trySingleInstanceLock(held);
    if (held)
      return 1;
    std::thread([end = release[0]] {
      char byte;
      [[maybe_unused]] ssize_t n = ::read(end, &byte, 1);
    }).detach();
    // Ends the main thread alone (pthread_exit would unwind through the test's frames).
    ::syscall(SYS_exit, 0);
    return 2;
  });
  ::close(release[0]);
  const auto mainThreadEnded = [holder] {
    std::ifstream stat("/proc/" + std::to_string(holder) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && text.compare(close, 3, ") Z") == 0;
  };
  for (int waited = 0; waited < 60000 && !mainThreadEnded(); waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(mainThreadEnded());
  ASSERT_EQ(counter(ZRVZAK_MUTEX), 1);
  const int id = openSemaphore(ZRVZAK_MUTEX);
  EXPECT_FALSE(holderGone(id));

  const pid_t taker = child([end = release[1]] {
    ::close(end);
    bool held = true;
    trySingleInstanceLock(held);
    return held ? 7 : 0;
  });
  EXPECT_TRUE(stillBlocked(taker));
  ::close(release[1]);
  EXPECT_EQ(waitFor(taker), 0);
  EXPECT_EQ(counter(ZRVZAK_MUTEX), 1); // the taker's now
  EXPECT_EQ(waitFor(holder), 0);
}

// The kernel knows a holder by its process id alone, which it may give to another process once the
// holder has ended: a live process there that runs another program is not the holder, and the
// single instance is taken over at once; one that runs this program still holds it.
TEST_F(NamedSemaphore, HolderAtItsIdOnlyWhileThatRunsThisProgram) {
  ASSERT_TRUE(checkSemaphoreKeys());
  const auto runs = [](pid_t pid) {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    const std::string path(target, n > 0 ? std::size_t(n) : 0);
    return path.substr(path.rfind('/') + 1);
  };
  for (const bool otherProgram : {true, false}) {
    SCOPED_TRACE(otherProgram ? "the holder's id runs cat" : "the holder's id runs this program");
    removeSemaphore(ZRVZAK_MUTEX);
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    // The holder takes the single instance, then runs cat (or blocks) until release is closed.
    const pid_t holder = child([release, otherProgram] {
      ::close(release[1]);
      bool held = true;
      trySingleInstanceLock(held);
      if (held)
        return 1;
      if (otherProgram) {
        ::dup2(release[0], 0);
        ::execl("/bin/cat", "cat", static_cast<char *>(nullptr));
        return 2;
      }
      char byte;
      return ::read(release[0], &byte, 1) == 0 ? 0 : 3;
    });
    ::close(release[0]);
    const std::string expected = otherProgram ? "cat" : runs(::getpid());
    for (int waited = 0; waited < 60000 && !(counter(ZRVZAK_MUTEX) == 1 && runs(holder) == expected); waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(counter(ZRVZAK_MUTEX), 1);
    ASSERT_EQ(runs(holder), expected);

    EXPECT_EQ(holderGone(openSemaphore(ZRVZAK_MUTEX)), otherProgram);
    const pid_t taker = child([end = release[1]] {
      ::close(end);
      bool held = true;
      trySingleInstanceLock(held);
      return held ? 7 : 0;
    });
    EXPECT_EQ(waitFor(taker), otherProgram ? 0 : 7);
    EXPECT_EQ(counter(ZRVZAK_MUTEX), 1);
    ::close(release[1]);
    EXPECT_EQ(waitFor(holder), 0);
  }
}

} // namespace

namespace {

// While the tool is stopped, another local user makes the five sets from the (readable) key files,
// open to everybody and posted: the tool uses none of them. Each is removed and made afresh, root's
// only, with its counter at 0, and the other user can then neither post nor take it.
TEST_F(NamedSemaphore, SetsOfAnotherUserAreRemovedAndMadeAfresh) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_TRUE(checkSemaphoreKeys());
  auto asOtherUser = [](auto body) {
    return child([body] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 99;
      return body();
    });
  };
  for (const char *name : semaphoreNames()) {
    const key_t k = semaphoreKey(name);
    removeSemaphore(name);
    EXPECT_EQ(waitFor(asOtherUser([k] {
                const int id = ::semget(k, 1, IPC_CREAT | 0666);
                sembuf post = {0, 1, 0};
                return id >= 0 && ::semop(id, &post, 1) == 0 ? 0 : 1;
              })),
              0)
        << name;
    const int id = openSemaphore(name);
    ASSERT_GE(id, 0) << name;
    semid_ds ds{};
    ASSERT_EQ(::semctl(id, 0, IPC_STAT, &ds), 0) << name;
    EXPECT_EQ(ds.sem_perm.uid, 0u) << name;
    EXPECT_EQ(ds.sem_perm.cuid, 0u) << name;
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0u) << name;
    EXPECT_EQ(counter(name), 0) << name;
    EXPECT_EQ(waitFor(asOtherUser([id] {
                sembuf post = {0, 1, IPC_NOWAIT};
                return ::semop(id, &post, 1) != 0 && errno == EACCES ? 0 : 1;
              })),
              0)
        << name;
    EXPECT_EQ(openSemaphore(name), id) << "root's own set is kept";
  }
}

} // namespace
