/*
 * Combines the help files of the installed extensions into one contents file and one index file
 * per language, plus a joined help map. CompileHelpFiles lists the help files that exist with
 * their time and size and compares them with the change log; if the comparison fails, it compiles
 * and then rewrites the log. WebhelpFile splits a help page into head, list items and tail, so
 * that items of several pages can be put into the first page's frame. CleanSysgenDir prepares the
 * output directory and has to run before compilation.
 */
#include "help.h"

#include "daemon.h"
#include "extension_config.h"
#include "host_path.h"
#include "messages.h"
#include "unixdef.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

namespace {

// CompileHelpFiles keeps a flag per language at the same index as in this table.
const int kLanguages[] = {IDS_ENGLISH_DIRECTORY, IDS_JAPAN_DIRECTORY,   IDS_FRENCH_DIRECTORY,
                          IDS_GERMAN_DIRECTORY,  IDS_SPANISH_DIRECTORY, IDS_ITALIAN_DIRECTORY};

void logLine(int id, const std::string &what) { writeLogFile(GetInternationalString(id) + what); }

// Reads lines of at most limit - 1 characters; the rest of a longer line comes as the next line.
bool readLine(std::istream &in, std::string &line, std::streamsize limit) {
  std::vector<char> buffer(static_cast<size_t>(limit));
  in.getline(buffer.data(), limit);
  const std::streamsize got = in.gcount();
  line.assign(buffer.data());
  // getline sets the fail bit when the buffer fills before a newline is found. Unless it is
  // cleared, each later read on the stream would fail.
  if (in.fail() && !in.eof() && got > 0) {
    in.clear(); // a cut line: go on with its rest
    return true;
  }
  // gcount includes the newline, so a blank line counts as 1 and is still delivered as a line.
  return got > 0 || !in.eof();
}

} // namespace

// ---- Change log -----------------------------------------------------------------------------

HelplogItem::HelplogItem(const std::string &line) {
  std::string *fields[3] = {&mName, &mDate, &mSize};
  size_t field = 0;
  for (size_t i = 0; i < line.size() && field < 3;) {
    size_t tab = line.find('\t', i);
    *fields[field++] = line.substr(i, tab == std::string::npos ? std::string::npos : tab - i);
    if (tab == std::string::npos) break;
    i = line.find_first_not_of('\t', tab);
    if (i == std::string::npos) break;
  }
}

HelplogFile::HelplogFile(const std::string &path) : mPath(path) { ParseFile(); }

void HelplogFile::ParseFile() {
  std::ifstream in(zrv::hostPath(mPath));
  // Without a readable log both lists stay empty, so any help file that exists now will fail the
  // check.
  if (!in.is_open()) {
    logLine(IDS_LOGMSG_FILEOPENERR, mPath);
    return;
  }
  std::string line;
  while (true) {
    bool more = readLine(in, line, 128);
    mRecorded.emplace_back(more ? line : std::string());
    if (!more || in.eof()) break;
  }
}

// A match moves the entry from the recorded list to the checked one, so what remains in mRecorded
// has not been seen among the current files. The item must not itself be an element of mRecorded,
// because it is still used after the removal there.
bool HelplogFile::CheckForItem(const HelplogItem &item) {
  for (const HelplogItem &r : mRecorded)
    if (r.Same(item)) {
      // Removing elements inside the range loop is possible only because the function returns
      // before the iterator is used again.
      mRecorded.remove_if([&](const HelplogItem &x) { return x.Name() == item.Name(); });
      mChecked.push_back(item);
      return true;
    }
  // Two extensions may name the same help file. Its record has gone to mChecked after the first
  // time, so the second is looked up there.
  for (const HelplogItem &c : mChecked)
    if (c.Same(item)) return true;
  return false;
}

// One new or changed file is enough for false. Otherwise the result depends on whether records are
// left over, which is how a file that has since been deleted shows up.
bool HelplogFile::AllItemsCheck(const std::list<HelplogItem> &current) {
  for (const HelplogItem &item : current)
    if (!CheckForItem(item)) return false;
  return mRecorded.empty();
}

