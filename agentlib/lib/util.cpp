// Utilities of the agent support library.
#include "zrvagent/util.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "host_path.h"
#include "zrvagent/agent_build.h"
#include "zrvagent/agentlog.h"

// Gives C callers helpers for strings, time, child processes, commands, mail, and files and
// directories. The recursive delete and the copy functions first resolve their paths and refuse
// what falls outside the registry root; the other file helpers use the path as given. Most
// functions report failure by -1 or null, but some always return 0, so check each one before
// relying on its result. Some returned strings are allocated for the caller to free, while others
// lie in static storage that a later call overwrites.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// Absolute, lexically normal form of path with its parent's symbolic links resolved; the last
// component itself is kept (so a link is handled as the link, not as its target).
fs::path resolvedPath(const std::string &path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(p), ec).lexically_normal();
  if (ec)
    return {};
  if (!abs.has_filename() && abs != abs.root_path())
    abs = abs.parent_path(); // "dir/" and "dir/." name dir itself
  if (abs == abs.root_path())
    return abs;
  // The parent may not exist yet, as weakly_canonical resolves the part that does. If /a/link
  // points to /b, then /a/link/x becomes /b/x; should x be a link too, it stays unresolved, so
  // remove_all_dir removes the link and not its target.
  fs::path parent = fs::weakly_canonical(abs.parent_path(), ec);
  if (ec)
    return {};
  return parent / abs.filename();
}

// An empty result means the root could not be found. The checks below treat that as a refusal, so
// a failed lookup permits no copy or recursive delete.
fs::path registryRoot() {
  char root[PATH_MAX];
  if (zrv_registry_root(root, sizeof root) != 0)
    return {};
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::path(root), ec);
  return ec ? fs::path() : r;
}

// True when p lies strictly below root.
bool below(const fs::path &p, const fs::path &root) {
  if (root.empty() || p.empty())
    return false;
  // The comparison goes by whole components. Against /reg, the path /reg/a gives "a" and passes,
  // while /reg2 gives "../reg2" and fails, though it begins with the same characters.
  auto rel = p.lexically_relative(root);
  if (rel.empty() || rel == ".")
    return false;
  return *rel.begin() != "..";
}

// Resolves path and checks that it lies inside the registry root (the root itself when allowRoot).
bool insideRegistry(const char *who, const char *path, bool allowRoot, fs::path &out) {
  if (!path || !*path)
    return false;
  out = resolvedPath(path);
  fs::path root = registryRoot();
  // Both paths are empty when neither could be resolved; without the root.empty() test they would
  // compare equal and be accepted.
  if ((allowRoot && !root.empty() && out == root) || below(out, root))
    return true;
  agentlog_fprintf(stderr, "%s: refusing %s outside the registry root\n", who, path);
  return false;
}

// Resolves path with every symbolic link followed, the last component's too, and checks that what
// it names lies inside the registry root (the root itself when allowRoot). Copies read and write
// through links, so a link may not lead them out of the root.
// What path names with every symbolic link followed, a dangling last link included; its directory
// must exist. Empty (ec set) when it cannot be resolved.
fs::path followLinks(const fs::path &path, std::error_code &ec) {
  fs::path p = fs::absolute(path, ec);
  // The hop limit ends a cycle such as a -> b -> a with an error instead of looping forever.
  for (int hops = 0; !ec && hops < 40; ++hops) {
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/')
      text.pop_back();
    p = text;
    if (p == p.root_path())
      return p;
    // These names cannot be examined as links in their parent, so canonical resolves the whole
    // path, which must then exist.
    fs::path name = p.filename();
    if (name == "." || name == "..")
      return fs::canonical(p, ec);
    // Resolved again in every round, because a link's target may itself lead through linked
    // directories.
    fs::path parent = fs::canonical(p.parent_path(), ec);
    if (ec)
      break;
    fs::path full = parent / name;
    fs::file_status st = fs::symlink_status(full, ec);
    if (ec || !fs::is_symlink(st)) {
      ec.clear(); // not there yet, or not a link: the name itself
      return full;
    }
    fs::path target = fs::read_symlink(full, ec);
    // A relative target counts from the directory holding the link: /reg/d/l with target ../x
    // becomes /reg/d/../x, which the next round turns into /reg/x.
    p = target.is_absolute() ? target : parent / target;
  }
  if (!ec)
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return {};
}

