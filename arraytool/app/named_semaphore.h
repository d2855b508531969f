// Named System V semaphores of the array tool: one counter per name, shared by every process on the
// machine, so that one instance works on the controllers at a time and a second invocation can stop
// the daemon.
//
// A name's key is ftok(lock files directory + name, 0); the lock files directory is the value of
// YELMO_LOCK_FILES_DIR (ending with "/"), a host path taken under ZRV_ROOT, and holds one key file
// per name. Sets are made on first use with the counter at 0 and permission bits 0000 (only the
// superuser can use them); a set found under a key that another user made, or that gives anyone
// else a right, is removed (with a line on standard error) and made afresh (owned_ipc.h). No operation uses SEM_UNDO: a counter keeps its value after the process
// that changed it has ended, until a process removes the set (the daemon holds ZRVZAK_MUTEX that its
// front process took, which an undo would give back when the front process ends); the single
// instance is instead checked against its holder's process id. A blocking operation that ends
// because another process removed the set counts as done.
#ifndef ZRV_ARRAYTOOL_APP_NAMED_SEMAPHORE_H
#define ZRV_ARRAYTOOL_APP_NAMED_SEMAPHORE_H

#include <array>
#include <string>
#include <sys/types.h>

// The five names (each also the name of its key file).
extern const char *const ZRVZAK_MUTEX;
extern const char *const ZRVYELMO_HTTP_REQUEST_MUTEX;
extern const char *const ZRVZAK_FRONT_PROCESS_STOP_TRIGGER;
extern const char *const ZRVZAK_STOP_PROCESS_RUNNING;
extern const char *const ZRVZAK_STOP_TRIGGER;
const std::array<const char *, 5> &semaphoreNames();

// Size of the buffer a key file's path is formatted into: a joined path of more than
// KeyPathBufferSize - 1 characters has no key.
constexpr std::size_t KeyPathBufferSize = 260;

// YELMO_LOCK_FILES_DIR resolved under ZRV_ROOT, read on first use and kept for the process; empty
// when the variable is not set.
const std::string &lockFilesDirectory();

// The key of the name: ftok(lockFilesDirectory() + name, 0); -1 when the variable is not set, the
// joined path does not fit the key buffer or ftok fails (a missing key file). No two names then
// fall on ftok's failure value.
key_t semaphoreKey(const std::string &name);

// Checks that every name has a key of its own. On failure writes why to standard error (a line)
// and returns false: the modes that use the semaphores refuse to run then.
bool checkSemaphoreKeys();

// The name's set (zrv::ownedSemaphoreSet with permission bits 0000); -1 when it cannot be opened
// (no key, no permission).
int openSemaphore(const std::string &name);

// {wait for 0, IPC_NOWAIT}, {+1}: returns the set's id; held is false when the counter went from 0
// to 1, true otherwise (also when the set cannot be opened).
int trySemaphoreLock(const std::string &name, bool &held);
// {wait for 0}, {+1}: blocks until the counter is 0, then takes it; nothing for an id below 0.
void semaphoreLock(int id);
void semaphoreLock(const std::string &name);
// {-1, IPC_NOWAIT}: true when id >= 0 and the counter went down.
bool trySemaphoreUnlock(int id);
bool trySemaphoreUnlock(const std::string &name);
// {-1}: blocks until the counter is above 0 and takes one, or until the set is removed. Returns the
// call's result (0, or -1 also when the set was removed).
int semaphoreWait(const std::string &name);
int semaphoreWait(int id);
// {+1}: the call's result.
int semaphorePost(const std::string &name);
// Removes the set (opening it first, so a missing set is made and removed). Every blocking
// operation on it in other processes ends.
void removeSemaphore(const std::string &name);

// Whether the process that last changed the set's counter (the holder of a lock) has ended with
// all its threads, so that its descriptors are closed too: a lock it left held is then nobody's.
// The holder is known by its process id, which the kernel may give to another process once the
// holder has ended: a live process there counts as the holder only while it runs this program (the
// same file, or one of the same name) and is not the caller, which holds nothing when it asks.
bool holderGone(int id);

// trySemaphoreLock(ZRVZAK_MUTEX, held); a counter left held by an instance that has ended (killed,
// crashed) is cleared first, with the other sets such an instance leaves behind (the request mutex,
// the stop and front triggers), so the next start after a crash works at once. An instance that is
// being ended (SIGKILL pending, or its exit under way) is waited for, for at most 30 s, until it
// has ended with every thread: a start straight after `kill -9` then finds its lock free and the
// web server's ports closed. A start after the gone holder's process id went to another program
// works as well. Two live instances still exclude each other: the holder is known by the process
// id the kernel keeps with the counter (the last process that changed it).
int trySingleInstanceLock(bool &held);
// Makes the calling process the holder of ZRVZAK_MUTEX without changing its counter: the daemon
// takes over the lock its front process took for it.
void claimSingleInstance();
// semaphoreLock(id) of ZRVZAK_MUTEX that also ends when its holder has ended.
void singleInstanceLockWhileHolderLives(int id);

#endif
