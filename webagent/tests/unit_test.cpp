// Unit tests of the web agent's parts: the template scanner (golden files), page file names, HTML
// escaping, language choice, the INI reader, the extension list, data groups and rights, the
// platform functions and the SNMP value texts and session settings.
#include "config_file.h"
#include "daemon.h"
#include "data_group.h"
#include "exceptions.h"
#include "extension_config.h"
#include "messages.h"
#include "mgmt_data.h"
#include "page.h"
#include "render.h"
#include "script_string.h"
#include "snmp_api.h"
#include "snmp_session.h"
#include "tags.h"
#include "template_file.h"
#include "unixdef.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

using zrv::testing::TempRoot;

namespace {

// Reads the real path as given, with no root put in front, so callers pass the full host path.
// Binary mode keeps the bytes as they are, and a file that cannot be opened yields an empty string
// instead of an error.
std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Scans a template into a page, writing each returned tag as "{{text|mode}}".
std::string scan(const TempRoot &root, const std::string &templateText) {
  // The order matters: the template and the output directory must exist before the page and the
  // scanner are opened below. The script flag is static and outlives a scanner, so it is cleared
  // here to keep an earlier unclosed script from changing this scan.
  root.writeFile("/opt/zorvan/webagent/eng/t.tpl", templateText);
  zrv::testing::makeDirs(root / "/opt/zorvan/webagent/html_data");
  TemplateFile::InScript(false);
  {
    // The inner block ends the lives of the page and the scanner before the file is read back, so
    // the text returned is what the page leaves after its destructor has run.
    HTMLFile page("/opt/zorvan/webagent/html_data/t.htm");
    TemplateFile scanner("/opt/zorvan/webagent/eng/t.tpl");
    // ZrvTag copies the plain text before a tag into the page and returns the tag, or an empty
    // string at the end. Writing the marker straight after the call puts it where the tag stood:
    // "middle <!b> end" becomes "middle {{b|0}} end". WriteMode is read after the call because it
    // belongs to the tag just returned.
    for (std::string tag = scanner.ZrvTag(page); !tag.empty(); tag = scanner.ZrvTag(page))
      page.Write("{{" + tag + "|" + std::to_string(scanner.WriteMode()) + "}}");
  }
  return root.readFile("/opt/zorvan/webagent/html_data/t.htm");
}

// A request as the server hands it: a header block, rights per property and a translated path.
struct FakeRequest {
  std::string headers;
  // A property without an entry here is answered with the word 0, which lacks even the valid bit.
  std::map<std::string, uint32_t> rights;
  std::string translated = "/opt/zorvan/webagent/index.tpl";
  EXTENSION_CONTROL_BLOCK ecb{};

  // The connection handle is the address of the request itself, set in get(), which lets the
  // static callbacks reach the object's fields.
  static FakeRequest *of(HCONN c) { return static_cast<FakeRequest *>(c); }
  // Answers for ALL_HTTP alone. The size is in and out: it brings the room in the buffer and takes
  // back the bytes used, including the closing zero.
  static int variable(HCONN c, char *name, void *buffer, uint32_t *size) {
    if (std::strcmp(name, "ALL_HTTP") != 0) return 0;
    const std::string &h = of(c)->headers;
    // The closing zero needs a byte too, so a block of 4,096 characters does not fit a buffer of
    // 4,096. A block that is too long fails as a whole and is not cut.
    if (h.size() + 1 > *size) return 0;
    std::memcpy(buffer, h.c_str(), h.size() + 1);
    *size = static_cast<uint32_t>(h.size() + 1);
    return 1;
  }
  // Returning 1 only says that the request was answered. Whether there are rights is told by the
  // word in data, so an unknown property still succeeds, with 0.
  static int support(HCONN c, uint32_t request, void *buffer, uint32_t *, uint32_t *data) {
    if (request != HSE_REQ_QELO_GET_ACCESS_RIGHTS) return 0;
    auto it = of(c)->rights.find(static_cast<const char *>(buffer));
    *data = it == of(c)->rights.end() ? 0 : it->second;
    return 1;
  }
  // The block points into this object: ConnID at the object, the path at the characters of
  // translated. The request must therefore outlive the block's use and stay where it is, and
  // headers and rights can still be changed after the call, since the callbacks read them when
  // asked.
  EXTENSION_CONTROL_BLOCK *get() {
    ecb.ConnID = this;
    ecb.lpszPathTranslated = translated.data();
    ecb.GetServerVariable = &variable;
    ecb.ServerSupportFunction = &support;
    return &ecb;
  }
};

// The rights word the server answers for a user of `level` on a property of the given levels:
// a level-0 entry is reached by every caller.
uint32_t serverRights(int level, int read, int write) {
  // Level 3 on a property with levels 2 and 3 gets valid, read and write. Level 1 with levels 2
  // and 0 gets valid and write but no read, because 1 >= 0 holds while 1 >= 2 does not.
  return QELO_RIGHTS_VALID | (level >= read ? QELO_RIGHT_READ : 0u) | (level >= write ? QELO_RIGHT_WRITE : 0u);
}

} // namespace

TEST(WebAgentScanner, GoldenFilesGiveTheirPagesAndTags) {
  TempRoot root;
  for (const char *name : {"plain", "doctype", "comment", "script", "hiding", "modes", "attribute"}) {
    // The golden files come from the source tree, outside the temporary root. A new name in the
    // list needs both a .tpl and an .expected file, and the name is printed with a mismatch
    // because the loop runs on after one.
    std::string dir = std::string(ZRV_SOURCE_DIR) + "/webagent/tests/scanner/";
    EXPECT_EQ(scan(root, slurp(dir + name + ".tpl")), slurp(dir + name + ".expected")) << name;
  }
}

TEST(WebAgentScanner, AnUnclosedScriptLeavesTheFlagSetForTheNextTemplate) {
  TempRoot root;
  // The script element is never closed, so the scan ends with the flag set.
  scan(root, "<script>\nvar a = 1;\n");
  EXPECT_TRUE(TemplateFile::InScript());
  // The second template is opened directly and not through scan(), which would clear the flag this
  // test depends on.
  root.writeFile("/opt/zorvan/webagent/eng/u.tpl", "// <!x>\n");
  HTMLFile page("/opt/zorvan/webagent/html_data/u.htm");
  TemplateFile scanner("/opt/zorvan/webagent/eng/u.tpl");
  // The template holds no script element of its own. Only the flag carried over makes its text
  // count as script, where the tag behind the line comment is passed over and the scan reaches the
  // end.
  EXPECT_EQ(scanner.ZrvTag(page), "");
}

