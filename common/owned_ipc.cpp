/*
 * Finds or makes a System V semaphore set or message queue under a key and accepts only one that
 * passes the ownership check. Both public makers run the same loop, which reaches the system calls
 * through a table of three functions for the object kind. A foreign object is described, removed
 * and, if creation was asked for, replaced in the next round.
 */
#include "owned_ipc.h"

#include <sys/msg.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zrv {

namespace {

bool ownUser(uid_t uid) { return uid == 0 || uid == geteuid(); }

std::string describe(const ipc_perm &perm) {
  char text[96];
  std::snprintf(text, sizeof text, "owner %u (made by %u), mode %04o", static_cast<unsigned>(perm.uid),
                static_cast<unsigned>(perm.cuid), static_cast<unsigned>(perm.mode & 0777));
  return text;
}

// The object kind's three calls.
struct Kind {
  int (*get)(key_t key, int count, int flags);
  bool (*stat)(int id, ipc_perm &perm);
  void (*remove)(int id);
};

const Kind kSemaphores = {
    [](key_t key, int count, int flags) { return semget(key, count, flags); },
    [](int id, ipc_perm &perm) {
      semid_ds ds{};
      if (semctl(id, 0, IPC_STAT, &ds) != 0) return false;
      perm = ds.sem_perm;
      return true;
    },
    [](int id) { semctl(id, 0, IPC_RMID); },
};

const Kind kQueues = {
    [](key_t key, int, int flags) { return msgget(key, flags); },
    [](int id, ipc_perm &perm) {
      msqid_ds ds{};
      if (msgctl(id, IPC_STAT, &ds) != 0) return false;
      perm = ds.msg_perm;
      return true;
    },
    [](int id) { msgctl(id, IPC_RMID, nullptr); },
};

OwnedIpc owned(const Kind &kind, key_t key, int count, int mode, bool create) {
  OwnedIpc result;
  // Drops group and other bits (0666 becomes 0600), so an object made here later passes ipcOwned.
  mode &= 0600;
  // (A few rounds: another process may make or remove the object between two calls.)
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (create) {
      const int id = kind.get(key, count, IPC_CREAT | IPC_EXCL | mode);
      if (id >= 0) {
        result.id = id;
        result.made = true;
        return result;
      }
      // Only an existing object leads on to the lookup; another error ends the call with id -1.
      if (errno != EEXIST) return result;
    }
    const int id = kind.get(key, count, 0);
    if (id < 0) {
      // The object vanished after the exclusive create failed, so try creating it again.
      if (errno == ENOENT && create) continue;
      return result;
    }
    ipc_perm perm{};
    if (!kind.stat(id, perm)) continue; // removed meanwhile, or no right to look
    if (ipcOwned(perm)) {
      result.id = id;
      return result;
    }
    result.removed = describe(perm);
    kind.remove(id);
    // Even without create the foreign object is removed; the caller gets id -1 and its
    // description.
    if (!create) return result;
  }
  return result;
}

} // namespace

bool ipcOwned(const ipc_perm &perm) { return ownUser(perm.uid) && ownUser(perm.cuid) && (perm.mode & 077) == 0; }

OwnedIpc ownedSemaphoreSet(key_t key, int count, int mode, bool create) {
  return owned(kSemaphores, key, count, mode, create);
}

OwnedIpc ownedMessageQueue(key_t key, int mode, bool create) { return owned(kQueues, key, 0, mode, create); }

} // namespace zrv
