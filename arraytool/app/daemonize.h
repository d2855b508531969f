// Detaching the array tool's daemon from the terminal.
#ifndef ZRV_ARRAYTOOL_APP_DAEMONIZE_H
#define ZRV_ARRAYTOOL_APP_DAEMONIZE_H

// Detaches by a double fork: true in the calling process, which is to end, false in the process
// that goes on as the daemon. Started from init (parent process id 1) nothing forks and the caller
// itself goes on. The process that goes on has its own process group, ignores SIGHUP (and SIGCHLD
// when ignoreChildren), has file-creation mask 0 and has closed descriptors 0 to 255 except
// keepDescriptor; descriptors 0-2 are /dev/null again, so no file it opens later lands on them. A
// failed fork goes on in the same process. Call it before any thread starts.
bool daemonize(bool ignoreChildren, int keepDescriptor = -1);

#endif
