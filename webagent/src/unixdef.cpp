/*
 * Maps another platform's runtime calls onto POSIX ones. The number functions split their value
 * into magnitude and sign and share one digit routine. A directory search begins in _findfirst,
 * which keeps its state on the heap and hands out the pointer as the handle; _findnext advances it
 * and _findclose frees it. Paths are stored unresolved and pass through zrv::hostPath at each
 * system call.
 */
#include "unixdef.h"

#include "host_path.h"
#include "zrvagent/agentlog.h"

#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Digits of an unsigned magnitude in a base of 2 to 16. Base 1 has no representation (repeated
// division by 1 never ends), so it is refused with the others outside the range.
char *convert(unsigned long magnitude, bool negative, char *buffer, int base) {
  if (base < 2 || base > 16) {
    agentlog_fprintf_webd("UnixDef::ultoa: Only base 1 to 16 is supported, input base = %d\n", base);
    buffer[0] = '\0';
    return buffer;
  }
  // Base 2 is the longest case: a 64-bit value needs 64 digits.
  char digits[72];
  int n = 0;
  // Digits come out lowest first and are copied back in reverse: 26 in base 16 stores 'A', '1' and
  // gives "1A". Testing at the end lets 0 yield "0".
  do {
    digits[n++] = "0123456789ABCDEF"[magnitude % static_cast<unsigned long>(base)];
    magnitude /= static_cast<unsigned long>(base);
  } while (magnitude != 0);
  char *p = buffer;
  if (negative) *p++ = '-';
  while (n > 0) *p++ = digits[--n];
  *p = '\0';
  return buffer;
}

// The magnitude of a signed value, also for the most negative one.
unsigned long magnitudeOf(long v) { return v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v); }

struct Search {
  DIR *dir;
  std::string directory; // host path
  std::string pattern;
};

// Moves to the next matching entry; at the end of the directory only the record's name is changed,
// to empty.
bool fill(Search &s, _finddata_t *record) {
  record->name[0] = '\0';
  while (dirent *e = readdir(s.dir)) {
    if (!check_file(e->d_name, s.pattern.c_str())) continue;
    std::strncpy(record->name, e->d_name, sizeof record->name - 1);
    record->name[sizeof record->name - 1] = '\0';
    struct stat st {};
    // An entry that stat cannot reach, such as a dangling link, is still reported, with zeros.
    if (stat(zrv::hostPath(s.directory + "/" + e->d_name).c_str(), &st) == 0) {
      record->attrib = st.st_mode;
      record->time_create = static_cast<int32_t>(st.st_ctime);
      record->time_access = static_cast<int32_t>(st.st_atime);
      record->time_write = static_cast<int32_t>(st.st_mtime);
      record->size = static_cast<uint32_t>(st.st_size);
    } else {
      record->attrib = 0;
      record->time_create = record->time_access = record->time_write = 0;
      record->size = 0;
    }
    return true;
  }
  return false;
}

} // namespace

// A negative value gets a minus sign in every base: -255 in base 16 is "-FF".
char *itoa(int value, char *buffer, int base) { return convert(magnitudeOf(value), value < 0, buffer, base); }
char *ltoa(long value, char *buffer, int base) { return convert(magnitudeOf(value), value < 0, buffer, base); }
char *utoa(unsigned value, char *buffer, int base) { return convert(value, false, buffer, base); }
char *ultoa(unsigned long value, char *buffer, int base) { return convert(value, false, buffer, base); }

char *strupr(char *text) {
  // toupper is undefined for negative char values, hence the cast.
  for (char *p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

int webstricmp(const char *a, const char *b) { return strcasecmp(a, b); }
int webstrnicmp(const char *a, const char *b, unsigned long length) { return strncasecmp(a, b, length); }

int GetSystemDirectory(char *buffer, unsigned length) {
  // strncpy ends the text only if length is at least 2.
  std::strncpy(buffer, "/", length);
  return 1;
}

bool FileExists(const std::string &hostPath) {
  struct stat st {};
  return stat(zrv::hostPath(hostPath).c_str(), &st) == 0;
}

// With no flags set, fnmatch lets "*" match names that start with a dot, so the two directory
// links are excluded by hand.
bool check_file(const char *name, const char *pattern) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return fnmatch(pattern, name, 0) == 0;
}

FindHandle _findfirst(const char *pattern, _finddata_t *record) {
  std::string text = pattern;
  size_t slash = text.rfind('/');
  // Callers always pass a directory; a bare pattern searches the working directory.
  std::string directory = slash == std::string::npos ? "." : text.substr(0, slash);
  // "/x*" leaves the directory empty: "/" is opened, and fill still builds "/name".
  std::string names = slash == std::string::npos ? text : text.substr(slash + 1);
  DIR *dir = opendir(directory.empty() ? zrv::hostPath("/").c_str() : zrv::hostPath(directory).c_str());
  if (dir == nullptr) return -1;
  auto *s = new Search{dir, directory, names};
  // Without a match nothing stays open, and the caller has no handle to close.
  if (!fill(*s, record)) {
    closedir(dir);
    delete s;
    return -1;
  }
  return reinterpret_cast<FindHandle>(s);
}

int _findnext(FindHandle handle, _finddata_t *record) {
  if (handle == -1 || handle == 0) return -1;
  // Reaching the end does not free the search; _findclose is still due.
  return fill(*reinterpret_cast<Search *>(handle), record) ? 0 : -1;
}

int _findclose(FindHandle handle) {
  if (handle == -1) return 0; // "no search" is accepted and ignored
  if (handle == 0) return -1;
  auto *s = reinterpret_cast<Search *>(handle);
  closedir(s->dir);
  delete s;
  return 0;
}