TEST(WebAgentScanner, ATagLongerThanAChunkKeepsTheRestOfTheTemplate) {
  TempRoot root;
  // The tag is 1,103 bytes long with its delimiters. It comes out as plain text, not as a tag, and
  // the scan must go on after it and still find the short tag b.
  std::string longTag = "<!" + std::string(1100, 'a') + ">";
  EXPECT_EQ(scan(root, "start " + longTag + " middle <!b> end\n"), "start " + longTag + " middle {{b|0}} end\n");
}

TEST(WebAgentScanner, AMissingTemplateRaisesTheOpenError) {
  TempRoot root;
  // The exception is caught by hand so that its text can be compared. Message and path are joined
  // with nothing between them, and FAIL() catches the case where the constructor returns.
  try {
    TemplateFile t("/opt/zorvan/webagent/eng/none.tpl");
    FAIL();
  } catch (const file_error &e) {
    EXPECT_EQ(std::string(e.what()), "Could not open template (*.tpl) file./opt/zorvan/webagent/eng/none.tpl");
  }
}

TEST(WebAgentPageFiles, MakeNameDropsTheDirectoriesBelowTheAgentDirectory) {
  // The language and extension directories fall away and the ending is mapped: ext/eng/disk.tpl
  // gives html_data/disk.htm, and .tpf gives .frm. A path outside the agent directory or a name
  // without an ending is refused.
  const struct {
    const char *in;
    const char *out; // null: file_error 206
  } cases[] = {
      {"/opt/zorvan/webagent/eng/summary.tpl", "/opt/zorvan/webagent/html_data/summary.htm"},
      {"/opt/zorvan/webagent/eng/set.tpf", "/opt/zorvan/webagent/html_data/set.frm"},
      {"/opt/zorvan/webagent/ext/eng/disk.tpl", "/opt/zorvan/webagent/html_data/disk.htm"},
      {"/opt/zorvan/webagent/x.tpl", "/opt/zorvan/webagent/html_data/x.htm"},
      {"/opt/zorvan/other/eng/x.tpl", nullptr},
      {"/opt/zorvan/webagent/eng/noext", nullptr},
  };
  for (const auto &c : cases) {
    if (c.out) {
      EXPECT_EQ(HTMLFile::MakeName(c.in), c.out);
      continue;
    }
    try {
      HTMLFile::MakeName(c.in);
      ADD_FAILURE() << c.in;
    } catch (const file_error &e) {
      // rfind with start position 0 can only match at the front, so this asks whether the message
      // begins with the text. What follows the text is left open.
      EXPECT_EQ(std::string(e.what()).rfind("Could not create HTM file.", 0), 0u) << c.in;
    }
  }
}

TEST(WebAgentPageFiles, PathRulesActOnHostPathsNotOnTheRoot) {
  // A root holding capitals and "webagent" changes neither the page file nor where it lands.
  TempRoot base;
  // The root is moved to a directory below the temporary one, and the last argument 1 replaces a
  // value already set. The files that follow are written with full host paths because the root no
  // longer equals base.path().
  setenv("ZRV_ROOT", (base.path() + "/WebAgent/Root").c_str(), 1);
  zrv::testing::makeDirs(base.path() + "/WebAgent/Root/opt/zorvan/webagent/html_data");
  std::ofstream(base.path() + "/WebAgent/Root/opt/zorvan/webagent/eng.tpl") << "x<!#/inc.htm>y";
  std::ofstream(base.path() + "/WebAgent/Root/opt/zorvan/webagent/inc.htm") << "included\n";
  Render render("/opt/zorvan/webagent/eng.tpl");
  EXPECT_EQ(render.Html(), "/opt/zorvan/webagent/html_data/eng.htm");
  // The included line keeps its line end, so the y after the tag starts a new line.
  EXPECT_EQ(slurp(base.path() + "/WebAgent/Root/opt/zorvan/webagent/html_data/eng.htm"), "xincluded\ny");
  std::string page;
  // The capitals are lowered in the whole path, directories as well as the file name.
  NormalizePath("/OPT/Zorvan/WebAgent/IMAGES/A.GIF", page);
  EXPECT_EQ(page, "/opt/zorvan/webagent/images/a.gif");
  EXPECT_EQ(GetErrorPage("/opt/zorvan/webagent/eng/index.tpl", IDS_SNMP_ERROR_PAGE), "/opt/zorvan/webagent/snmperr.tpl");
}

TEST(WebAgentRender, IncludesCircularReferencesAndExtensionMenus) {
  TempRoot root;
  // The five tags cover a first include, a repeated one, the page including itself, a path from
  // the agent directory and the extension menus. The brackets show in the result where one ends
  // and the next begins.
  root.writeFile("/opt/zorvan/webagent/eng/page.tpl",
                 "[<!#part.tpl>][<!#part.tpl>][<!#page.tpl>][<!#/Top.HTM>][<!#EXTENSIONS>]");
  root.writeFile("/opt/zorvan/webagent/eng/part.tpl", "part");
  root.writeFile("/opt/zorvan/webagent/top.htm", "top");
  root.writeFile("/opt/zorvan/webagent/a.ini", "[AgentConfiguration]\nName=A\nNavigationFile=ext\\a\\menu.tpl\n");
  root.writeFile("/opt/zorvan/webagent/ext/a/ENG/menu.tpl", "menu-a");
  // No INI file names this template. It is picked up with the extension menus because it lies in
  // ext/eng and the page is an English one.
  root.writeFile("/opt/zorvan/webagent/ext/eng/more.tpl", "more");
  zrv::testing::makeDirs(root / "/opt/zorvan/webagent/html_data");
  // The extension menus are taken from the loaded list, so the INI files must be read before the
  // page is rendered.
  ExtensionConfig::LoadConfigFiles("/opt/zorvan/webagent/");
  Render render("/opt/zorvan/webagent/eng/page.tpl");
  render.Html();
  // A file counts as circular as soon as it was used once on the page: the second part.tpl gives
  // the message although it is not nested in the first. "/Top.HTM" finds top.htm at the agent
  // directory, and its "top" comes out with a line end that the file itself does not have.
  const std::string circular = GetInternationalString(IDS_CIRCULAR_INCLUDE_FILE);
  // The menu under "ENG" is not the language copy of "eng", and "eng" is English: not included.
  EXPECT_EQ(root.readFile("/opt/zorvan/webagent/html_data/page.htm"),
            "[part][" + circular + "/opt/zorvan/webagent/eng/part.tpl][" + circular +
                "/opt/zorvan/webagent/eng/page.tpl][top\n][more]");
  // For a page in jpn the menu that exists only under "ENG" is used.
  root.writeFile("/opt/zorvan/webagent/jpn/page.tpl", "<!#extensions>");
  // The language directory is not part of the page file's name, so this page goes to the same
  // page.htm and replaces the English one.
  Render jpn("/opt/zorvan/webagent/jpn/page.tpl");
  jpn.Html();
  EXPECT_EQ(root.readFile("/opt/zorvan/webagent/html_data/page.htm"), "menu-a");
  // The extension list is static. Left filled, it would add its menus to the pages of later tests.
  ExtensionConfig::DeleteConfigData();
}