// Takes over the nodes of the caller's list by splicing, so current is empty afterwards.
void HelplogFile::UpdateFile(std::list<HelplogItem> &current) {
  mChecked.clear();
  mRecorded.clear();
  mRecorded.splice(mRecorded.end(), current);
  OutputToFile();
}

void HelplogFile::OutputToFile() {
  keepLogPrivate(zrv::hostPath(mPath));
  std::ofstream out(zrv::hostPath(mPath), std::ios::trunc);
  if (!out) {
    logLine(IDS_LOGMSG_FILEOPENERR, mPath);
    return;
  }
  for (const auto *list : {&mChecked, &mRecorded})
    for (const HelplogItem &i : *list)
      out << i.Name() << HelplogItem::Separator() << i.Date() << HelplogItem::Separator() << i.Size()
          << HelplogItem::Separator() << "\n";
}

// ---- Help list files ------------------------------------------------------------------------

WebhelpItem::WebhelpItem(const std::string &raw, const std::string &linkDirectory) : mRaw(raw) {
  ParseName();
  TranslateHelpMappings(linkDirectory);
}

// Takes the name from the first parameter element that has both the name marker and a quoted
// value, and passes over incomplete ones. If there is none, mName stays empty.
void WebhelpItem::ParseName() {
  const std::string start = GetInternationalString(IDS_WEBHELP_PARAM_START);
  const std::string end = GetInternationalString(IDS_WEBHELP_PARAM_END);
  const std::string nameMarker = GetInternationalString(IDS_WEBHELP_NAME_EQ_NAME);
  const std::string valueStart = GetInternationalString(IDS_WEBHELP_VALUE_START);
  const std::string valueEnd = GetInternationalString(IDS_WEBHELP_VALUE_END);
  for (size_t at = mRaw.find(start); at != std::string::npos; at = mRaw.find(start, at + 1)) {
    size_t close = mRaw.find(end, at);
    std::string element = mRaw.substr(at, close == std::string::npos ? std::string::npos : close - at);
    size_t value = element.find(valueStart);
    if (element.find(nameMarker) == std::string::npos || value == std::string::npos) continue;
    size_t quote = element.find(valueEnd, value + valueStart.size());
    if (quote == std::string::npos) continue;
    mName = element.substr(value + valueStart.size(), quote - value - valueStart.size());
    return;
  }
}

// Puts the page's directory in front of each local link, since the combined file is stored
// elsewhere and relative links would no longer resolve. With the directory "/d/", the value
// "a.htm" becomes "/d/a.htm".
void WebhelpItem::TranslateHelpMappings(const std::string &linkDirectory) {
  if (linkDirectory.empty()) return;
  const std::string local = GetInternationalString(IDS_WEBHELP_LOCAL);
  const std::string valueStart = GetInternationalString(IDS_WEBHELP_VALUE_START);
  for (size_t at = mRaw.find(local); at != std::string::npos;) {
    size_t value = mRaw.find(valueStart, at + local.size());
    if (value == std::string::npos) return; // a link marker without a value ends the rewriting
    size_t insert = value + valueStart.size();
    mRaw.insert(insert, linkDirectory);
    // The search resumes behind the inserted text, so a marker that happens to occur in the
    // directory itself is not matched.
    at = mRaw.find(local, insert + linkDirectory.size());
  }
}

WebhelpFile::WebhelpFile(const std::string &path) {
  ExtractLinkPath(path);
  ParseFile(path);
}