// On success the caller goes on with out, the resolved path, so that the copy uses the name that
// was checked. path and out may be the same object, since followLinks works on its own copy.
bool targetInsideRegistry(const char *who, const fs::path &path, bool allowRoot, fs::path &out) {
  std::error_code ec;
  out = followLinks(path, ec);
  fs::path root = registryRoot();
  if (!ec && ((allowRoot && !root.empty() && out == root) || below(out, root)))
    return true;
  agentlog_fprintf(stderr, "%s: refusing %s outside the registry root\n", who, path.c_str());
  return false;
}

bool copyOne(const char *who, const fs::path &from, fs::path to) {
  if (!targetInsideRegistry(who, to, false, to))
    return false;
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    agentlog_fprintf(stderr, "%s: copy of %s to %s failed: %s\n", who, from.c_str(), to.c_str(),
                     ec.message().c_str());
    return false;
  }
  return true;
}

// Matches the whole text t against pattern p: "?" takes exactly one character, "*" any run, an
// empty one included. For "eth10" and "e*0", the star first takes "th10", leaving nothing for "0",
// then "th1", after which "0" matches.
bool globMatch(const char *t, const char *p) {
  for (; *p; ++p, ++t) {
    if (*p == '*') {
      // Longest run first, from the end of the text backwards.
      for (size_t k = std::strlen(t) + 1; k-- > 0;)
        if (globMatch(t + k, p + 1))
          return true;
      return false;
    }
    if (!*t || (*p != '?' && *p != *t))
      return false;
  }
  return *t == '\0';
}

// stat follows links, so a link to a program counts. The regular-file test is needed because
// directories usually carry execute permission too.
bool isExecutableFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first directory of PATH holding name (an executable file of that name when executable is
// set), joined with "/" and the name; empty when none does or PATH is unset. An empty PATH entry is
// the current directory.
std::string searchPath(const char *name, bool executable) {
  const char *path = std::getenv("PATH");
  if (!path)
    return {};
  std::string all = path;
  // Using <= lets a trailing colon yield its empty entry: "/bin:" gives /bin, then start is 5,
  // equal to the size, and the current directory is tried.
  for (size_t start = 0; start <= all.size();) {
    size_t colon = all.find(':', start);
    std::string dir = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (executable ? isExecutableFile(candidate) : access(candidate.c_str(), F_OK) == 0)
      return candidate;
    if (colon == std::string::npos)
      break;
    start = colon + 1;
  }
  return {};
}

} // namespace

