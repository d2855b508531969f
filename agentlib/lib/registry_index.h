// Index of the registry objects present, for the getnext search of the registry lookup, and the
// contents of the object files the lookup has read.
//
// The index is read from the registry directories of the served definitions and kept until one of
// them changes: an inotify watch on the registry root and on each directory reports every name
// created, removed or renamed there, and the next lookup reads the directories again. The same
// watches report every write to a file in those directories (agents rewrite their objects in
// place): a kept content is dropped when its file is written, and any other change drops them all.
// Every lookup first takes the events queued, and a write has queued its event when it returns,
// so a lookup never answers from a content older than a write finished before it. Where inotify
// is not available the index is read again for every lookup and no content is kept.
#ifndef ZRVAGENT_REGISTRY_INDEX_H
#define ZRVAGENT_REGISTRY_INDEX_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "zrvagent/mibdefs.h"

namespace zrv::agent {

// A table row's instance numbers, compared as unsigned sub-identifiers (shorter prefix first).
using RowInstance = std::vector<uint32_t>;

class RegistryIndex {
public:
  // Present objects of one registry object path (root-relative, without instance suffix).
  struct PathObjects {
    bool scalar = false;          // the file "<path>" exists
    std::vector<RowInstance> rows; // "<path>.<n>[.<n>...]", sorted, numbers 0 to 268435454
  };

  // Brings the index up to date for the registry root and the current definition array.
  void refresh(const std::string &root);

  // The first definition at or after `from` that has any object, or -1.
  int nextPresentDefinition(int from) const;
  // The objects of definition idx (empty when it has none).
  const PathObjects &objectsOf(int idx) const;

  // Whether the last refresh may be trusted until a change is reported.
  bool watched() const { return inotifyFd_ >= 0 && fresh_; }

  // The kept content of the object file at `path` (as the registry reader returned it), or null.
  // Valid until the next refresh or keepObject.
  const std::vector<char> *keptObject(const std::string &path) const;
  // Keeps an object file's content, read after the last refresh, when its directory is watched; the
  // kept content, or null when it is not kept.
  const std::vector<char> *keepObject(const std::string &path, const void *object, size_t size);

  ~RegistryIndex();

private:
  void rebuild(const std::string &root);
  bool changed();
  void closeWatch();

  std::string root_;
  const void *defs_ = nullptr;
  int defCount_ = -1;
  bool fresh_ = false;
  int inotifyFd_ = -1;
  std::vector<PathObjects> paths_; // one per distinct path
  std::vector<int> pathOf_;        // definition index -> paths_ index (-1: none)
  std::vector<int> nextPresent_;   // definition index -> first present definition at or after it
  std::map<int, std::string> watchedDirectory_; // watch descriptor -> directory
  std::set<std::string> watchedDirectories_;
  std::unordered_map<std::string, std::vector<char>> contents_; // object file path -> content
  size_t contentBytes_ = 0;
};

// Parses an object file name's instance suffix ("3", "1.12"); false unless it is 1 to 5 numbers,
// each from 0 to 268435454 (the instances a getnext may offer).
bool parseRowInstance(const char *suffix, RowInstance &out);

} // namespace zrv::agent

#endif
