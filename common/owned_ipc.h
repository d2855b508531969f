// System V semaphore sets and message queues that only their owner may use.
//
// A key names a set or a queue for every process on the machine: while the program that makes it
// is not running, another local user can make one under the same key (the key files are readable,
// and a key may be a plain number), with rights of that user's choosing, and wait for the program
// to use it, to post its semaphores or send it messages. So a set or queue is made here with
// IPC_EXCL, and one found under the key is used only when root or this process's user made it and
// owns it and it gives nobody else any right; otherwise it is removed (the caller says so) and made
// afresh.
#ifndef ZRV_COMMON_OWNED_IPC_H
#define ZRV_COMMON_OWNED_IPC_H

#include <sys/ipc.h>
#include <sys/types.h>

#include <string>

namespace zrv {

// Whether the permissions say that root or this process's user made the object and owns it, and
// that they give neither its group nor others any right.
bool ipcOwned(const ipc_perm &perm);

struct OwnedIpc {
  int id = -1;          // -1: none (not there and not to be made, or the system refused)
  bool made = false;    // made by this call (a semaphore set's counters are then 0)
  std::string removed;  // what stood under the key and was removed ("owner 65534, mode 0666"), or ""
};

// The set of `count` semaphores under `key` (permission bits `mode`, at most 0600), made when it is
// missing and `create`.
OwnedIpc ownedSemaphoreSet(key_t key, int count, int mode, bool create);
// The message queue under `key`, likewise.
OwnedIpc ownedMessageQueue(key_t key, int mode, bool create);

} // namespace zrv

#endif
