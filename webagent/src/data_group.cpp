/*
 * Builds the registry of data groups from INI-style files and ties tags to their groups. A group
 * enters the static map in its constructor and leaves it in its destructor, so creating one with
 * new is enough to register it. Update() walks the files in order of precedence and LoadGroups()
 * skips names already present, which is how the first declaration wins. Tags must exist before
 * loading, because unknown names are passed over.
 */
#include "data_group.h"

#include "config_file.h"
#include "exceptions.h"
#include "extension_config.h"
#include "messages.h"
#include "tags.h"
#include "unixdef.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

std::map<std::string, DataGroup *> DataGroup::mGroupMap;

namespace {

// A level text: a decimal number 0-4, else the default stays.
int levelOf(const std::string &text, int fallback) {
  if (text.empty()) return fallback;
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // Blanks around the number do no harm, as strtol skips leading ones and trailing text is not
  // examined: " 3 " gives 3, while "7" and "abc" give the fallback.
  if (end == text.c_str() || errno != 0 || v < 0 || v > 4) return fallback;
  return static_cast<int>(v);
}

} // namespace

DataGroup::DataGroup(const std::string &name, int readLevel, int writeLevel)
    : mName(name), mReadLevel(readLevel), mWriteLevel(writeLevel), mConfiguredRead(readLevel),
      mConfiguredWrite(writeLevel) {
  // emplace keeps an existing entry, so a second group with the same name is built but not
  // registered.
  mGroupMap.emplace(name, this);
}

// The loader itself stays out of the map; the group it creates is a separate object that the
// registry holds until DeleteAllGroups().
DataGroup::DataGroup(const std::string &directory)
    : mDirectory(directory), mReadLevel(1), mWriteLevel(0), mConfiguredRead(1), mConfiguredWrite(0) {
  const std::string name = GetSystemInfoString(IDS_CONFIG_DEFAULT);
  if (Exists(name)) return;
  int r = 2, w = 0;
  Access(directory + GetSystemInfoString(IDS_CONFIG_FILE), name, r, w);
  if (new (std::nothrow) DataGroup(name, r, w) == nullptr)
    ExceptionThrow(IDS_OUT_OF_MEMORY, 69, "DataGroup", static_cast<_bad_alloc *>(nullptr));
}

DataGroup::~DataGroup() {
  auto it = mGroupMap.find(mName);
  // The pointer is compared because the name may belong to another group, which must stay
  // registered when an unregistered namesake goes.
  if (it != mGroupMap.end() && it->second == this) mGroupMap.erase(it);
}

DataGroup *DataGroup::First() { return mGroupMap.empty() ? nullptr : mGroupMap.begin()->second; }

// Finds its place by name rather than by iterator, so a walk runs in name order; an unknown or
// last name gives null.
DataGroup *DataGroup::Next(const std::string &name) {
  auto it = mGroupMap.find(name);
  if (it == mGroupMap.end() || ++it == mGroupMap.end()) return nullptr;
  return it->second;
}

DataGroup *DataGroup::Group(const std::string &name) {
  auto it = mGroupMap.find(name);
  return it == mGroupMap.end() ? nullptr : it->second;
}

void DataGroup::DeleteAllGroups() {
  // Taken out of the map first, so that a group's destructor never sees the map half emptied.
  std::map<std::string, DataGroup *> groups = std::move(mGroupMap);
  // A moved-from map has no guaranteed content, so it is emptied explicitly.
  mGroupMap.clear();
  for (auto &[name, group] : groups) delete group;
}

// Changes the current level only; a value outside 0-4 is ignored and the old level stays.
void DataGroup::ReadLevel(int level) {
  if (level >= 0 && level <= 4) mReadLevel = level;
}

void DataGroup::WriteLevel(int level) {
  if (level >= 0 && level <= 4) mWriteLevel = level;
}

// Overwrites both results whatever the caller put in them: a missing file, section or entry gives
// read 2 and write 0.
void DataGroup::Access(const std::string &file, const std::string &section, int &readLevel, int &writeLevel) {
  readLevel = 2;
  writeLevel = 0;
  ConfigFile f(file);
  readLevel = levelOf(f.Value(section, GetSystemInfoString(IDS_CONFIG_READ_ACCESS)), readLevel);
  writeLevel = levelOf(f.Value(section, GetSystemInfoString(IDS_CONFIG_WRITE_ACCESS)), writeLevel);
}

void DataGroup::LoadGroups(const std::string &file) {
  std::vector<std::string> names;
  {
    ConfigFile f(file);
    Pair p;
    for (bool more = f.First(GetSystemInfoString(IDS_CONFIG_GROUPS), p); more; more = f.Next(p))
      if (!p.name.empty()) names.push_back(p.name);
  }
  for (const std::string &name : names) {
    if (Exists(name)) continue;
    int r = 2, w = 0;
    Access(file, name, r, w);
    DataGroup *group = new (std::nothrow) DataGroup(name, r, w);
    if (group == nullptr) ExceptionThrow(IDS_OUT_OF_MEMORY, 229, "DataGroup", static_cast<_bad_alloc *>(nullptr));
    ConfigFile f(file);
    Pair p;
    // An entry with no value names a member tag, while one with a value, such as a level, is
    // skipped.
    for (bool more = f.First(name, p); more; more = f.Next(p))
      if (!p.name.empty() && p.value.empty() && ZorvanTagAbstract::TagExists(p.name))
        ZorvanTagAbstract::Tag(p.name)->Security(group);
  }
}

void DataGroup::Update() {
  LoadGroups(mDirectory + GetSystemInfoString(IDS_CONFIG_FILE));
  for (ExtensionConfig *e : ExtensionConfig::List()) LoadGroups(ExtensionConfig::FilePath() + e->FileName());
  _finddata_t found{};
  FindHandle h = _findfirst((mDirectory + GetSystemInfoString(IDS_EXT_CONFIG_FILE)).c_str(), &found);
  if (h == -1) return;
  // _findfirst has already filled in the first match, hence the test at the end.
  do LoadGroups(mDirectory + found.name);
  while (_findnext(h, &found) == 0);
  _findclose(h);
}