TEST(WebAgentRender, ANavigationFileThatReachesItselfIsWrittenOnce) {
  TempRoot root;
  root.writeFile("/opt/zorvan/webagent/eng/page.tpl", "<!#extensions>");
  root.writeFile("/opt/zorvan/webagent/b.ini", "[AgentConfiguration]\nName=B\nNavigationFile=ext\\b\\menu.tpl\n");
  // The menu asks for the extension menus again from its own directory, which leads back to it.
  root.writeFile("/opt/zorvan/webagent/ext/b/eng/menu.tpl", "b[<!#extensions>]");
  zrv::testing::makeDirs(root / "/opt/zorvan/webagent/html_data");
  ExtensionConfig::LoadConfigFiles("/opt/zorvan/webagent/");
  // The page includes the menu and the menu asks for the extension menus again. The second arrival
  // at the same file writes the message and the path in its place, which ends the recursion inside
  // the brackets.
  Render render("/opt/zorvan/webagent/eng/page.tpl");
  render.Html();
  EXPECT_EQ(root.readFile("/opt/zorvan/webagent/html_data/page.htm"),
            "b[" + GetInternationalString(IDS_CIRCULAR_INCLUDE_FILE) + "/opt/zorvan/webagent/ext/b/eng/menu.tpl]");
  ExtensionConfig::DeleteConfigData();
}

TEST(WebAgentRender, FreshnessTimeOutFollowsTheOptionOrTheCollectionInterval) {
  inputflag_CacheTimeout = 10;
  EXPECT_EQ(Render::FreshnessSeconds(), 10);
  // A value of -1 means that the option is not set. The collection interval is then asked, and as
  // that is 0 here, the result is 60 seconds.
  inputflag_CacheTimeout = -1;
  EXPECT_EQ(GetDataCollectionInterval(), 0);
  EXPECT_EQ(Render::FreshnessSeconds(), 60);
}

TEST(WebAgentTags, ValidateEscapesForHtml) {
  // The tag is made with new because it enters the static tag registry, which DeleteAllTags
  // empties at the end. An object on the stack must not be handed over like that.
  const UnknownTag &tag = *new UnknownTag;
  // The escapes have no semicolon, and "&" stays as it is. Bytes such as 0x82 and 0xE0 open a
  // two-byte character: with a fitting second byte both are kept, while at the end of the text or
  // before a blank the first byte is dropped. In the case E0, backslash, quote the first byte goes
  // too, so that it cannot hide the backslash from being escaped.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a<b", "a&#060b"},           {"\t", "&#009"},
      {"\n", "&#010"},              {"\xA9", "&#169"},
      {"x\x82", "x"},               {"\x82\xA0", "\x82\xA0"},
      {"\x82 ", " "},               {"&\"'\\>", "&&#034&#039&#092&#062"},
      {"\x7F\x80", "&#127&#128"},
      {"\xE0\\\"", "&#092&#034"}, {"\xE0\xE0\\", "\xE0\xE0&#092"},
  };
  for (const auto &c : cases) EXPECT_EQ(tag.Validate(c.in), c.out) << c.in;
  ZorvanTagAbstract::DeleteAllTags();
}

TEST(WebAgentTags, ScriptStringEscapesWhatCouldEndTheString) {
  // The "<" is escaped wherever it stands, so neither a closing script tag nor a comment opening
  // survives, while ">" and "&" stay. Bytes from 0x7F up are escaped one by one, which covers E2
  // 80 A8, the UTF-8 form of the line separator U+2028. The text with a zero byte needs its length
  // given, or it would end at that byte.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain text 1.2-3 &#060", "plain text 1.2-3 &#060"},
      {"\"'\\", "\\x22\\x27\\x5C"},
      {"</script><!--", "\\x3C/script>\\x3C!--"},
      {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
      {"\xE0\xE2\x80\xA8\x7F", "\\xE0\\xE2\\x80\\xA8\\x7F"},
      {std::string("\0x", 2), "\\x00x"},
  };
  for (const auto &c : cases) EXPECT_EQ(ScriptString(c.in), c.out) << c.in;
}

TEST(WebAgentTags, RegistryAndTheUnknownTag) {
  // The global must be set first: Tag() answers with this object for a name that is not
  // registered, and the object then prints the name that was asked for.
  unknown = new UnknownTag;
  std::ostringstream plain, access;
  ZorvanTagAbstract::Tag("x")->Emit(plain, ZorvanTagAbstract::Plain);
  ZorvanTagAbstract::Tag("x")->Emit(access, ZorvanTagAbstract::Access);
  EXPECT_EQ(plain.str(), "<B>Unknown KQ Tag: x</B>");
  EXPECT_EQ(access.str(), "1");
  EXPECT_TRUE(ZorvanTagAbstract::TagExists("UnknownTag"));
  // The last tag and a name that does not exist give the same null, so a caller cannot tell them
  // apart by this call.
  EXPECT_EQ(ZorvanTagAbstract::NextTag("UnknownTag"), nullptr);
  EXPECT_EQ(ZorvanTagAbstract::NextTag("nothing"), nullptr);
  ZorvanTagAbstract::DeleteAllTags();
  EXPECT_FALSE(ZorvanTagAbstract::TagExists("UnknownTag"));
  EXPECT_EQ(ZorvanTagAbstract::FirstTag(), nullptr);
}

