// The foundation stand-in agent: the registry objects of the foundation tree that no agent of this
// suite owns, published for the foundation peer manager (zmafdtnpeerd) and kept up to date.
//
//   host/info             the host name and a settable system role and role detail
//   host/filesys.<n>      one row per mounted file system (index, mount point, sizes, usage)
//   threshold/misc        the alarm table's next free row index
//   threshold/entry.<n>   alarm table rows; one row is always kept ready at the next free index,
//                         so that a claim (row status 2) reaches an owner
//
// Alarm rows follow the row-status sequence: 2 claims the ready row (it then reads 3, under
// creation, and a new ready row appears), 5 opens a valid row for change, 1 makes a row valid, 4
// deletes it. Columns are set only while a row is under creation or open for change. The agent
// samples nothing and raises no alarm.
#ifndef ZRV_FOUNDATION_FOUNDATION_AGENT_H
#define ZRV_FOUNDATION_FOUNDATION_AGENT_H

#include "zrvagent/registry.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zrv::foundation {

struct FileSystem {
  int32_t index = 0;
  std::string mount;
  uint64_t sizeMb = 0;
  uint64_t usedMb = 0;
  bool operator==(const FileSystem &) const = default;
};

// The file-system table "<index>\t<mount>\t<size MB>\t<used MB>" (the simulated server's); lines
// that do not parse are passed over.
std::vector<FileSystem> parseFileSystems(const std::string &text);
// The file systems of this host: the simulated server's table when it has one, else the mounted
// block-device file systems of /proc/mounts, measured with statvfs.
std::vector<FileSystem> readFileSystems();

// Alarm-table row status values.
enum RowStatus : int32_t { kValid = 1, kCreateRequest = 2, kUnderCreation = 3, kInvalid = 4, kUnderChange = 5 };

class FoundationAgent {
public:
  // Works in the current directory, the registry root; stamps objects with the registered mailbox.
  FoundationAgent();
  ~FoundationAgent();
  FoundationAgent(const FoundationAgent &) = delete;
  FoundationAgent &operator=(const FoundationAgent &) = delete;

  // Publishes every object (and the alarm rows already in the registry from an earlier run).
  void start();
  // Rereads the host's data; rewrites what changed.
  void refresh();
  // One set request (phase 1 validates, phase 2 applies): 0 accepted, -1 refused.
  int set(const std::string &objectName, int phase, int item, const unsigned char *value, int length);
  // Removes every object file of the agent.
  void removeAll();

  int32_t nextIndex() const { return nextIndex_; }

private:
  struct Object;
  obj *makeHostInfo();
  obj *makeFileSystem(const FileSystem &fs);
  obj *makeAlarmRow(int32_t index);
  void writeNextIndex();
  void makeReadyRow();
  int setAlarm(obj *row, int phase, int item, const unsigned char *value, int length);
  void put(obj *o);
  void drop(const std::string &name);

  std::map<std::string, obj *> objects_; // by object name
  std::vector<FileSystem> filesystems_;
  std::string hostname_;
  int32_t nextIndex_ = 1;
};

} // namespace zrv::foundation

#endif
