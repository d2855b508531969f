// Runtime functions of another platform that the agent's code calls by name: number-to-text in a
// base, upper-casing, case-insensitive comparison, the system directory and a directory search
// that returns one matching entry at a time. Directory searches take host paths and resolve them
// under ZRV_ROOT.
#ifndef ZRV_WEBAGENT_UNIXDEF_H
#define ZRV_WEBAGENT_UNIXDEF_H

#include <cstdint>
#include <string>

char *itoa(int value, char *buffer, int base);
char *ltoa(long value, char *buffer, int base);
char *utoa(unsigned value, char *buffer, int base);
char *ultoa(unsigned long value, char *buffer, int base);
char *strupr(char *text);
int webstricmp(const char *a, const char *b);
int webstrnicmp(const char *a, const char *b, unsigned long length);
int GetSystemDirectory(char *buffer, unsigned length);

struct _finddata_t {
  uint32_t attrib;      // mode bits as stat reports them (0x4000: a directory)
  int32_t time_create;  // status change time
  int32_t time_access;
  int32_t time_write;
  uint32_t size;
  char name[260];
};

// A search handle: the search's state, or -1 for "no search".
using FindHandle = intptr_t;

// Whether a host path names an existing file or directory.
bool FileExists(const std::string &hostPath);

bool check_file(const char *name, const char *pattern);
FindHandle _findfirst(const char *pattern, _finddata_t *record);
int _findnext(FindHandle handle, _finddata_t *record);
int _findclose(FindHandle handle);

#endif