TEST(WebAgentMessages, TablesAndLookups) {
  EXPECT_EQ(std::size(DefaultSystemMsg), 22u);
  EXPECT_EQ(std::size(ErrorMsg), 89u);
  EXPECT_EQ(ErrorMsg[0].id, 200);
  // The table is not sorted by id: index 86 holds 402 and index 88 holds 401. An index can
  // therefore not be worked out from an id.
  EXPECT_EQ(ErrorMsg[86].id, 402);
  EXPECT_EQ(ErrorMsg[88].id, 401);
  EXPECT_STREQ(ErrorMsg[88].value, "Failed to start the KQ HTTP server.");
  EXPECT_EQ(DefaultSystemMsg[21].id, 252);
  EXPECT_EQ(GetInternationalString(219), "");
  // The two lookups do not share their ids. 232 is empty here but gives ".htm" from the system
  // table in the next check.
  EXPECT_EQ(GetInternationalString(232), "");
  EXPECT_EQ(GetSystemInfoString(232), ".htm");
  EXPECT_EQ(GetSystemInfoString(269), ".tpf");
  EXPECT_EQ(GetSystemInfoLong(IDS_TIMEOUT), 1);
}

TEST(WebAgentExceptions, LocationAndReports) {
  ExceptionTrace::EnableDebug(false);
  // With debugging off, Location adds nothing, so the text is the bare message whatever file and
  // line are passed.
  directory_error plain(GetInternationalString(IDS_TEMP_DIR_ERROR) + ExceptionTrace::Location(76, "a\\b\\c.cpp"));
  EXPECT_STREQ(plain.what(), "Unable to create temporary files directory.");
  ExceptionTrace::EnableDebug(true);
  // Only the part after the last backslash of the path is kept, followed by the line in angle
  // brackets.
  EXPECT_EQ(ExceptionTrace::Location(76, "src\\web\\page.cpp"), "\nLocation: page.cpp<76>");
  EXPECT_STREQ(_bad_alloc("anything").what(), "bad_alloc");
  // The flag is static. Left on, it would add a location to messages that other tests compare in
  // full.
  ExceptionTrace::EnableDebug(false);
}

TEST(WebAgentLanguage, AcceptLanguageParsing) {
  LanguageWeights w;
  ASSERT_TRUE(ParseAcceptLanguage("en-us,fr;q=0.8,ja;q=0.3", w));
  // Copying into a vector checks the order of iteration as well as the content: the highest weight
  // comes first. A language without q weighs 1.0, and "en-us" is cut to "en".
  std::vector<std::pair<double, std::string>> got(w.begin(), w.end());
  EXPECT_EQ(got, (std::vector<std::pair<double, std::string>>{{1.0, "en"}, {0.8, "fr"}, {0.3, "ja"}}));
  LanguageWeights none;
  // A weight of 0 means not wanted, so no entry remains and the parse reports failure.
  EXPECT_FALSE(ParseAcceptLanguage("ja;q=0", none));
}

TEST(WebAgentLanguage, DirectoryChoices) {
  // The choice is the heaviest language that has a directory. For "it,es" both weigh 1, Italian
  // has no directory and Spanish is taken. English is answered without its directory existing, and
  // it is also the result when nothing else fits, as for "de,en;q=0.5" with only fre present.
  const struct {
    const char *value;
    std::set<std::string> dirs;
    const char *expected;
  } cases[] = {
      {"fr;q=0.3,de;q=0.2", {"fre", "ger"}, "/fre"},
      {"de,en;q=0.5", {"ger"}, "/ger"},
      {"de,en;q=0.5", {"fre"}, "/eng"},
      {"ja;q=0", {"jpn"}, "/eng"},
      {"it,es", {"spa"}, "/spa"},
      {"en-GB", {"fre"}, "/eng"},
      {"EN", {"fre"}, "/eng"},
  };
  for (const auto &c : cases) {
    // A new root for each case keeps the directories of the cases before it from being found.
    TempRoot root;
    for (const auto &d : c.dirs) zrv::testing::makeDirs(root / ("/opt/zorvan/webagent/" + d));
    FakeRequest r;
    r.headers = std::string("HTTP_HOST:x\nHTTP_ACCEPT_LANGUAGE:") + c.value + "\n";
    std::string dir;
    LanguageDirectory(dir, r.get());
    EXPECT_EQ(dir, c.expected) << c.value;
  }
  // A header block over 4,096 bytes counts as missing.
  TempRoot root;
  zrv::testing::makeDirs(root / "/opt/zorvan/webagent/ger");
  FakeRequest big;
  big.headers = "HTTP_ACCEPT_LANGUAGE:de\nHTTP_X:" + std::string(5000, 'x') + "\n";
  std::string path = "/opt/zorvan/webagent/index.tpl";
  // The header asks for German and the ger directory exists, so the English path shows that the
  // oversized block was not read. The language directory is put in front of the file name.
  GetLanguagePath(big.get(), path);
  EXPECT_EQ(path, "/opt/zorvan/webagent/eng/index.tpl");
}

TEST(WebAgentConfigFile, SectionsAndLines) {
  TempRoot root;
  // The x stands before the first section, and a bracketed name inside a comment opens none. The
  // section Groups ends at [Other], and the second [GROUPS] is not joined to it.
  root.writeFile("/f.ini", "x\n; [groups] comment\nread=3\nread\n=3\n a = b=c\n\n[Other]\nlater=1\n[GROUPS]\nsecond=2\n");
  ConfigFile f("/f.ini");
  Pair p;
  std::vector<std::pair<std::string, std::string>> got;
  for (bool more = f.First("Groups", p); more; more = f.Next(p)) got.emplace_back(p.name, p.value);
  // A line without "=" gives an empty value. In "=3" the leading sign is skipped, so 3 becomes the
  // name. In " a = b=c" the value ends at the second "=", and blanks are kept on both sides.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"read", "3"}, {"read", ""}, {"3", ""}, {" a ", " b"}}));
  // Section and name are matched without regard to case, and the first "read" wins over the later
  // one without a value.
  EXPECT_EQ(f.Value("GROUPS", "READ"), "3");
  EXPECT_EQ(f.Value("Groups", "later"), "");
  EXPECT_EQ(f.Value("Groups", "second"), "");
  EXPECT_EQ(f.Value("Other", "later"), "1");
  // A missing file behaves like an empty one: the constructor does not throw and the lookups find
  // nothing.
  ConfigFile missing("/none.ini");
  EXPECT_FALSE(missing.First("Groups", p));
  EXPECT_EQ(missing.Value("Groups", "read"), "");
}

