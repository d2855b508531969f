// Index of the registry objects present, for the getnext search of the registry lookup.
//
// The index is read from the registry directories of the served definitions and kept until one of
// them changes: an inotify watch on the registry root and on each directory reports every name
// created, removed or renamed there, and the next lookup reads the directories again. Object
// contents are not kept; an answer still reads its object file anew. Where inotify is not
// available the index is read again for every lookup, so answers never come from a stale index.
#ifndef ZRVAGENT_REGISTRY_INDEX_H
#define ZRVAGENT_REGISTRY_INDEX_H

#include <cstdint>
#include <string>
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
};

// Parses an object file name's instance suffix ("3", "1.12"); false unless it is 1 to 5 numbers,
// each from 0 to 268435454 (the instances a getnext may offer).
bool parseRowInstance(const char *suffix, RowInstance &out);

} // namespace zrv::agent

#endif
