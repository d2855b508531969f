// Data groups: named sets of tags sharing one read level and one write level (0-4), declared in
// the agent's INI file, the extensions' INI files and "*.dgp" files. The first file that declares
// a group decides its levels and tags.
//
// A group keeps the levels its file configured apart from the levels of the current request: the
// rights a request's user has (server request 2005) only ever lower the configured levels, and a
// configured level of 0 grants nothing, whatever the server answers for it.
#ifndef ZRV_WEBAGENT_DATA_GROUP_H
#define ZRV_WEBAGENT_DATA_GROUP_H

#include <map>
#include <string>

class DataGroup {
public:
  DataGroup(const std::string &name, int readLevel, int writeLevel);
  // A loader for one agent directory (ending with "/"): registers the group "Default".
  explicit DataGroup(const std::string &directory);
  // A registered group leaves the registry when it is destroyed, so the registry never holds a
  // group that is gone (one on a caller's stack, or one deleted by its owner).
  ~DataGroup();
  DataGroup(const DataGroup &) = delete;
  DataGroup &operator=(const DataGroup &) = delete;

  static int Count() { return static_cast<int>(mGroupMap.size()); }
  static DataGroup *First();
  static DataGroup *Next(const std::string &name);
  static DataGroup *Group(const std::string &name);
  static bool Exists(const std::string &name) { return mGroupMap.count(name) != 0; }
  static void DeleteAllGroups();

  void Access(const std::string &file, const std::string &section, int &readLevel, int &writeLevel);
  void LoadGroups(const std::string &file);
  void Update();

  const std::string &Name() const { return mName; }
  int ReadLevel() const { return mReadLevel; }
  int WriteLevel() const { return mWriteLevel; }
  void ReadLevel(int level);
  void WriteLevel(int level);
  bool Read() const { return mReadLevel > 0; }
  bool Write() const { return mWriteLevel > 0; }
  int ConfiguredReadLevel() const { return mConfiguredRead; }
  int ConfiguredWriteLevel() const { return mConfiguredWrite; }

private:
  std::string mName;
  std::string mDirectory;
  int mReadLevel;
  int mWriteLevel;
  int mConfiguredRead;
  int mConfiguredWrite;

  static std::map<std::string, DataGroup *> mGroupMap;
};

#endif
