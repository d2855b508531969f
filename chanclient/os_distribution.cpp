// Linux distribution detection from /etc/issue (see os_distribution.h).
#include "os_distribution.h"

#include "host_path.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Finds the distribution by scanning the banner line by line for the vendor texts of a table, then
// looking for that vendor's version texts in the rest of the line. The outcome is kept in three
// globals under one mutex, as pointers to string literals. Each query takes the lock and runs the
// scan first if no vendor is stored yet.
struct Version {
  const char *searched[2]; // either text recognises the version
  const char *text;
};

struct Vendor {
  const char *searched;
  const char *text;
  Version versions[6];
};

// Vendors in the order they are tested; each vendor's versions likewise.
constexpr Vendor kVendors[] = {
    {"Red Hat", "RedHat",
     {{{" 6.2 ", nullptr}, "6.2"}, {{" 7.1 ", nullptr}, "7.1"}, {{" 7.2 ", nullptr}, "7.2"},
      {{" 2.1AS", nullptr}, "AS2.1"}, {{" 7.3 ", nullptr}, "7.3"}, {{" 8.0 ", nullptr}, "8.0"}}},
    {"SuSE", "SuSE",
     {{{" 7.0 ", nullptr}, "7.0"}, {{" 7.2 ", nullptr}, "7.2"}, {{" SLES-7 ", nullptr}, "SLES-7"},
      {{" SLES 8 ", " SLES-8 "}, "SLES-8"}}},
    {"UnitedLinux", "UnitedLinux", {{{" 1.0", nullptr}, "1.0"}}},
    {"Caldera", "Caldera", {{{" 3.1.1", nullptr}, "3.1.1"}, {{" 3.1", nullptr}, "3.1"}}},
};

std::mutex g_mutex;
const char *g_vendor = nullptr; // null until the detection ran
const char *g_version = nullptr;
int g_result = ZRV_DIST_UNKNOWN;

const char *findVersion(const Vendor &v, const char *from) {
  // The first hit wins, so table order matters: " 3.1" also occurs in " 3.1.1", which must
  // therefore stand before it.
  for (const Version &ver : v.versions) {
    // Unused entries are zero-filled, so a null text ends a short list; Red Hat fills all six.
    if (ver.text == nullptr) break;
    for (const char *s : ver.searched)
      if (s != nullptr && std::strstr(from, s) != nullptr) return ver.text;
  }
  return nullptr;
}

void detect() {
  // A non-null vendor marks the detection as done, so a missing file is remembered too and not
  // tried again.
  g_vendor = "Unknown";
  g_version = nullptr;
  FILE *f = std::fopen(zrv::hostPath("/etc/issue").c_str(), "r");
  if (f == nullptr) {
    g_result = ZRV_DIST_NO_ISSUE;
    return;
  }
  g_result = ZRV_DIST_UNKNOWN;
  char line[128]; // a longer line is read in pieces of up to 127 characters
  while (std::fgets(line, sizeof line, f) != nullptr) {
    for (const Vendor &v : kVendors) {
      const char *at = std::strstr(line, v.searched);
      if (at == nullptr) continue;
      // A vendor without a version does not end the scan: a later line may supply the version or
      // name another vendor, which replaces this one.
      g_vendor = v.text;
      g_result = ZRV_DIST_VENDOR_ONLY;
      if (const char *ver = findVersion(v, at)) {
        g_version = ver;
        g_result = ZRV_DIST_KNOWN;
        std::fclose(f);
        return;
      }
      break;
    }
  }
  std::fclose(f);
}

// The caller must hold g_mutex, which is not recursive.
void ensureDetected() {
  if (g_vendor == nullptr) detect();
}

} // namespace

extern "C" {

int get_os_distribution(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ensureDetected();
  return g_result;
}

int is_os_distribution(const char *vendor, const char *version) {
  if (vendor == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  ensureDetected();
  if (std::strcmp(g_vendor, vendor) != 0) return 0;
  if (version == nullptr) return 1;
  return g_version != nullptr && std::strcmp(g_version, version) == 0 ? 1 : 0;
}

const char *zrv_os_vendor(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ensureDetected();
  return g_vendor;
}

const char *zrv_os_version(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ensureDetected();
  return g_version;
}

void zrv_reset_os_distribution(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The null vendor is what makes the next query scan again.
  g_vendor = nullptr;
  g_version = nullptr;
  g_result = ZRV_DIST_UNKNOWN;
}

} // extern "C"