extern "C" {

// The caller releases the copy with free. calloc's zero fill supplies the terminator that memcpy
// leaves out.
char *newstr(const char *text) {
  if (!text)
    return nullptr;
  size_t n = std::strlen(text);
  auto *s = static_cast<char *>(std::calloc(n + 1, 1));
  if (s)
    std::memcpy(s, text, n);
  return s;
}

// A size of 0 still allocates one byte, so null means that memory ran out.
void *newspace(size_t size) { return std::calloc(size ? size : 1, 1); }

// The count works modulo 65536 and the count used is returned: 65537 copies one byte and returns
// 1. memmove lets the two areas overlap.
int bufcpy(void *dst, const void *src, int count) {
  uint16_t n = static_cast<uint16_t>(count);
  if (n)
    std::memmove(dst, src, n);
  return n;
}

int zero_it(void *buffer, int count) {
  uint16_t n = static_cast<uint16_t>(count);
  if (n)
    std::memset(buffer, 0, n);
  return n;
}

// The result is the C library's static buffer: do not free it, and copy it before the next asctime
// call.
char *asciitime(void) {
  time_t now = std::time(nullptr);
  char *s = std::asctime(std::localtime(&now));
  if (!s)
    return nullptr;
  if (char *nl = std::strchr(s, '\n'))
    *nl = '\0';
  return s;
}

// Packs each byte in place as two decimal digits: 59 becomes (5 << 4) | 9, or 0x59. Values must be
// at most 99 to fit, and a second pass would change them again.
int ctobcd(unsigned char *bytes, int n) {
  for (int i = 0; i < n; ++i)
    bytes[i] = static_cast<unsigned char>(((bytes[i] / 10) << 4) | (bytes[i] % 10));
  return n;
}

// out needs room for six bytes whatever n is; n, held to 0..6, only limits how many of them become
// BCD when flag is 1.
int unix_time_date(unsigned char *out, int flag, int n) {
  time_t now = std::time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  out[0] = static_cast<unsigned char>(t.tm_mon + 1);
  out[1] = static_cast<unsigned char>(t.tm_mday);
  out[2] = static_cast<unsigned char>(t.tm_year & 0xFF);
  out[3] = static_cast<unsigned char>(t.tm_hour);
  out[4] = static_cast<unsigned char>(t.tm_min);
  out[5] = static_cast<unsigned char>(t.tm_sec);
  if (flag == 1)
    ctobcd(out, n < 0 ? 0 : (n > 6 ? 6 : n));
  return 0;
}

// Builds a string over several calls. A null text starts a new one in buffer; later calls ignore
// buffer and append at the remembered end, so only one string can be under construction. limit is
// the room left for this piece with its terminator, not the whole buffer: 6 admits "hello", 5
// refuses it and writes nothing.
int append_buf(char *buffer, const char *text, int limit) {
  static char *end = nullptr;
  if (!text) {
    end = buffer;
    if (end)
      *end = '\0';
    return 0;
  }
  if (!end)
    return -1;
  size_t n = std::strlen(text);
  if (limit < 0 || n >= static_cast<size_t>(limit))
    return -1;
  std::memcpy(end, text, n + 1);
  end += n;
  return 0;
}

char *path_end(char *path, int n) {
  if (!path)
    return nullptr;
  // Cuts the last component off in place: "/a/b" becomes "/a", and "b" becomes empty. The bit test
  // also catches 255, which is -1 held in an unsigned byte.
  if (n < 0 || (n & 0x80)) {
    char *slash = std::strrchr(path, '/');
    if (slash)
      *slash = '\0';
    else
      path[0] = '\0';
    return path;
  }
  if (n == 0) {
    char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
  }
  char *result = path;
  char *componentStart = path;
  int slashes = 0;
  for (char *p = path; *p; ++p) {
    if (*p != '/')
      continue;
    // Every nth slash moves result to the component which that slash ends. For "/a/b/c", n = 1
    // ends at "b/c"; with n = 2 only the second slash counts, giving "a/b/c".
    if (++slashes % n == 0)
      result = componentStart;
    componentStart = p + 1;
  }
  return result;
}

int intcmp(const int *a, const int *b, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i])
      return a[i] - b[i];
  return 0;
}

int convert_intoid_to_str(char *dst, int size, const void *words, int bytes) {
  if (!dst || size <= 0)
    return -1;
  dst[0] = '\0';
  const auto *w = static_cast<const unsigned char *>(words);
  int used = 0;
  for (int i = 0; i < bytes / 4; ++i) {
    int32_t v;
    // Copied out because words need not be aligned for a 32-bit read.
    std::memcpy(&v, w + 4 * i, 4);
    int n = std::snprintf(dst + used, static_cast<size_t>(size - used), i ? ".%d" : "%d", v);
    // snprintf returns the length it wanted, so a value reaching the remaining room means the text
    // was cut; dst is then emptied rather than left with half an identifier.
    if (n < 0 || n >= size - used) {
      dst[0] = '\0';
      return -1;
    }
    used += n;
  }
  static const char kPrefix[] = "1.3.6.1.4.1.";
  static const char kName[] = "enterprises.";
  static_assert(sizeof kPrefix == sizeof kName);
  // Both prefixes are 12 characters long, so the name overwrites the digits without moving the
  // rest: 1.3.6.1.4.1.2.3 becomes enterprises.2.3. A bare 1.3.6.1.4.1 lacks the final dot and
  // stays numeric.
  if (std::strncmp(dst, kPrefix, sizeof kPrefix - 1) == 0)
    std::memcpy(dst, kName, sizeof kName - 1);
  return 0;
}