TEST(WebAgentExtensionConfig, ListOrderNamesAndCursor) {
  TempRoot root;
  const char *section = "[agentconfiguration]\nname=Disk\n";
  // The name zrvqeld.ini is skipped in both spellings, and upper.INI is not found because the
  // ending must be in small letters.
  for (const char *f : {"zvb.ini", "abc.ini", "zrva.ini", "Zz.ini", "zrvqeld.ini", "ZRVQELD.ini", "upper.INI"})
    root.writeFile(std::string("/opt/zorvan/webagent/") + f, section);
  // This file has the section but neither a name nor a navigation file, so it is logged and then
  // left out of the list. The next one shows that a navigation file alone is enough.
  root.writeFile("/opt/zorvan/webagent/empty.ini", "[AgentConfiguration]\n");
  root.writeFile("/opt/zorvan/webagent/nav.ini", "[AgentConfiguration]\nNavigationFile=ext\\disk\\menu.tpl\n");
  root.writeFile("/opt/zorvan/webagent/sysgen/webagent.log", "the previous run\n");
  // The log must be started before the INI files are loaded, since loading writes a line for the
  // files it finds.
  initializeLogFile("/opt/zorvan");
  ExtensionConfig::LoadConfigFiles("/opt/zorvan/webagent/");
  std::vector<std::string> names;
  for (ExtensionConfig *e = ExtensionConfig::First(); e; e = ExtensionConfig::Next()) names.push_back(e->FileName());
  // The order is by byte value, in which capitals come before small letters, so Zz.ini leads.
  EXPECT_EQ(names, (std::vector<std::string>{"Zz.ini", "abc.ini", "nav.ini", "zrva.ini", "zvb.ini"}));
  // First and Next share one static cursor, so two walks cannot be nested. At the end the cursor
  // stays there: a second call gives null again and does not start over.
  EXPECT_EQ(ExtensionConfig::Next(), nullptr);
  EXPECT_EQ(ExtensionConfig::Next(), nullptr);
  ExtensionConfig *disk = ExtensionConfig::First();
  EXPECT_EQ(disk->Name(), "Disk");
  EXPECT_EQ(disk->Manufacturer(), "");
  // First puts the cursor back on Zz.ini. The two calls of Next then pass abc.ini and reach
  // nav.ini, the third entry of the list.
  ExtensionConfig::First();
  ExtensionConfig *nav = ExtensionConfig::Next();
  nav = ExtensionConfig::Next();
  // The backslashes of the INI value have been turned into slashes.
  EXPECT_EQ(nav->MenuExtension(), "ext/disk/menu.tpl");
  // The first line replaces the previous run's log; every INI file found is logged, the skipped not.
  std::string log = root.readFile("/opt/zorvan/webagent/sysgen/webagent.log");
  EXPECT_EQ(log.find("previous"), std::string::npos);
  EXPECT_NE(log.find("Adding component /opt/zorvan/webagent/empty.ini\n"), std::string::npos);
  EXPECT_EQ(log.find("zrvqeld"), std::string::npos);
  ExtensionConfig::DeleteConfigData();
}

TEST(WebAgentDataGroups, LevelsAndTheFirstDeclaringFileWins) {
  TempRoot root;
  // A missing or out-of-range read level becomes 2: Default has none, A has 7 and C, in the next
  // file, has -1. A missing write level becomes 0, as for A. B keeps 1 and 3 from this file, and
  // the 4 and 4 in x.dgp are ignored.
  root.writeFile("/opt/zorvan/webagent/webagent.ini", "[Default]\nwrite=4\n[Groups]\nA\nB\n[A]\nread=7\n[B]\nread=1\nwrite=3\n");
  root.writeFile("/opt/zorvan/webagent/x.dgp", "[Groups]\nB\nC\n[B]\nread=4\nwrite=4\n[C]\nread=-1\nwrite=4\n");
  DataGroup loader("/opt/zorvan/webagent/");
  loader.Update();
  const struct {
    const char *name;
    int read, write;
  } cases[] = {{"Default", 2, 4}, {"A", 2, 0}, {"B", 1, 3}, {"C", 2, 4}};
  for (const auto &c : cases) {
    DataGroup *g = DataGroup::Group(c.name);
    ASSERT_NE(g, nullptr) << c.name;
    EXPECT_EQ(g->ReadLevel(), c.read) << c.name;
    EXPECT_EQ(g->WriteLevel(), c.write) << c.name;
  }
  EXPECT_EQ(DataGroup::Next("Default"), nullptr);
  EXPECT_EQ(DataGroup::Next("nothing"), nullptr);
  // A level out of range does not get through the setter either; the group still reads 2.
  DataGroup::Group("A")->ReadLevel(9);
  EXPECT_EQ(DataGroup::Group("A")->ReadLevel(), 2);
  DataGroup::DeleteAllGroups();
}

