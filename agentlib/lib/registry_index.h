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
//
// Taking the events costs a read of the queue per lookup, mostly finding it empty. One thread of the
// process (the one that answers a link's requests) may instead be told of each queued event by a
// signal (SIGIO, delivered to that thread alone and handled before any of its system calls returns
// to it): its lookups read the queue only after a signal came, which a write has sent before it
// returns, so they too never answer from a content older than a finished write.
#ifndef ZRVAGENT_REGISTRY_INDEX_H
#define ZRVAGENT_REGISTRY_INDEX_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zrvagent/mibdefs.h"

namespace zrv::agent {

// A table row's instance numbers, compared as unsigned sub-identifiers (shorter prefix first).
using RowInstance = std::vector<uint32_t>;

class RegistryIndex {
public:
  // Present objects of one registry object path (root-relative, without instance suffix), and the
  // kept contents of their files (empty: not kept).
  struct PathObjects {
    bool scalar = false;          // the file "<path>" exists
    std::vector<RowInstance> rows; // "<path>.<n>[.<n>...]", sorted, numbers 0 to 268435454
    bool watched = false;          // its directory is watched: a content may be kept
    std::vector<char> scalarContent;
    std::vector<std::vector<char>> rowContents; // one per row
  };

  // A present object of the index: its path's place and row (-1: the scalar). Contents are kept by
  // slot, so a lookup that has found its object in the index finds its content without a search.
  struct Slot {
    int path = -1;
    int row = -1;
    explicit operator bool() const { return path >= 0; }
  };

  // Brings the index up to date for the registry root and the current definition array.
  void refresh(const std::string &root);

  // The first definition at or after `from` that has any object, or -1.
  int nextPresentDefinition(int from) const;
  // The objects of definition idx (empty when it has none).
  const PathObjects &objectsOf(int idx) const;
  // The slot of definition idx's scalar (row null) or of its row `row` (a row of objectsOf(idx));
  // empty when the definition has no path.
  Slot slotOf(int idx, const RowInstance *row) const;
  // The slot of definition idx's object with the instance numbers given (none for a scalar); empty
  // when the index does not hold that object.
  Slot findSlot(int idx, const uint32_t *instance, size_t count) const;

  // Makes the calling thread the one told of queued events by SIGIO (see above): installs the
  // signal's handler and unblocks it in this thread. False, and the thread reads the queue at every
  // lookup as the others do, when another thread is already the one or the process handles SIGIO
  // itself. The thread's interrupted system calls are restarted.
  static bool signalThisThread();
  // Whether the calling thread is that one.
  static bool onSignalledThread();

  // Whether the last refresh may be trusted until a change is reported.
  bool watched() const { return inotifyFd_ >= 0 && fresh_; }

  // The kept content of the object file of a slot (as the registry reader returned it), or null.
  // Valid until the next refresh or keepObject.
  const std::vector<char> *keptObject(Slot slot) const;
  // Keeps the content of a slot's object file, read after the last refresh, when its directory is
  // watched; the kept content, or null when it is not kept.
  const std::vector<char> *keepObject(Slot slot, const void *object, size_t size);

  ~RegistryIndex();

private:
  void rebuild(const std::string &root);
  bool changed();
  void closeWatch();
  void signalEvents();
  std::vector<char> *contentOf(Slot slot);
  Slot slotOfFile(const std::map<std::string, int, std::less<>> &bases, const char *name, size_t length) const;
  void dropContents();

  std::string root_;
  const void *defs_ = nullptr;
  int defCount_ = -1;
  bool fresh_ = false;
  int inotifyFd_ = -1;
  bool signalling_ = false;      // the watch's events signal the signalled thread
  bool signalTried_ = false;     // signalEvents was called for the watch
  unsigned long signalsRead_ = 0; // the signals handled when the queue was last read
  std::vector<PathObjects> paths_; // one per distinct path
  std::vector<int> pathOf_;        // definition index -> paths_ index (-1: none)
  std::vector<int> nextPresent_;   // definition index -> first present definition at or after it
  // Watch descriptor -> the paths of its directory (base name -> paths_ index).
  std::map<int, std::map<std::string, int, std::less<>>> watchedDirectory_;
  size_t contentCount_ = 0; // contents kept
  size_t contentBytes_ = 0;
};

// Parses an object file name's instance suffix ("3", "1.12"); false unless it is 1 to 5 numbers,
// each from 0 to 268435454 (the instances a getnext may offer).
bool parseRowInstance(const char *suffix, RowInstance &out);

// Reads of an index's event queue made so far in the process (for the tests).
unsigned long registryEventReads();

} // namespace zrv::agent

#endif
