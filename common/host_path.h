// Host paths under ZRV_ROOT.
//
// Every absolute host path a program uses (/dev, /proc, /sys, /etc, /opt/zorvan, /var/spool/zorvan,
// /var/log, /tmp files it names, programs it runs by absolute path) goes through this resolver:
// when the environment variable ZRV_ROOT is set and not empty, the path is taken under that
// directory; otherwise it stands as it is. Relative paths and bare program names are never changed
// (programs run by bare name are found on PATH). A resolved path never leaves the root: ".." at the
// root stays at the root, as at the real "/" (a path that does not climb so far keeps its spelling).
// The variable is read on every call, so a test can change it between calls; nothing is cached.
//
// System V keys follow the same rule: zrv_ftok() applies ftok() to the resolved path, so every
// ZRV_ROOT gets its own queues and semaphores.
#ifndef ZRV_COMMON_HOST_PATH_H
#define ZRV_COMMON_HOST_PATH_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the resolved form of `path` into `out` (size `size`, always terminated when size > 0).
 * Returns the length of the full resolved path; a result >= size means it was cut. */
size_t zrv_host_path(const char *path, char *out, size_t size);

/* ftok() on the resolved path. */
key_t zrv_ftok(const char *path, int id);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace zrv {

// The resolved form of an absolute host path (see above).
std::string hostPath(std::string_view path);

// The current host root: ZRV_ROOT without trailing slashes, or "" when unset.
std::string hostRoot();

} // namespace zrv
#endif

#endif