TEST(WebAgentDataGroups, TheUsersRightsOnlyLowerTheConfiguredLevels) {
  TempRoot root;
  // An rwcommunity line makes the community writable. GetCommunityString must run after the file
  // is written, and its result is passed on to the rights check below.
  root.writeFile("/etc/snmp/snmpd.conf", "rwcommunity private 127.0.0.1\n");
  std::string community;
  bool writable = false;
  ASSERT_TRUE(GetCommunityString(community, writable));
  // The constructor enters the group in the static list, so the pointers are not kept here and
  // DeleteAllGroups at the end clears them.
  new DataGroup("Default", 2, 0); // the default: readable from level 2, never writable
  new DataGroup("Status", 2, 3);
  const struct {
    int level;
    bool authorised;
    int statusWrite;
  } cases[] = {
      {1, false, 0}, // anonymous: the server's level-0 write entry does not admit it
      {2, true, 0},
      {3, true, 1},
      {4, true, 1},
  };
  for (const auto &c : cases) {
    FakeRequest r;
    // For level 2 the server grants write on Default, since 2 >= 0, yet the group's own write
    // level 0 stays 0. On Status 2 >= 3 fails and write is taken away, while level 3 gets it.
    r.rights["Default"] = serverRights(c.level, 2, 0);
    r.rights["Status"] = serverRights(c.level, 2, 3);
    EXPECT_EQ(UserAuthorized(r.get(), community, false), c.authorised) << c.level;
    if (!c.authorised) continue;
    EXPECT_EQ(DataGroup::Group("Default")->WriteLevel(), 0) << c.level;
    // After the check a level is only 1 for granted or 0 for refused. Write is lost at level 2 and
    // back at level 3 on the same group, so the call works from the configured levels and not from
    // what the last user left.
    EXPECT_EQ(DataGroup::Group("Status")->WriteLevel(), c.statusWrite) << c.level;
    EXPECT_EQ(DataGroup::Group("Status")->ReadLevel(), 1) << c.level;
  }
  // No right on one group refuses the page even with full rights on the others.
  FakeRequest partial;
  partial.rights["Default"] = serverRights(4, 2, 0);
  // The valid bit alone says that the server knows the property and grants neither read nor write.
  partial.rights["Status"] = QELO_RIGHTS_VALID;
  EXPECT_FALSE(UserAuthorized(partial.get(), community, false));
  DataGroup::DeleteAllGroups();
}

TEST(WebAgentRemote, MarkerHeadersRangesAndTheDataCache) {
  TempRoot root;
  // Only the mib2 directory is made, so of the two device headers below just MIB2 can change the
  // path.
  zrv::testing::makeDirs(root / "/opt/zorvan/webagent/mib2");
  const std::string required = "HTTP_LUMARA_MACHINE:10.0.0.7\nHTTP_LUMARA_COMMUNITY:public\n";
  // Values out of range fall back to the defaults and are not moved to the nearest limit: a
  // time-out of 25 or 11 gives 12, and 0 retries give 3. A time-out of 20 and 15 retries are
  // accepted. The defaults also stand when the request is not remote.
  const struct {
    const char *path;
    std::string headers;
    bool remote;
    const char *pathAfter;
    int timeout, retries;
  } cases[] = {
      {"/opt/zorvan/webagent/index.tpl", required, false, "/opt/zorvan/webagent/index.tpl", 12, 3},
      // The marker goes with its "/" even when a required header is missing.
      {"/opt/zorvan/webagent/REMOTE/index.tpl", "HTTP_LUMARA_MACHINE:10.0.0.7\n", false,
       "/opt/zorvan/webagent/index.tpl", 12, 3},
      {"/opt/zorvan/webagent/REMOTE/index.tpl", required + "HTTP_LUMARA_TIMEOUT:25\nHTTP_LUMARA_RETRIES:0\n", true,
       "/opt/zorvan/webagent/index.tpl", 12, 3},
      {"/opt/zorvan/webagent/REMOTE/index.tpl", required + "HTTP_LUMARA_TIMEOUT:11\nHTTP_LUMARA_RETRIES:15\n", true,
       "/opt/zorvan/webagent/index.tpl", 12, 15},
      {"/opt/zorvan/webagent/REMOTE/index.tpl", required + "HTTP_LUMARA_TIMEOUT:20\nHTTP_LUMARA_DEVICE:MIB2\n", true,
       "/opt/zorvan/webagent/mib2/index.tpl", 20, 3},
      {"/opt/zorvan/webagent/REMOTE/index.tpl", required + "HTTP_LUMARA_DEVICE:NET\n", true,
       "/opt/zorvan/webagent/index.tpl", 12, 3}, // no net directory: the path stays
  };
  for (const auto &c : cases) {
    // The cache is switched on again for each case because a remote request switches it off for
    // the whole process.
    MgmtDataAbstract::CacheData(true);
    FakeRequest r;
    r.headers = c.headers;
    // Host and community start with a text, so the empty strings expected for a local request
    // prove that the call clears them.
    std::string path = c.path, host = "x", community = "x";
    int timeout = 0, retries = 0;
    EXPECT_EQ(IsRemote(r.get(), path, host, community, timeout, retries), c.remote) << c.headers;
    EXPECT_EQ(path, c.pathAfter) << c.headers;
    EXPECT_EQ(timeout, c.timeout) << c.headers;
    EXPECT_EQ(retries, c.retries) << c.headers;
    EXPECT_EQ(host, c.remote ? "10.0.0.7" : "") << c.headers;
    EXPECT_EQ(community, c.remote ? "public" : "") << c.headers;
    // Once another machine was asked, no value is kept from one page to the next, also for later
    // local pages.
    EXPECT_EQ(MgmtDataAbstract::CacheData(), !c.remote) << c.headers;
  }
  MgmtDataAbstract::CacheData(true);
}

TEST(WebAgentPlatform, NumberConversion) {
  char buffer[40];
  // Bases 2 to 16 are usual here, with capital letters as digits. A base just outside, 1 or 17,
  // gives an empty text, and 0 still gives one digit.
  const struct {
    long value;
    int base;
    const char *text;
  } cases[] = {{-45, 10, "-45"}, {255, 16, "FF"}, {0, 2, "0"}, {0, 16, "0"}, {5, 2, "101"}, {7, 1, ""}, {7, 17, ""}};
  for (const auto &c : cases) {
    EXPECT_STREQ(itoa(static_cast<int>(c.value), buffer, c.base), c.text) << c.value << "/" << c.base;
    EXPECT_STREQ(ltoa(c.value, buffer, c.base), c.text) << c.value << "/" << c.base;
  }
  EXPECT_STREQ(ultoa(4294967295ul, buffer, 16), "FFFFFFFF");
  // The text is a writable array because strupr changes it in place; a string literal must not be
  // passed.
  char text[] = "abC1";
  EXPECT_STREQ(strupr(text), "ABC1");
}

