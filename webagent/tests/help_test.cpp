// Help compilation: combined contents and index pages per language, link rewriting, the help map
// and the change log.
#include "daemon.h"
#include "extension_config.h"
#include "help.h"

#include <algorithm>

#include "testing/temp_root.h"

#include <gtest/gtest.h>

using zrv::testing::TempRoot;

namespace {

// The li element is left open, as in sitemap lists, and the page name is relative to the help
// file's own directory, so the tests can see how Local links are rewritten.
std::string item(const std::string &name, const std::string &page) {
  return "<li><object type=\"text/sitemap\">\n<param name=\"Name\" value=\"" + name +
         "\">\n<param name=\"Local\" value=\"" + page + "\">\n</object>\n";
}

// The fixed text before the first item is what the combined contents page is later checked to
// begin with.
std::string helpList(const std::vector<std::string> &items) {
  std::string out = "<html><body>\n<ul>\n";
  for (const auto &i : items) out += i;
  return out + "</ul>\n</body></html>\n";
}

const std::string A = "/opt/zorvan/webagent/";

// Paths under A are written through the temporary root, while the code under test receives the
// same unprefixed paths. Extension data is static, so it must be dropped after each test or the
// next one would start with it.
class WebAgentHelp : public ::testing::Test {
protected:
  void SetUp() override { initializeLogFile("/opt/zorvan"); }
  void TearDown() override { ExtensionConfig::DeleteConfigData(); }
  // Writes an extension's ini file. HelpContents uses backslashes and HelpIndex slashes, so both
  // spellings must resolve. Neither names a language: ext\disk\help.htm is found as
  // ext/disk/eng/help.htm, while the map lies directly in the extension's directory.
  void extension(const std::string &ini, const std::string &dir, bool map = false) {
    root.writeFile(A + ini, "[AgentConfiguration]\nName=" + dir + "\nHelpContents=ext\\" + dir +
                                "\\help.htm\nHelpIndex=ext/" + dir + "/index.htm\n" +
                                (map ? "HelpMap=ext/" + dir + "/map.js\n" : ""));
  }
  TempRoot root;
};

TEST_F(WebAgentHelp, EnglishOnlyExtensionsGiveOneCombinedContentsAndIndex) {
  extension("a.ini", "disk", true);
  extension("b.ini", "nic", true);
  root.writeFile(A + "ext/disk/eng/help.htm", helpList({item("Disks", "disk.htm"), item("Arrays", "arr.htm")}));
  root.writeFile(A + "ext/nic/eng/help.htm", helpList({item("Adapters", "nic.htm")}));
  root.writeFile(A + "ext/disk/eng/index.htm", helpList({item("b", "1.htm"), item("d", "2.htm")}));
  root.writeFile(A + "ext/nic/eng/index.htm", helpList({item("a", "3.htm"), item("c", "4.htm")}));
  root.writeFile(A + "ext/disk/map.js", std::string(700, 'x'));
  // A leftover directory in sysgen, which loading has to clear away.
  root.writeFile(A + "sysgen/old/stale.tpl", "old");
  ExtensionConfig::LoadConfigFiles(A);

  std::string contents = root.readFile(A + "sysgen/eng/contents.tpl");
  // Only the last position needs its own npos check: npos is the largest size_t, so a missing
  // Disks or Arrays would break the ascending chain below.
  size_t disks = contents.find("value=\"Disks\""), arrays = contents.find("value=\"Arrays\""),
         adapters = contents.find("value=\"Adapters\"");
  ASSERT_NE(adapters, std::string::npos) << contents;
  EXPECT_LT(disks, arrays);
  EXPECT_LT(arrays, adapters);
  EXPECT_NE(contents.find("value=\"/webagent/ext/disk/eng/disk.htm\""), std::string::npos) << contents;
  EXPECT_NE(contents.find("value=\"/webagent/ext/nic/eng/nic.htm\""), std::string::npos);
  EXPECT_EQ(contents.rfind("<html><body>\n<ul>\n", 0), 0u); // the first file's head
  std::string index = root.readFile(A + "sysgen/eng/index.tpl");
  // Contents keep file order, but the index is merged by name: b and d from disk interleave with a
  // and c from nic.
  std::vector<size_t> at;
  for (const char *n : {"\"a\"", "\"b\"", "\"c\"", "\"d\""}) at.push_back(index.find(std::string("value=") + n));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at[0] != std::string::npos) << index;
  // No extension has Japanese help, so no directory is made for that language.
  EXPECT_FALSE(Help::FileExists(A + "sysgen/jpn"));
  EXPECT_FALSE(Help::FileExists(A + "sysgen/old"));
  EXPECT_EQ(root.readFile(A + "sysgen/helpmap.js"), std::string(700, 'x'));

