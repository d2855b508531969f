/*
 * Expands a template and the templates it includes into one page file, recursing for each nested
 * template while all levels write to the same HTMLFile. Html picks the page name, opens the file
 * and starts the recursion; a tag from the scanner is either data, which the page emits at once,
 * or an include, which is rendered, copied or replaced by a message. Two sets steer this:
 * mRendered only grows during the life of a Render, while mOpen shrinks as each level returns. The
 * expiry time for tag data is shared by all Render objects.
 */
#include "render.h"

#include "daemon.h"
#include "exceptions.h"
#include "extension_config.h"
#include "host_path.h"
#include "messages.h"
#include "page.h"
#include "template_file.h"
#include "unixdef.h"

#include <strings.h>
#include <sys/stat.h>

// The page opened last, or null once that one is destroyed; an earlier page that is still open is
// not restored.
HTMLFile *HTMLFile::mCurrent = nullptr;
time_t Render::mCacheExpireTime = time(nullptr);

namespace {

[[noreturn]] void cannotCreate(const std::string &name) {
  ExceptionThrow(GetInternationalString(IDS_HTML_CREATE_ERR) + name, __LINE__, "HTMLFile",
                 static_cast<file_error *>(nullptr));
}

} // namespace

// An existing file of that name is emptied. mCurrent changes only after a successful open, so a
// throw leaves it as it was.
HTMLFile::HTMLFile(const std::string &name) : mFile(zrv::hostPath(name), std::ios::out | std::ios::trunc), mName(name) {
  if (!mFile.is_open()) cannotCreate(name);
  mCurrent = this;
}

HTMLFile::~HTMLFile() {
  if (mCurrent == this) mCurrent = nullptr;
  mFile.close();
}

void HTMLFile::Write(const std::string &text) { mFile << text; }

void HTMLFile::Write(const std::string &tag, ZorvanTagAbstract::TagType mode) {
  ZorvanTagAbstract::CreateJavaScript(tag)->Emit(mFile, mode);
}

void HTMLFile::CopyFile(const std::string &path) {
  std::ifstream in(zrv::hostPath(path));
  if (!in.is_open())
    ExceptionThrow(GetInternationalString(IDS_INCLUDE_OPEN_ERR) + path, __LINE__, "HTMLFile",
                   static_cast<file_error *>(nullptr));
  char line[2048];
  // An overlong line sets the fail bit but leaves gcount above 0, so its start is still written;
  // at the end of the file gcount is 0 and the loop stops.
  while (in.getline(line, sizeof line) || in.gcount() > 0) {
    mFile << line << "\n";
    if (in.fail()) break; // a line longer than 2047 characters ends the copy after its start
  }
}

// Keeps the path up to the agent directory and the base name, and replaces what lies between. If
// the agent directory is "webagent" and the temporary one "html_data", "/r/webagent/en/menu.x"
// becomes "/r/webagent/html_data/menu" plus the form or HTML extension.
std::string HTMLFile::MakeName(const std::string &templatePath) {
  size_t dot = templatePath.rfind('.');
  if (dot == std::string::npos) cannotCreate(templatePath);
  std::string name = templatePath.substr(0, dot);
  const bool form = templatePath.substr(dot) == GetSystemInfoString(IDS_TPF_EXTENSION);
  name += form ? GetSystemInfoString(IDS_FORM_EXTENSION) : GetSystemInfoString(IDS_HTML_EXTENSION);
  const std::string agent = GetSystemInfoString(IDS_ISAPI_SUBDIR);
  size_t slash = name.rfind('/');
  size_t at = name.find(agent);
  if (slash == std::string::npos || slash == 0 || at == std::string::npos || at == 0) cannotCreate(name);
  size_t p = at + agent.size();
  // The agent directory has to end at or before the last slash; a match inside the file name
  // leaves no span to replace.
  if (p > slash) cannotCreate(name);
  name.erase(p, slash - p);
  name.insert(p, "/" + GetSystemInfoString(IDS_TEMP_SUBDIR));
  return name;
}

// A positive inputflag_CacheTimeout wins; otherwise it is half the collection interval with a
// floor of 30. An interval of 300 gives 150, 40 gives 30, and 0 or 1 halves to 0 and gives 60.
int Render::FreshnessSeconds() {
  if (inputflag_CacheTimeout > 0) return inputflag_CacheTimeout;
  int h = GetDataCollectionInterval() / 2;
  if (h == 0) return 60;
  if (h < 30) return 30;
  return h;
}

// With a freshness of 30 and an expiry of 1000, a Render built at 1001 invalidates the data and
// moves the expiry to 1031; the next invalidation comes at 1032 at the earliest.
Render::Render(const std::string &templatePath) : mPath(templatePath) {
  time_t now = time(nullptr);
  if (mCacheExpireTime < now) {
    mCacheExpireTime = now + FreshnessSeconds();
    ZorvanTagAbstract::InvalidateAllData();
  }
}