TEST(WebAgentPlatform, DirectorySearches) {
  TempRoot root;
  _finddata_t r{};
  zrv::testing::makeDirs(root / "/empty");
  // An empty directory counts as no match, so the entries "." and ".." are not reported.
  EXPECT_EQ(_findfirst("/empty/*", &r), -1);
  root.writeFile("/a/x.txt", "12345");
  root.writeFile("/a/noext", "");
  zrv::testing::makeDirs(root / "/a/sub.d");
  root.writeFile("/b/one", "");
  root.writeFile("/b/two", "");
  // Multisets keep repeated names. The inner directory is searched once for each of the two outer
  // hits, so its names must appear twice.
  std::multiset<std::string> outer, inner;
  // The pattern asks for a dot in the name, which leaves out noext, while the directory sub.d
  // matches like a file.
  FindHandle h = _findfirst("/a/*.*", &r);
  ASSERT_NE(h, -1);
  do {
    outer.insert(r.name);
    if (std::string(r.name) == "sub.d") {
      EXPECT_TRUE(r.attrib & 0x4000);
    }
    if (std::string(r.name) == "x.txt") {
      EXPECT_EQ(r.size, 5u);
    }
    // The inner search has its own record and handle. It runs in the middle of the outer one,
    // which must then go on where it stopped.
    _finddata_t n{};
    FindHandle h2 = _findfirst("/b/*", &n);
    ASSERT_NE(h2, -1);
    do inner.insert(n.name);
    while (_findnext(h2, &n) == 0);
    EXPECT_EQ(_findclose(h2), 0);
  } while (_findnext(h, &r) == 0);
  EXPECT_EQ(_findclose(h), 0);
  EXPECT_EQ(outer, (std::multiset<std::string>{"sub.d", "x.txt"}));
  EXPECT_EQ(inner, (std::multiset<std::string>{"one", "one", "two", "two"}));
  // The handle of a failed search can be passed on: the next step reports the end and closing it
  // succeeds.
  EXPECT_EQ(_findnext(-1, &r), -1);
  EXPECT_EQ(_findclose(-1), 0);
}

TEST(WebAgentSnmpValues, TextsOfValues) {
  uint32_t ids[] = {1, 3, 6, 1};
  AsnObjectIdentifier id{4, ids};
  vb b{};
  b.type = ASN_TYPE_OPAQUE;
  // An opaque value is written as two hex digits per byte with letter x: 5 gives 05 and 200 gives
  // C8.
  unsigned char opaque[] = {5, 200};
  b.value.string = {opaque, 2, 0};
  std::string text;
  EXPECT_EQ(GetSetValue(&b, text), 'x');
  EXPECT_EQ(text, "05C8");
  const struct {
    uint8_t type;
    char letter;
  } letters[] = {{ASN_TYPE_INTEGER, 'i'}, {ASN_TYPE_NULL, 's'}, {ASN_TYPE_COUNTER, 'u'}, {ASN_TYPE_TIMETICKS, 't'},
                 {99, '0'}};
  for (const auto &l : letters) {
    vb v{};
    v.type = l.type;
    EXPECT_EQ(GetSetValue(&v, text), l.letter) << int(l.type);
  }
  SNMPObject o(id);
  EXPECT_EQ(o.Value(), "NULL");
  vb value{};
  value.type = ASN_TYPE_OPAQUE;
  // The text is given with its length, so it is taken as two raw bytes. The call allocates the
  // value's bytes, which this test frees further down.
  ASSERT_TRUE(SNMPObject::VarBindValue(&value, std::string("\x0A\xAB", 2)));
  EXPECT_EQ(value.value.string.length, 2u);
  vb oidValue{};
  oidValue.type = ASN_TYPE_OBJECTIDENTIFIER;
  // An object identifier cannot be set from a text, even a well-formed one.
  EXPECT_FALSE(SNMPObject::VarBindValue(&oidValue, "1.3"));
  unsigned char ip[4] = {};
  EXPECT_TRUE(SnmpMgrStrToIP("10.1.2.3", ip));
  EXPECT_EQ(ip[3], 3);
  EXPECT_FALSE(SnmpMgrStrToIP("10.1.2", ip));
  EXPECT_FALSE(SnmpMgrStrToIP("10.1.2.3.4", ip));
  // A part that is no octet is refused, not cut to its low byte.
  for (const char *bad : {"10.0.0.300", "10.0.0.-1", "10.0.0.0256", "10..0.1", " 10.0.0.1", "10.0.0.1 "})
    EXPECT_FALSE(SnmpMgrStrToIP(bad, ip)) << bad;
  EXPECT_TRUE(SnmpMgrStrToIP("255.0.10.255", ip));
  EXPECT_EQ(ip[0], 255);
  EXPECT_EQ(ip[3], 255);
  EXPECT_EQ(HexToAscii("aB"), 0xAB);
  // Characters that are no hex digits count as 0 and raise no error.
  EXPECT_EQ(HexToAscii("zz"), 0);
  AsnObjectIdentifier parsed{};
  ASSERT_TRUE(SnmpMgrStrToOid(std::string(".1.3.6"), &parsed));
  char *dotted = nullptr;
  SnmpMgrOidToStr(&parsed, &dotted);
  // The dot in front makes an empty first part, which is read as 0, so the identifier has four
  // parts and not three.
  EXPECT_STREQ(dotted, ".0.1.3.6");
  // Both the text and the parsed identifier belong to the caller, and they have their own release
  // calls.
  SnmpUtilMemFree(dotted);
  SnmpUtilOidFree(&parsed);
  std::free(value.value.string.stream);
  // Identifiers over 40 sub-identifiers are refused.
  uint32_t longIds[41] = {};
  AsnObjectIdentifier tooLong{41, longIds}, copy{};
  EXPECT_FALSE(SnmpUtilOidCpy(&copy, &tooLong));
  // Releasing the copy must also work after the refused copying.
  SnmpUtilOidFree(&copy);
}