void WebhelpFile::ExtractLinkPath(const std::string &path) {
  const std::string agent = GetSystemInfoString(IDS_ISAPI_SUBDIR);
  size_t at = path.find(agent);
  // The length test keeps the substr below from starting past the end of the path, which would
  // throw.
  if (at == std::string::npos || at + agent.size() + 1 > path.size()) {
    logLine(IDS_LOGMSG_BADHELPPATH, path);
    return;
  }
  std::string rest = path.substr(at + agent.size() + 1);
  // Two cuts remove the file name and then the language directory: "help/xx/c.htm" becomes
  // "help/xx" and then "help". A path with fewer levels is logged and leaves the link path empty.
  for (int cut = 0; cut < 2; ++cut) {
    size_t sep = rest.find_last_of("/\\");
    if (sep == std::string::npos) {
      logLine(IDS_LOGMSG_BADHELPPATH, path);
      mLinkPath.clear();
      return;
    }
    rest.erase(sep);
  }
  mLinkPath = rest;
}

// Reads the page in two phases: text up to the first list item goes into mHead, then lines are
// gathered into items until the outer list closes, and the rest becomes mTail. Items are built
// with the link directory, so their links are already rewritten when they are stored.
void WebhelpFile::ParseFile(const std::string &path) {
  const std::string li = GetInternationalString(IDS_WEBHELP_ITEM_START);
  const std::string ul = GetInternationalString(IDS_WEBHELP_LIST_START);
  const std::string endUl = GetInternationalString(IDS_WEBHELP_LIST_END);
  std::ifstream in(zrv::hostPath(path));
  if (!in.is_open()) {
    logLine(IDS_LOGMSG_FILEOPENERR, path);
    return;
  }
  const std::string agent = GetSystemInfoString(IDS_ISAPI_SUBDIR);
  // The link directory starts at the agent's subdirectory and runs to the last slash, which is
  // kept: for "/srv/AGENT/help/c.htm", with AGENT as that subdirectory, it is "/AGENT/help/".
  std::string link = path.find(agent) != std::string::npos ? "/" + path.substr(path.find(agent)) : path;
  size_t slash = link.rfind('/');
  link = slash == std::string::npos ? std::string() : link.substr(0, slash);
  if (!link.empty()) link += "/";

  std::string line, item;
  bool inItems = false;
  while (readLine(in, line, 1024)) {
    line += "\n";
    size_t at = line.find(li);
    if (at == std::string::npos) {
      mHead += line;
      continue;
    }
    mHead += line.substr(0, at);
    item = line.substr(at);
    inItems = true;
    break;
  }
  if (!inItems) return; // no list: the head holds the whole file
  // Counts the lists open inside the current item. An item marker splits only at depth 0, so a
  // nested list stays whole within its outer item and moves with it when files are combined.
  int depth = 0;
  while (readLine(in, line, 1024)) {
    line += "\n";
    const size_t hasLi = line.find(li), hasUl = line.find(ul), hasEnd = line.find(endUl);
    // Lines are sorted by a single marker, so one holding several kinds cannot be placed. Parsing
    // stops there: items already stored remain, but the pending one is not added.
    if ((hasLi != std::string::npos) + (hasUl != std::string::npos) + (hasEnd != std::string::npos) > 1) {
      logLine(IDS_LOGMSG_BADHELPFILE, path);
      return;
    }
    if (hasLi != std::string::npos && depth == 0) {
      // Text in front of the marker still belongs to the previous item, which is complete at this
      // point.
      item += line.substr(0, hasLi);
      if (!item.empty()) mItems.emplace_back(item, link);
      item = line.substr(hasLi);
    } else if (hasUl != std::string::npos) {
      ++depth;
      item += line;
    } else if (hasEnd != std::string::npos && depth == 0) {
      // The closing marker itself goes into the tail, so items appended later are written before
      // it and stay inside the list.
      mTail = line.substr(hasEnd);
      if (!item.empty()) {
        item += line.substr(0, hasEnd);
        mItems.emplace_back(item, link);
      }
      while (readLine(in, line, 1024)) mTail += line + "\n";
      return;
    } else if (hasEnd != std::string::npos) {
      --depth;
      item += line;
    } else {
      item += line;
    }
  }
}

// Moves the items and leaves the other file's list empty. Its head and tail are not taken, so the
// combined page keeps a single frame.
void WebhelpFile::AddOn(WebhelpFile &other) { mItems.splice(mItems.end(), other.mItems); }