// Returns 0 for a match, as strcmp does, so the result must not be used as a truth value.
int match_pattern(const char *text, const char *pattern) {
  if (!text || !pattern)
    return -1;
  return globMatch(text, pattern) ? 0 : -1;
}

// Forks twice so that the caller never has to wait for the process doing the work. It returns 0 in
// that grandchild, 1 in the calling process on success, and a negative number there on failure.
int fork2(void) {
  pid_t pid = fork();
  if (pid < 0)
    return -errno;
  if (pid == 0) {
    pid_t grandchild = fork();
    // The middle child hands a failed second fork back through its exit status, which the caller
    // turns into a negative errno below.
    if (grandchild < 0)
      _exit(errno);
    if (grandchild > 0)
      _exit(0);
    return 0;
  }
  int status = 0;
  pid_t r;
  do
    r = waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0)
    return -errno;
  if (WIFSIGNALED(status))
    return -4;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  return code == 0 ? 1 : -code;
}

// On entry *length is the size of buffer, on return the number of bytes stored, without the
// terminator. Output is taken from a single successful read, so anything the command writes later
// is not returned.
int process_linux_cmd(const char *command, char *buffer, int *length) {
  if (!command || !buffer || !length)
    return -1;
  FILE *pipe = popen(command, "r");
  if (!pipe)
    return -1;
  ssize_t got = 0;
  if (*length > 1) {
    do
      got = read(fileno(pipe), buffer, static_cast<size_t>(*length - 1));
    while (got < 0 && errno == EINTR);
  }
  if (got < 0)
    got = 0;
  if (*length > 0)
    buffer[got] = '\0';
  *length = static_cast<int>(got);
  // Arming this alarm cancels one the caller had pending; saved holds the seconds that one had
  // left, and it is set again with them after pclose.
  unsigned saved = alarm(5);
  pclose(pipe);
  alarm(0);
  if (saved)
    alarm(saved);
  return 0;
}

