// Page rendering: a Render turns one template into a page file under the agent directory's
// "html_data", expanding includes and the extension menus and writing each data tag's output;
// HTMLFile is the page file. Paths are host paths as the server hands them ("/opt/zorvan/...");
// files are opened under ZRV_ROOT.
#ifndef ZRV_WEBAGENT_RENDER_H
#define ZRV_WEBAGENT_RENDER_H

#include <ctime>
#include <fstream>
#include <set>
#include <string>

#include "tags.h"

class HTMLFile {
public:
  explicit HTMLFile(const std::string &name);
  ~HTMLFile();
  HTMLFile(const HTMLFile &) = delete;
  HTMLFile &operator=(const HTMLFile &) = delete;

  void Write(const std::string &text);
  void Write(const std::string &tag, ZorvanTagAbstract::TagType mode);
  void CopyFile(const std::string &path);
  const std::string &Name() const { return mName; }

  static std::string MakeName(const std::string &templatePath);
  static HTMLFile *This() { return mCurrent; }

private:
  std::ofstream mFile;
  std::string mName;
  static HTMLFile *mCurrent;
};

class Render {
public:
  explicit Render(const std::string &templatePath);
  virtual ~Render() = default;

  std::string Html();
  std::string operator()(const std::string &templatePath, HTMLFile &page);
  bool CircularInclude(const std::string &templatePath);
  void IncludeExtensions(HTMLFile &page, const std::string &directory);
  void IncludeConfiguredExtension(const std::string &agentDirectory, const std::string &menu,
                                  const std::string &language, HTMLFile &page);
  static bool GetPath(std::string &directory, const std::string &path);
  // The data-freshness time-out T in seconds.
  static int FreshnessSeconds();

  static time_t mCacheExpireTime;

private:
  std::string mPath;
  std::set<std::string> mRendered;
  // The templates being rendered at this moment: the chain of includes that leads to the current one.
  std::set<std::string> mOpen;
};

#endif