// std::list::merge expects both lists to be in order by the item's operator< already; nothing here
// sorts them.
void WebhelpFile::Merge(WebhelpFile &other) { mItems.merge(other.mItems); }

void WebhelpFile::OutputToFile(const std::string &path) const {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) {
    const std::string dir = path.substr(0, slash);
    struct stat st {};
    // mkdir creates only the last level, so the parent directory must already exist. A failure is
    // logged, and the open below then fails and is logged too.
    if (stat(zrv::hostPath(dir).c_str(), &st) != 0 && mkdir(zrv::hostPath(dir).c_str(), 0700) != 0)
      logLine(IDS_LOGMSG_DIRCREATEERR, dir);
  }
  std::ofstream out(zrv::hostPath(path), std::ios::trunc);
  if (!out) {
    logLine(IDS_LOGMSG_FILEOPENERR, path);
    return;
  }
  out << mHead << "\n";
  for (const WebhelpItem &i : mItems) out << i.RawText() << "\n";
  out << mTail << "\n";
}

// ---- Compilation ----------------------------------------------------------------------------

namespace Help {

// The language string has to bring its own leading separator: "help/c.htm" with "/xx" becomes
// "help/xx/c.htm". A path without a separator is returned unchanged.
std::string InsertLangPath(const std::string &path, const std::string &language) {
  size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return path;
  return path.substr(0, sep) + language + path.substr(sep);
}

// The path is used as a search pattern. It also finds directories, which CleanSysgenDir relies on.
bool FileExists(const std::string &path) {
  _finddata_t found{};
  FindHandle h = _findfirst(path.c_str(), &found);
  if (h == -1) return false;
  _findclose(h);
  return true;
}

bool FileProperties(const std::string &path, std::string &date, std::string &size) {
  _finddata_t found{};
  FindHandle h = _findfirst(path.c_str(), &found);
  if (h == -1) return false;
  _findclose(h);
  // Time and size are turned into text because the change log holds them as strings.
  date = std::to_string(found.time_write);
  size = std::to_string(found.size);
  return true;
}

// Runs once for the contents, where files are appended in list order, and once for the index,
// where their items are merged. The first file found supplies head and tail for the result, and if
// none is found nothing is written.
void CompileOneLangHelp(const std::string &language, const std::string &sysgen) {
  const std::string english = GetInternationalString(IDS_ENGLISH_DIRECTORY);
  for (bool contents : {true, false}) {
    std::unique_ptr<WebhelpFile> combined;
    for (const ExtensionConfig *e : ExtensionConfig::List()) {
      const std::string h = contents ? e->HelpContents() : e->HelpIndex();
      if (h.empty()) continue;
      std::string p = InsertLangPath(ExtensionConfig::FilePath() + h, language);
      // An extension without a page in this language contributes its English one, so its help is
      // not absent from the combined file.
      if (!FileExists(p) && language != english) p = InsertLangPath(ExtensionConfig::FilePath() + h, english);
      if (!FileExists(p)) {
        logLine(IDS_LOGMSG_NOHELPFOUND, h);
        continue;
      }
      auto file = std::make_unique<WebhelpFile>(p);
      if (!combined) combined = std::move(file);
      else if (contents) combined->AddOn(*file);
      else combined->Merge(*file);
    }
    if (combined)
      combined->OutputToFile(sysgen + language + "/" +
                             GetInternationalString(contents ? IDS_HELP_CONTENTS_FILE : IDS_HELP_INDEX_FILE));
  }
}

// Joins the map files byte for byte in list order. Maps do not depend on the language, so there is
// one result, and it is created empty when no extension has a map.
void CompileHelpMaps(const std::string &sysgen) {
  const std::string path = sysgen + "/" + GetInternationalString(IDS_HELP_MAP_FILE);
  std::ofstream out(zrv::hostPath(path), std::ios::binary | std::ios::trunc);
  if (!out) {
    logLine(IDS_LOGMSG_FILEOPENERR, path);
    return;
  }
  for (const ExtensionConfig *e : ExtensionConfig::List()) {
    if (e->HelpMap().empty()) continue;
    const std::string p = ExtensionConfig::FilePath() + e->HelpMap();
    if (!FileExists(p)) {
      logLine(IDS_LOGMSG_NOHELPFOUND, p);
      continue;
    }
    std::ifstream in(zrv::hostPath(p), std::ios::binary);
    if (!in) {
      logLine(IDS_LOGMSG_FILEOPENERR, p);
      continue;
    }
    // The last read usually comes up short and fails, but gcount still tells how much arrived: a
    // 1200-byte file is copied as 512, 512 and 176 bytes.
    char block[512];
    while (in.read(block, sizeof block) || in.gcount() > 0) out.write(block, in.gcount());
  }
}

} // namespace Help