int send_mail(const char *command, const char *text) {
  if (!command || !text)
    return -1;
  std::string path = zrv::hostPath("/tmp") + "/mail." + std::to_string(getpid()) + ".XXXXXX";
  // mkstemp replaces the X characters inside path itself, so the unlink below gets the real name.
  int fd = mkstemp(path.data());
  if (fd < 0) {
    agentlog_fprintf(stderr, "%s: Can't %s file: %s (PEER3020)\n", "send_mail", "open", path.c_str());
    return -1;
  }
  // The text only needs to live as long as this descriptor: nothing can reach it by name afterwards.
  unlink(path.c_str());
  size_t len = std::strlen(text);
  size_t done = 0;
  while (done < len) {
    ssize_t n = write(fd, text + done, len - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  // The child shares this descriptor's file offset. Without the rewind the command would start
  // reading at the end and find empty mail.
  if (done != len || lseek(fd, 0, SEEK_SET) != 0) {
    agentlog_fprintf(stderr, "%s: Can't %s file: %s (PEER3020)\n", "send_mail", "write", path.c_str());
    close(fd);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
  char sh[] = "sh", dashc[] = "-c";
  char *argv[] = {sh, dashc, const_cast<char *>(command), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  if (rc != 0)
    return -1;
  int status = 0;
  pid_t r;
  do
    r = waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  // This is the raw wait status, not the exit code: a command ending with exit code 1 gives 256.
  return r < 0 ? -1 : status;
}

char *format_unix_mail(const char *text) {
  if (!text)
    return nullptr;
  size_t n = std::strlen(text);
  auto *s = static_cast<char *>(std::malloc(n + 2));
  if (!s)
    return nullptr;
  std::memcpy(s, text, n);
  s[n] = '\n';
  s[n + 1] = '\0';
  return s;
}

// Returns an allocated copy for the caller to free, unlike which. An absolute name goes through
// which for its host path, and so overwrites the static result there.
char *find_command_path(const char *name) {
  if (!name || !*name)
    return nullptr;
  if (name[0] == '/') {
    const char *found = which(name);
    return found && isExecutableFile(found) ? newstr(found) : nullptr;
  }
  // A relative name containing a slash is refused, not joined to the PATH directories.
  if (std::strchr(name, '/'))
    return nullptr;
  // As the which command does: only an executable file on PATH counts, not any entry of that name.
  std::string found = searchPath(name, true);
  if (!found.empty())
    return newstr(found.c_str());
  // Tried when PATH is unset or lacks the command.
  for (const char *dir : {"/usr/local/bin", "/bin", "/usr/bin", "/usr/sbin"}) {
    std::string candidate = zrv::hostPath(dir) + "/" + name;
    if (isExecutableFile(candidate))
      return newstr(candidate.c_str());
  }
  return nullptr;
}

// Accepts any existing entry, executable or not. The result is a static buffer that the next
// successful call overwrites, so it must not be freed.
char *which(const char *name) {
  static char result[8192];
  if (!name || !*name)
    return nullptr;
  if (name[0] == '/') {
    std::string p = zrv::hostPath(name);
    if (access(p.c_str(), F_OK) != 0 || p.size() >= sizeof result)
      return nullptr;
    std::memcpy(result, p.c_str(), p.size() + 1);
    return result;
  }
  std::string found = searchPath(name, false);
  if (found.empty() || found.size() >= sizeof result)
    return nullptr;
  std::memcpy(result, found.c_str(), found.size() + 1);
  return result;
}

int remove_file(const char *path) {
  if (path)
    unlink(path);
  return 0;
}

int remove_all_dir(const char *path) {
  fs::path target;
  if (!path || !*path)
    return -1;
  fs::path root = registryRoot();
  // The root itself is never deleted, yet this counts as success. The test must come before
  // insideRegistry, which would log a refusal and lead to -1.
  if (!root.empty() && resolvedPath(path) == root)
    return 0;
  if (!insideRegistry("remove_all_dir", path, false, target))
    return -1;
  std::error_code ec;
  // A target that does not exist is no error here, so deleting twice returns 0 both times.
  fs::remove_all(target, ec);
  if (ec) {
    agentlog_fprintf(stderr, "remove_all_dir: %s: %s\n", path, ec.message().c_str());
    return -1;
  }
  return 0;
}

int remove_dir(const char *path) { return path && rmdir(path) == 0 ? 0 : -1; }

// Copies the regular files directly inside from, skipping names that begin with a dot. One failed
// entry does not stop the others; it only makes the final result -1. Both directories are checked
// twice, first by name and then with their own last link followed.
int copy_dir(const char *from, const char *to) {
  fs::path src, dst;
  if (!insideRegistry("copy_dir", from, true, src) || !insideRegistry("copy_dir", to, true, dst) ||
      !targetInsideRegistry("copy_dir", src, true, src) || !targetInsideRegistry("copy_dir", dst, true, dst))
    return -1;
  std::error_code ec;
  fs::directory_iterator it(src, ec);
  if (ec)
    return -1;
  int result = 0;
  for (const auto &entry : it) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.')
      continue;
    if (!entry.is_regular_file(ec)) {
      result = -1; // as cp without -r: directories and special files are not copied
      continue;
    }
    fs::path from;
    // Each entry is resolved by itself, since a link inside an accepted directory can still point
    // outside the root.
    if (!targetInsideRegistry("copy_dir", entry.path(), false, from) || !copyOne("copy_dir", from, dst / name))
      result = -1;
  }
  return result;
}

int copy_files(const char *from, const char *to) {
  fs::path src, dst, source;
  if (!insideRegistry("copy_files", from, false, src) || !insideRegistry("copy_files", to, true, dst) ||
      !targetInsideRegistry("copy_files", src, false, source))
    return -1;
  std::error_code ec;
  if (!fs::is_regular_file(source, ec))
    return -1;
  if (fs::is_directory(dst, ec))
    dst /= src.filename();
  return copyOne("copy_files", source, dst) ? 0 : -1;
}

int find_file(const char *dir, const char *name) {
  if (!dir || !name || !*name)
    return -1;
  std::string p = std::string(dir) + "/" + name;
  struct stat st;
  // lstat does not follow the last link, so a dangling link counts as found.
  return lstat(p.c_str(), &st) == 0 ? 0 : -1;
}

// Compares name with the directory's own entries, so a name containing a slash never matches,
// whereas find_file would follow it into a subdirectory.
int rfind_file(const char *dir, const char *name) {
  if (!dir || !name)
    return -1;
  DIR *d = opendir(dir);
  if (!d)
    return -1;
  int result = -1;
  while (struct dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, name) == 0) {
      result = 0;
      break;
    }
  }
  closedir(d);
  return result;
}

int get_dir(const char *path) {
  DIR *d = path ? opendir(path) : nullptr;
  if (!d)
    return -1;
  closedir(d);
  return 0;
}

// Paths longer than 63 characters give null, so a caller's 64-byte buffer can hold the result with
// its terminator. The caller frees it.
char *get_cwd(void) {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf) || std::strlen(buf) > 63)
    return nullptr;
  return newstr(buf);
}

