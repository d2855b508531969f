// Help compilation: the extensions' per-language help contents and index files (HTML lists of
// topics) are joined into one contents page and one index page per language under the agent's
// "sysgen" directory, their links rewritten to where the server serves them, and their help maps
// into one "helpmap.js". A change log, "helpfile.log", records each source used.
#ifndef ZRV_WEBAGENT_HELP_H
#define ZRV_WEBAGENT_HELP_H

#include <list>
#include <string>

class HelplogItem {
public:
  explicit HelplogItem(const std::string &line);
  HelplogItem(const std::string &name, const std::string &date, const std::string &size)
      : mName(name), mDate(date), mSize(size) {}
  const std::string &Name() const { return mName; }
  const std::string &Date() const { return mDate; }
  const std::string &Size() const { return mSize; }
  static char Separator() { return '\t'; }
  bool Same(const HelplogItem &o) const { return mName == o.mName && mDate == o.mDate && mSize == o.mSize; }
  bool operator==(const HelplogItem &o) const { return mName == o.mName; }
  bool operator<(const HelplogItem &o) const { return mName < o.mName; }

private:
  std::string mName, mDate, mSize;
};

class HelplogFile {
public:
  explicit HelplogFile(const std::string &path);
  bool CheckForItem(const HelplogItem &item);
  bool AllItemsCheck(const std::list<HelplogItem> &current);
  void UpdateFile(std::list<HelplogItem> &current);
  void OutputToFile();
  void AddItem(const std::string &name, const std::string &date, const std::string &size) {
    mRecorded.emplace_back(name, date, size);
  }
  void ClearUnchecked() { mRecorded.clear(); }
  const std::list<HelplogItem> &Recorded() const { return mRecorded; }

private:
  void ParseFile();

  std::string mPath;
  std::list<HelplogItem> mChecked;
  std::list<HelplogItem> mRecorded;
};

class WebhelpItem {
public:
  WebhelpItem(const std::string &raw, const std::string &linkDirectory);
  const std::string &Name() const { return mName; }
  const std::string &RawText() const { return mRaw; }
  bool operator<(const WebhelpItem &o) const { return mName < o.mName; }

private:
  void ParseName();
  void TranslateHelpMappings(const std::string &linkDirectory);

  std::string mName;
  std::string mRaw;
};

class WebhelpFile {
public:
  explicit WebhelpFile(const std::string &path);
  void AddOn(WebhelpFile &other);
  void Merge(WebhelpFile &other);
  void OutputToFile(const std::string &path) const;
  const std::list<WebhelpItem> &Items() const { return mItems; }
  const std::string &Head() const { return mHead; }
  const std::string &Tail() const { return mTail; }

private:
  void ExtractLinkPath(const std::string &path);
  void ParseFile(const std::string &path);

  std::string mHead;
  std::string mTail;
  std::list<WebhelpItem> mItems;
  std::string mLinkPath;
};

namespace Help {
std::string InsertLangPath(const std::string &path, const std::string &language);
bool FileExists(const std::string &path);
bool FileProperties(const std::string &path, std::string &date, std::string &size);
void CompileOneLangHelp(const std::string &language, const std::string &sysgen);
void CompileHelpMaps(const std::string &sysgen);
} // namespace Help

#endif