  std::string log = root.readFile(A + "sysgen/helpfile.log");
  // Two contents files, two index files and the one map that exists give five lines.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
  EXPECT_NE(log.find(A + "ext/disk/eng/help.htm\t"), std::string::npos) << log;
  // The last field also ends in a tab, so a tab stands before every newline.
  for (size_t from = 0, nl; (nl = log.find('\n', from)) != std::string::npos; from = nl + 1)
    EXPECT_EQ(log[nl - 1], '\t');
  // The missing map of the second extension is reported on the start-up log.
  EXPECT_NE(root.readFile(A + "sysgen/webagent.log").find("Help file from config file not found:  " + A + "ext/nic/map.js"),
            std::string::npos);
}

TEST_F(WebAgentHelp, ALanguageTakesEnglishWhereAnExtensionHasNoOwnHelp) {
  extension("a.ini", "disk");
  extension("b.ini", "nic");
  root.writeFile(A + "ext/disk/jpn/help.htm", helpList({item("JDisk", "j.htm")}));
  root.writeFile(A + "ext/disk/eng/help.htm", helpList({item("EDisk", "e.htm")}));
  root.writeFile(A + "ext/nic/eng/help.htm", helpList({item("ENic", "n.htm")}));
  ExtensionConfig::LoadConfigFiles(A);
  std::string jpn = root.readFile(A + "sysgen/jpn/contents.tpl");
  size_t j = jpn.find("JDisk"), e = jpn.find("ENic");
  ASSERT_NE(j, std::string::npos) << jpn;
  ASSERT_NE(e, std::string::npos) << jpn;
  EXPECT_LT(j, e);
  // English fills in for a whole extension only; disk has its own Japanese list, so its English
  // items stay out.
  EXPECT_EQ(jpn.find("EDisk"), std::string::npos);
  // The borrowed item links to the eng directory, where its page really is.
  EXPECT_NE(jpn.find("/webagent/ext/nic/eng/n.htm"), std::string::npos);
}

TEST_F(WebAgentHelp, ListFilesNestedItemsAndBadInput) {
  root.writeFile(A + "ext/x/eng/nested.htm",
                 "<html>\n<ul>\n<li>one\n<li>two\n<ul>\n<li>two.a\n<li>two.b\n</ul>\n<li>three\n</ul>\n</html>\n");
  WebhelpFile nested(A + "ext/x/eng/nested.htm");
  // Only outer items count: two.a and two.b stay inside the raw text of "two", and the tail starts
  // at the outer closing tag.
  ASSERT_EQ(nested.Items().size(), 3u);
  EXPECT_NE(std::next(nested.Items().begin())->RawText().find("two.b"), std::string::npos);
  EXPECT_EQ(nested.Tail(), "</ul>\n</html>\n");

  // The parse error is logged in sysgen, so the directory is made before the bad file is read.
  zrv::testing::makeDirs(root / (A + "sysgen"));
  // Two lists are opened and one is closed, so no items are kept at all, not even "one".
  root.writeFile(A + "ext/x/eng/bad.htm", "<ul>\n<li>one\n<ul><li>two\n</ul>\n");
  WebhelpFile bad(A + "ext/x/eng/bad.htm");
  EXPECT_EQ(bad.Items().size(), 0u);
  EXPECT_NE(root.readFile(A + "sysgen/webagent.log").find("Unable to parse help file " + A + "ext/x/eng/bad.htm"),
            std::string::npos);

  // Without a list the whole text becomes the head.
  root.writeFile(A + "ext/x/eng/plain.htm", "<p>no list</p>\n");
  WebhelpFile plain(A + "ext/x/eng/plain.htm");
  EXPECT_TRUE(plain.Items().empty());
  EXPECT_EQ(plain.Head(), "<p>no list</p>\n");

  // A Local parameter without a value leaves nothing to rewrite, yet the item is kept.
  root.writeFile(A + "ext/x/eng/nolink.htm", "<ul>\n<li><param name=\"Local\">\n</ul>\n");
  WebhelpFile noLink(A + "ext/x/eng/nolink.htm");
  EXPECT_EQ(noLink.Items().size(), 1u);
}

TEST_F(WebAgentHelp, ChangeLogLinesAndLongLines) {
  root.writeFile(A + "sysgen/helpfile.log", "/a\t1\t2\t\n" + std::string(300, 'y') + "\n/b\t\t3\t\n");
  HelplogFile log(A + "sysgen/helpfile.log");
  std::vector<std::string> names;
  for (const HelplogItem &i : log.Recorded()) names.push_back(i.Name());
  // At least four records: /a, one or more for the 300-character line, /b and the empty last read.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names.front(), "/a");
  EXPECT_EQ(log.Recorded().front().Size(), "2");
  EXPECT_EQ(names.back(), ""); // the read that meets the end of the file
  HelplogItem b("/b\t\t3\t");
  EXPECT_EQ(b.Date(), "3"); // a run of tabs is one separator
  EXPECT_EQ(b.Size(), "");
}

} // namespace