// The page goes out of scope on return, so the file is closed before the caller gets its name. A
// failure during rendering leaves the part already written on disk.
std::string Render::Html() {
  try {
    std::string name = HTMLFile::MakeName(mPath);
    HTMLFile page(name);
    (*this)(mPath, page);
    return name;
  } catch (const file_error &e) {
    throw ExceptionTrace(e, "Render::op() ", __LINE__, "Render");
  }
}

bool Render::GetPath(std::string &directory, const std::string &path) {
  directory.clear();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  directory = path.substr(0, slash);
  return true;
}

// The test also marks the template, so a second include on the same page is reported even when it
// is not nested in the first.
bool Render::CircularInclude(const std::string &templatePath) { return !mRendered.insert(templatePath).second; }

std::string Render::operator()(const std::string &templatePath, HTMLFile &page) {
  // Navigation files and extension templates are rendered without the once-per-page rule; one
  // that reaches itself again through the extension include would recurse without end, so a
  // template already on the include chain gets the circular-reference message instead.
  if (!mOpen.insert(templatePath).second) {
    page.Write(GetInternationalString(IDS_CIRCULAR_INCLUDE_FILE) + templatePath);
    return page.Name();
  }
  // Takes the template off the chain on each way out, exceptions included.
  struct Close {
    std::set<std::string> &open;
    const std::string &path;
    ~Close() { open.erase(path); }
  } close{mOpen, templatePath};
  TemplateFile scanner(templatePath);
  // Marks the outermost template too, so an include that names it gets the message.
  mRendered.insert(templatePath);
  std::string dir;
  GetPath(dir, templatePath);
  std::string base;
  GetBaseTemplateDirectory(base);
  for (std::string tag = scanner.ZrvTag(page); !tag.empty(); tag = scanner.ZrvTag(page)) {
    if (tag[0] != '#') {
      page.Write(tag, scanner.WriteMode());
      continue;
    }
    std::string name = tag.substr(1);
    if (strcasecmp(name.c_str(), GetSystemInfoString(IDS_MENU_EXTENSIONS).c_str()) == 0) {
      IncludeExtensions(page, dir);
      continue;
    }
    // A leading slash means the base template directory; other names are relative to the including
    // template, so "sub/b.x" inside "/t/en/a.x" gives "/t/en/sub/b.x" before normalizing.
    std::string include = TemplateFile::NormalizeName(name[0] == '/' ? base + name : dir + "/" + name);
    if (TemplateFile::IsTMPL(include) || TemplateFile::IsTPF(include)) {
      if (CircularInclude(include)) page.Write(GetInternationalString(IDS_CIRCULAR_INCLUDE_FILE) + include);
      else (*this)(include, page);
    } else {
      page.CopyFile(include);
    }
  }
  return page.Name();
}

// The last directory is taken as the language: "/t/en" splits into "/t/" and "en". Configured
// extensions come first, then the files found in the extensions directory for that language.
void Render::IncludeExtensions(HTMLFile &page, const std::string &directory) {
  size_t slash = directory.rfind('/');
  std::string language = slash == std::string::npos ? std::string() : directory.substr(slash + 1);
  std::string rest = slash == std::string::npos ? directory : directory.substr(0, slash + 1);
  for (ExtensionConfig *e : ExtensionConfig::List())
    IncludeConfiguredExtension(ExtensionConfig::FilePath(), e->MenuExtension(), language, page);
  const std::string extDir = rest + GetInternationalString(IDS_EXTENSIONS_DIR) + language + "/";
  for (int kind : {static_cast<int>(IDS_TEMPLATE_EXTENSION), static_cast<int>(IDS_TPF_EXTENSION)}) {
    _finddata_t found{};
    FindHandle h = _findfirst((extDir + "*" + GetSystemInfoString(kind)).c_str(), &found);
    if (h == -1) continue;
    do {
      std::string path = extDir + found.name;
      // Marked without a test, so an extension is rendered even if the page already holds it.
      mRendered.insert(path);
      (*this)(path, page);
    } while (_findnext(h, &found) == 0);
    _findclose(h);
  }
}

// Puts the language directory before the file name: "/a/m/x.t" with "de" is looked up as
// "/a/m/de/x.t", then under the English directory. If neither exists, nothing is written.
void Render::IncludeConfiguredExtension(const std::string &agentDirectory, const std::string &menu,
                                        const std::string &language, HTMLFile &page) {
  if (menu.empty()) return;
  const std::string e = agentDirectory + menu;
  size_t sep = e.find_last_of("/\\");
  std::string file = sep == std::string::npos ? std::string() : e.substr(sep + 1);
  std::string dir = sep == std::string::npos ? e : e.substr(0, sep + 1);
  std::string copy = dir + language + "/" + file;
  if (FileExists(copy)) {
    (*this)(copy, page);
    return;
  }
  const std::string english = GetSystemInfoString(IDS_ENGLISH);
  if (strcasecmp(language.c_str(), english.c_str()) != 0) {
    copy = dir + english + "/" + file;
    if (FileExists(copy)) (*this)(copy, page);
  }
}
