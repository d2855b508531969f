/*
 * Builds and keeps the ordered list of installed extensions from the INI files in the agent
 * directory. LoadConfigFiles drives the work: it sets the base path, passes the files found to
 * ProcessOneFile, sorts the list and then has the combined help compiled from it. An
 * ExtensionConfig puts itself on the shared list when it is constructed, and DeleteConfigData
 * frees the objects again.
 */
#include "extension_config.h"

#include "config_file.h"
#include "daemon.h"
#include "host_path.h"
#include "messages.h"
#include "unixdef.h"

#include <strings.h>

std::vector<ExtensionConfig *> ExtensionConfig::mConfigList;
size_t ExtensionConfig::mPos = 0;
std::string ExtensionConfig::mBasePath;

ExtensionConfig::ExtensionConfig(const std::string &fileName, const std::string &name,
                                 const std::string &manufacturer, const std::string &version,
                                 const std::string &description, const std::string &link,
                                 const std::string &compiledMib, const std::string &menu,
                                 const std::string &helpContents, const std::string &helpIndex,
                                 const std::string &helpMap)
    : mFileName(BackslashToSlash(fileName)), mName(BackslashToSlash(name)),
      mManufacturer(BackslashToSlash(manufacturer)), mVersion(BackslashToSlash(version)),
      mLink(BackslashToSlash(link)), mDescription(BackslashToSlash(description)),
      mCompiledMib(BackslashToSlash(compiledMib)), mMenu(BackslashToSlash(menu)),
      mHelpContents(BackslashToSlash(helpContents)), mHelpIndex(BackslashToSlash(helpIndex)),
      mHelpMap(BackslashToSlash(helpMap)) {
  // The list owns the object from here on and DeleteConfigData calls delete on it, so instances
  // must be created with new.
  mConfigList.push_back(this);
}

std::string ExtensionConfig::BackslashToSlash(std::string text) {
  for (char &c : text)
    if (c == '\\') c = '/';
  return text;
}

// rfind with position 0 can only match at the start, so this is a case-sensitive prefix test.
bool ExtensionConfig::IsZorvan() const {
  return mFileName.rfind(GetInternationalString(IDS_INI_START_ZV), 0) == 0 ||
         mFileName.rfind(GetInternationalString(IDS_INI_START_ZRV), 0) == 0;
}

// The maker test outranks the name: "zz.ini" sorts before "zvbase.ini" because only the latter has
// one of the maker's prefixes.
bool ExtensionConfig::LessThan(const ExtensionConfig &a, const ExtensionConfig &b) {
  if (!a.IsZorvan() && b.IsZorvan()) return true;
  if (a.IsZorvan() && !b.IsZorvan()) return false;
  return a.mFileName < b.mFileName;
}

// Insertion sort: each entry goes in front of the first one it is less than, so entries with equal
// names keep their order. The cursor is left at the end, and Next returns null until First is
// called.
void ExtensionConfig::Sort() {
  std::vector<ExtensionConfig *> sorted;
  for (ExtensionConfig *e : mConfigList) {
    auto at = sorted.begin();
    while (at != sorted.end() && !LessThan(*e, **at)) ++at;
    sorted.insert(at, e);
  }
  mConfigList.swap(sorted);
  mPos = mConfigList.size();
}

ExtensionConfig *ExtensionConfig::First() {
  mPos = 0;
  return mConfigList.empty() ? nullptr : mConfigList[0];
}

// Stepping past the last entry leaves the cursor at the list size, so further calls keep returning
// null.
ExtensionConfig *ExtensionConfig::Next() {
  if (mPos >= mConfigList.size()) return nullptr;
  ++mPos;
  return mPos < mConfigList.size() ? mConfigList[mPos] : nullptr;
}

bool ExtensionConfig::Exists(const std::string &fileName) {
  for (ExtensionConfig *e : mConfigList)
    if (e->mFileName == fileName) return true;
  return false;
}

// Pointers obtained earlier from First, Next or List are invalid after this.
void ExtensionConfig::DeleteConfigData() {
  while (!mConfigList.empty()) {
    delete mConfigList.back();
    mConfigList.pop_back();
  }
  mPos = 0;
}

void ExtensionConfig::ProcessOneFile(const std::string &agentDirectory, const std::string &fileName) {
  ConfigFile file(agentDirectory + fileName);
  const std::string section = GetInternationalString(IDS_CONFIG_CONFIG);
  Pair first;
  // A file with no entry in the configuration section yields no extension.
  if (!file.First(section, first)) return;
  auto value = [&](int id) { return file.Value(section, GetInternationalString(id)); };
  // The pointer is not kept here because the constructor has already put the object on the list.
  new ExtensionConfig(fileName, value(IDS_INI_CFG_NAME), value(IDS_INI_CFG_MANUFACTURER),
                      value(IDS_INI_CFG_VERSION), value(IDS_INI_CFG_DESCRIPTION), value(IDS_INI_CFG_LINK),
                      value(IDS_INI_CFG_MIB), value(IDS_INI_CFG_MENU), value(IDS_INI_CFG_CONTENTS),
                      value(IDS_INI_CFG_INDEX), value(IDS_INI_CFG_MAP));
}

// File names are appended to the directory as it stands, so it must end in a separator. The list
// is not emptied first: a repeated load needs DeleteConfigData before it.
void ExtensionConfig::LoadConfigFiles(const std::string &agentDirectory) {
  mBasePath = BackslashToSlash(agentDirectory);
  const std::string sysgen = mBasePath + GetInternationalString(IDS_WEBAG_SYS_DIR);
  // This also creates the directory when it is missing; CompileHelpFiles later writes its log and
  // map straight into it.
  CleanSysgenDir(sysgen);
  _finddata_t found{};
  FindHandle h = _findfirst((mBasePath + GetInternationalString(IDS_EXT_INI_FILE)).c_str(), &found);
  if (h != -1) {
    const std::string skipped = GetInternationalString(IDS_OSK_CONFIG);
    do {
      // In a do-while loop, continue jumps to the condition, so _findnext still moves on to the
      // next file.
      if (strcasecmp(found.name, skipped.c_str()) == 0) continue;
      ProcessOneFile(mBasePath, found.name);
      writeLogFile("Adding component " + mBasePath + found.name);
    } while (_findnext(h, &found) == 0);
    _findclose(h);
  }
  // Sorting must come before the help is compiled, since list order decides whose file supplies
  // the head and tail of the combined help.
  Sort();
  CompileHelpFiles(sysgen);
}