int create_dir(const char *path, int flag) {
  if (!path)
    return 0;
  std::string p = path;
  // Creates each leading directory in turn: "/a/b/c" makes /a, then /a/b, and flag 1 adds /a/b/c.
  // Starting at 1 skips the root slash. Results of mkdir are ignored because existing directories
  // are normal, so 0 does not prove that the path exists.
  for (size_t i = 1; i < p.size(); ++i)
    if (p[i] == '/' && p[i - 1] != '/')
      mkdir(p.substr(0, i).c_str(), 0700);
  if (flag == 1 && !p.empty())
    mkdir(p.c_str(), 0700);
  return 0;
}

// mode goes to fopen unchanged, so "w" empties an existing file while "a" keeps its contents.
int create_file(const char *path, const char *mode) {
  if (!path || !mode)
    return -1;
  create_dir(path, 0);
  FILE *f = std::fopen(path, mode);
  if (!f)
    return -1;
  std::fclose(f);
  return 0;
}

int create_dir_file(const char *dir, const char *name, const char *mode) {
  char path[88];
  int n = std::snprintf(path, sizeof path, "%s/%s", dir ? dir : "", name ? name : "");
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
    agentlog_fprintf(stderr, "create_dir_file: %s/%s is too long\n", dir ? dir : "", name ? name : "");
    return -1;
  }
  return create_file(path, mode);
}

struct stat *get_file_stat(const char *path) {
  static struct stat st;
  if (!path || !*path || stat(path, &st) != 0)
    return nullptr;
  return &st;
}

// Yields one name per call. Start with *handle null and pass the same handle each time; name needs
// 256 bytes. At the end the directory is closed, *handle is reset and -1 returned, as for a failed
// open. A caller that stops early must close the handle itself.
int list_dir(const char *dir, char *name, DIR **handle) {
  if (!handle)
    return -1;
  if (!*handle) {
    *handle = dir ? opendir(dir) : nullptr;
    if (!*handle)
      return -1;
  }
  while (struct dirent *e = readdir(*handle)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
      continue;
    std::snprintf(name, 256, "%s", e->d_name);
    return 0;
  }
  closedir(*handle);
  *handle = nullptr;
  return -1;
}

// A directory that cannot be opened, or a null dir, also counts as empty.
int is_empty_dir(const char *dir) {
  DIR *d = dir ? opendir(dir) : nullptr;
  if (!d)
    return 1;
  int empty = 1;
  while (struct dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = 0;
      break;
    }
  }
  closedir(d);
  return empty;
}

// Puts a dot before every number, the first included: {1, 3, 6} becomes ".1.3.6". Numbers after
// the 80th are dropped and the result is still 0; text that does not fit leaves dst empty and
// returns -1.
int cvt_int_array_to_str(char *dst, int size, const int *ints, int n) {
  if (!dst || size <= 0)
    return -1;
  dst[0] = '\0';
  if (n > 80)
    n = 80;
  int used = 0;
  for (int i = 0; i < n; ++i) {
    int w = std::snprintf(dst + used, static_cast<size_t>(size - used), ".%d", ints[i]);
    if (w < 0 || w >= size - used) {
      dst[0] = '\0';
      return -1;
    }
    used += w;
  }
  return 0;
}

} // extern "C"