// The help directory: made when missing; otherwise its language directories are emptied and
// removed (files directly in it, the log and the help map among them, stay).
void CleanSysgenDir(const std::string &sysgen) {
  if (!Help::FileExists(sysgen)) {
    if (mkdir(zrv::hostPath(sysgen).c_str(), 0700) != 0) logLine(IDS_LOGMSG_DIRCREATEERR, sysgen);
    return;
  }
  _finddata_t found{};
  FindHandle h = _findfirst((sysgen + "/*").c_str(), &found);
  if (h == -1) return;
  do {
    // Skipping names that begin with a dot keeps "." and ".." out, so the deletion below stays
    // inside this directory.
    if ((found.attrib & 0x4000) == 0 || found.name[0] == '.') continue;
    const std::string dir = sysgen + "/" + found.name;
    _finddata_t inner{};
    FindHandle f = _findfirst((dir + "/*.*").c_str(), &inner);
    if (f != -1) {
      do
        if ((inner.attrib & 0x4000) == 0) unlink(zrv::hostPath(dir + "/" + inner.name).c_str());
      while (_findnext(f, &inner) == 0);
      _findclose(f);
    }
    // rmdir succeeds only on an empty directory, so one that still holds something, such as a
    // subdirectory, is left in place.
    rmdir(zrv::hostPath(dir).c_str());
  } while (_findnext(h, &found) == 0);
  _findclose(h);
}

void CompileHelpFiles(const std::string &sysgen) {
  std::list<HelplogItem> current;
  // A language is compiled only if at least one extension has a page of its own in it; otherwise
  // the result would consist of English fallbacks alone.
  std::vector<bool> hasHelp(std::size(kLanguages), false);
  for (size_t l = 0; l < std::size(kLanguages); ++l) {
    const std::string language = GetInternationalString(kLanguages[l]);
    for (const ExtensionConfig *e : ExtensionConfig::List())
      for (const std::string &h : {e->HelpContents(), e->HelpIndex()}) {
        if (h.empty()) continue;
        const std::string p = Help::InsertLangPath(ExtensionConfig::FilePath() + h, language);
        std::string date, size;
        if (Help::FileProperties(p, date, size)) {
          hasHelp[l] = true;
          current.emplace_back(p, date, size);
        }
      }
  }
  // Map files are listed once, outside the language loop, so that a changed map also counts as a
  // difference from the log.
  for (const ExtensionConfig *e : ExtensionConfig::List()) {
    if (e->HelpMap().empty()) continue;
    const std::string p = ExtensionConfig::FilePath() + e->HelpMap();
    std::string date, size;
    if (Help::FileProperties(p, date, size)) current.emplace_back(p, date, size);
  }
  HelplogFile log(sysgen + "/" + GetInternationalString(IDS_HELP_FILE_LOG));
  if (log.AllItemsCheck(current)) return;
  for (size_t l = 0; l < std::size(kLanguages); ++l)
    if (hasHelp[l]) Help::CompileOneLangHelp(GetInternationalString(kLanguages[l]), sysgen);
  Help::CompileHelpMaps(sysgen);
  // The log is rewritten last, so a run that breaks off earlier does not record these files as
  // compiled.
  log.UpdateFile(current);
}
