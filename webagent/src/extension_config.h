// The installed extensions of the agent: one object per extension INI file ("*.ini" in the agent
// directory, but not "zrvqeld.ini"), read from its "AgentConfiguration" section, in list order
// (other makers' files first, the maker's own "zv"/"zrv" files after them, each by file name).
#ifndef ZRV_WEBAGENT_EXTENSION_CONFIG_H
#define ZRV_WEBAGENT_EXTENSION_CONFIG_H

#include <string>
#include <vector>

class ExtensionConfig {
public:
  ExtensionConfig(const std::string &fileName, const std::string &name, const std::string &manufacturer,
                  const std::string &version, const std::string &description, const std::string &link,
                  const std::string &compiledMib, const std::string &menu, const std::string &helpContents,
                  const std::string &helpIndex, const std::string &helpMap);

  static void LoadConfigFiles(const std::string &agentDirectory);
  // One shared cursor (First/Next); callers that may run beside another walk use List() instead,
  // which keeps its position in the caller's own iterator.
  static ExtensionConfig *First();
  static ExtensionConfig *Next();
  static const std::vector<ExtensionConfig *> &List() { return mConfigList; }
  static int Count() { return static_cast<int>(mConfigList.size()); }
  static bool Exists(const std::string &fileName);
  static void DeleteConfigData();
  static std::string FilePath() { return mBasePath; }
  static void Sort();
  static std::string BackslashToSlash(std::string text);
  static bool LessThan(const ExtensionConfig &a, const ExtensionConfig &b);
  static void ProcessOneFile(const std::string &agentDirectory, const std::string &fileName);

  bool IsZorvan() const;
  std::string FileName() const { return mFileName; }
  std::string Name() const { return mName; }
  std::string Manufacturer() const { return mManufacturer; }
  std::string Version() const { return mVersion; }
  std::string Link() const { return mLink; }
  std::string Description() const { return mDescription; }
  std::string CompiledMib() const { return mCompiledMib; }
  std::string MenuExtension() const { return mMenu; }
  std::string HelpContents() const { return mHelpContents; }
  std::string HelpIndex() const { return mHelpIndex; }
  std::string HelpMap() const { return mHelpMap; }
  bool operator==(const ExtensionConfig &o) const { return mFileName == o.mFileName; }

private:
  std::string mFileName, mName, mManufacturer, mVersion, mLink, mDescription, mCompiledMib, mMenu,
      mHelpContents, mHelpIndex, mHelpMap;

  static std::vector<ExtensionConfig *> mConfigList;
  static size_t mPos;
  static std::string mBasePath;
};

// Help compilation (help.cpp): prepares the help directory and compiles the combined help into it.
void CleanSysgenDir(const std::string &sysgenDirectory);
void CompileHelpFiles(const std::string &sysgenDirectory);

#endif