TEST(WebAgentSnmpValues, ValueTextsByType) {
  unsigned char opaque[] = {10, 171}, address[] = {10, 1, 2, 3}, text[] = {'o', 'k'};
  uint32_t oidIds[] = {1, 3, 6};
  vb b{};
  // The value is filled in by a function because the member to set depends on the type. The gauge
  // 4000000000 is above 2147483647 and would come out negative if read as a signed number, and the
  // identifier is written without a dot in front.
  const struct {
    uint8_t type;
    std::function<void(vb &)> fill;
    const char *out;
  } cases[] = {
      {ASN_TYPE_OPAQUE, [&](vb &v) { v.value.string = {opaque, 2, 0}; }, "<0x0A><0xAB>"},
      {ASN_TYPE_IPADDRESS, [&](vb &v) { v.value.string = {address, 4, 0}; }, "10.1.2.3"},
      {ASN_TYPE_OCTETSTRING, [&](vb &v) { v.value.string = {text, 2, 0}; }, "ok"},
      {ASN_TYPE_INTEGER, [](vb &v) { v.value.number = -5; }, "-5"},
      {ASN_TYPE_GAUGE, [](vb &v) { v.value.unsigned32 = 4000000000u; }, "4000000000"},
      {ASN_TYPE_OBJECTIDENTIFIER, [&](vb &v) { v.value.object = {3, oidIds}; }, "1.3.6"},
      {ASN_TYPE_NULL, [](vb &) {}, "NULL"},
      {99, [](vb &) {}, "Invalid Type"},
  };
  for (const auto &c : cases) {
    // The whole variable is cleared so that no pointer or number of the case before it remains in
    // the shared value.
    b = vb{};
    b.type = c.type;
    c.fill(b);
    EXPECT_EQ(SNMPObject::ValueText(b), c.out) << int(c.type);
  }
}

TEST(WebAgentSnmpSession, ClampsTimeOutAndRetries) {
  // Too small a value gives the default: time-outs 5 and 11 become 12, and retries 0 and 2 become
  // 3. The pair 20 and 15 is kept.
  const struct {
    int timeout, retries, wantTimeout, wantRetries;
  } cases[] = {{5, 0, 12, 3}, {11, 2, 12, 3}, {20, 15, 20, 15}};
  for (const auto &c : cases) {
    SNMPSession s("127.0.0.1:1", "public", c.timeout, c.retries);
    EXPECT_NE(s.Session(), nullptr);
    EXPECT_EQ(s.Timeout(), c.wantTimeout);
    EXPECT_EQ(s.Retries(), c.wantRetries);
  }
  // A session that cannot be opened names the host, never the community.
  try {
    // Names ending in .invalid are reserved and never resolve, so opening the session fails
    // without depending on the network.
    SNMPSession s("nohost.invalid:1", "secret", 12, 3);
    FAIL();
  } catch (const std::exception &e) {
    EXPECT_NE(std::string(e.what()).find("nohost.invalid"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
  }
}

TEST(WebAgentExtension, VersionEntryAndThePageCacheDirectory) {
  HSE_VERSION_INFO info{};
  EXPECT_EQ(GetExtensionVersion(&info), 1);
  // 131072 is 2 times 65,536: major version 2 in the high half and minor version 0 in the low
  // half.
  EXPECT_EQ(info.dwExtensionVersion, 131072u);
  EXPECT_STREQ(info.lpszExtensionDesc, "Lumara Web Agent");
  // A null request block must end in an error status and not in a crash.
  EXPECT_EQ(HttpExtensionProc(nullptr), static_cast<uint32_t>(HSE_STATUS_ERROR));
  EXPECT_EQ(TerminateExtension(2), 1);
  TempRoot root;
  zrv::testing::makeDirs(root / "/opt/zorvan/webagent");
  // The argument is the directory above webagent, and html_data is made below that.
  TemporaryDirectory("/opt/zorvan");
  TemporaryDirectory("/opt/zorvan"); // an existing directory stays as it is
  EXPECT_TRUE(DirectoryExists("/opt/zorvan/webagent/html_data"));
  // Writing this file also creates its parent directory, so the refusal of /opt/file comes from
  // the plain file and not from a missing parent.
  root.writeFile("/opt/file/webagent/html_data", "not a directory");
  for (const char *refused : {"/opt/none",   // only one level is made: the parent must exist
                              "/opt/file"}) { // a plain file of that name is no directory
    try {
      TemporaryDirectory(refused);
      ADD_FAILURE() << refused;
    } catch (const directory_error &e) {
      EXPECT_EQ(std::string(e.what()).rfind("Unable to create temporary files directory.", 0), 0u) << refused;
    }
  }
}

namespace {

// The text is gathered in a global so that the collecting function needs nothing from its first
// argument. It must be cleared before a new run, since collect only appends.
std::string g_written;

// Formats as printf does and adds the text to g_written. One call can add at most 4,095
// characters, because vsnprintf cuts the rest.
int collect(void *, const char *format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  g_written += buffer;
  return 1;
}

// A form page's request for the exported tag set, with its argument.
struct TagSetRequest {
  std::string argument;
  EXTENSION_CONTROL_BLOCK ecb{};
  // The answer is a pointer written through data, so the caller must have room for a whole pointer
  // there. The characters still belong to the request, which must live as long as they are read.
  static int support(HCONN c, uint32_t request, void *, uint32_t *, uint32_t *data) {
    if (request != HSE_REQ_QELO_GET_VALUE) return 0;
    *reinterpret_cast<const char **>(data) = static_cast<TagSetRequest *>(c)->argument.c_str();
    return 1;
  }
  EXTENSION_CONTROL_BLOCK *get() {
    ecb.ConnID = this;
    ecb.ServerSupportFunction = &support;
    return &ecb;
  }
};

} // namespace

// The agent opens its SNMP session once and keeps it, with the address and community it read,
// for the life of the process: the case runs in a process of its own (the test program started
// again for it), where no earlier test has opened one. The configuration search path an earlier
// test's reading left in the environment is not this case's.
TEST(WebAgentTagSets, WithoutASessionSNMPTagsWritesItsMessageOnce) {
  // The threadsafe style starts the program again for the child. There the argument names three
  // tags, and the comparison with a single message shows that it is not repeated for each. The
  // temporary root is gone before the result is printed, and the test needs both exit code 0 and
  // the expected line on stderr.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int result = 0;
        unsetenv("SNMPCONFPATH");
        {
          TempRoot root;
          root.writeFile("/etc/snmp/snmpd.conf", "agentaddress udp:nohost.invalid:161\nrwcommunity private 127.0.0.1\n");
          TagSetRequest request{"x&y.raw&z.access"};
          g_written.clear();
          result = ProcessSNMPTagsTag(request.get(), &collect, nullptr);
        }
        std::fprintf(stderr, "result %d, written: %s\n", result, g_written.c_str());
        std::fflush(stderr);
        _exit(result == 1 && g_written == "Unable to create SNMP session<br>" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "result 1, written: Unable to create SNMP session<br>");
}
