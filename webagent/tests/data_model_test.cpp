// The data model without SNMP: compiled MIB files and the tag tree they give, and the JavaScript
// the data tags write (their data sources answer fixed values here).
#include "data_group.h"
#include "data_tags.h"
#include "exceptions.h"
#include "form_data.h"
#include "mib_node.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

using zrv::testing::TempRoot;

namespace {

// A compiled MIB node: name, sub-identifier and children, written in preorder.
struct Node {
  std::string name;
  uint32_t id;
  std::vector<Node> children;
};

// Lowest byte first, the order in which the reader lambda further down reassembles a word:
// 0x01020304 is written as 04 03 02 01.
void put(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Each record is five words (20 bytes) and the name without a terminator, so the leaf "a" takes 21
// bytes. Nothing marks the end of a node; the child count alone tells a reader how many records
// below belong to it.
void compile(const Node &n, std::string &out) {
  put(out, 0xA5A5A5A5); // not interpreted
  put(out, static_cast<uint32_t>(n.children.size()));
  put(out, static_cast<uint32_t>(n.name.size()));
  put(out, 0);
  put(out, n.id);
  out += n.name;
  for (const Node &c : n.children) compile(c, out);
}

void writeMib(const TempRoot &root, const std::string &file, const Node &tree) {
  std::string bytes;
  compile(tree, bytes);
  root.writeFile("/opt/zorvan/webagent/" + file, bytes);
}

// A tag that is not a leaf gives a text no dotted identifier can equal, so the expectation fails
// readably instead of following a null pointer. The static_cast is unchecked: call this only for
// leaves that came from a MIB file, not for those built on FixedData.
std::string oidOf(const std::string &tag) {
  auto *leaf = dynamic_cast<ZrvLeafTagAbstract *>(ZorvanTagAbstract::Tag(tag));
  if (leaf == nullptr) return "(not a leaf)";
  std::string out;
  for (uint32_t id : static_cast<MIBMgmtDataAbstract *>(leaf->Data())->Oid()) out += (out.empty() ? "" : ".") + std::to_string(id);
  return out;
}

// A data source with fixed rows (index -> value); a scalar answers the row "".
class FixedData : public MgmtDataTableAbstract {
public:
  // The two lists run in parallel: position i holds the index and the value of row i.
  FixedData(DataGroup *group, std::vector<std::pair<std::string, std::string>> rows) : MgmtDataTableAbstract(group) {
    for (auto &[index, value] : rows) {
      mIndexes.push_back(index);
      mValues.push_back(value);
    }
  }
  std::string Value(const std::string &index) override {
    // Without the read right the value is empty, just as for an unknown index.
    if (!Read()) return "";
    for (size_t i = 0; i < mIndexes.size(); ++i)
      if (mIndexes[i] == index) return mValues[i];
    return "";
  }
  // The constructor has already stored the rows, so there is nothing to fetch.
  void AcquireData() override {}
};

// The tag must exist: the result of the lookup is used without a check.
std::string emit(const std::string &tag, ZorvanTagAbstract::TagType mode) {
  std::ostringstream out;
  ZorvanTagAbstract::Tag(tag)->Emit(out, mode);
  return out.str();
}

class WebAgentDataTags : public ::testing::Test {
protected:
  // Tags and groups are found through class-wide registries, so leftovers would leak into the next
  // test under the same names. The tags go first, so that none outlives the group its data source
  // was given.
  void TearDown() override {
    ZorvanTagAbstract::DeleteAllTags();
    DataGroup::DeleteAllGroups();
  }
  // Created anew for each test, as the fixture object is, and released through DeleteAllGroups
  // rather than by the fixture.
  DataGroup *group = new DataGroup("Default", 2, 3);
};

TEST_F(WebAgentDataTags, CompiledFilesGiveTablesGroupsAndLeaves) {
  TempRoot root;
  // An entry that is its parent's only child and holds only leaves becomes a table.
  writeMib(root, "amib.bin",
           {"root", 1, {{"xEntry", 5, {{"a", 1, {}}, {"b", 2, {}}, {"c", 3, {}}}}}});
  // "sys" has two leaves beside the interior "tab" and becomes a group of those two; "tEntry" is
  // the only child of "tab" and becomes a table even with one column.
  writeMib(root, "bmib.bin",
           {"top", 9,
            {{"sys", 1, {{"s1", 1, {}}, {"s2", 2, {}}, {"tab", 3, {{"tEntry", 1, {{"t1", 1, {}}}}}}}},
             {"mixed", 2, {{"lone", 4, {}}, {"inner", 5, {{"deep", 1, {}}, {"deeper", 2, {{"x", 1, {}}}}}}}}}});
  MIBNode::ProcessMIBFile("/opt/zorvan/webagent/", "amib.bin");
  MIBNode::ProcessMIBFile("/opt/zorvan/webagent/", "bmib.bin");
  // An absent file raises nothing and leaves the earlier tags in place, whereas a damaged one
  // throws file_error.
  MIBNode::ProcessMIBFile("/opt/zorvan/webagent/", "missing.bin"); // skipped

  auto *table = dynamic_cast<ZrvTableTag *>(ZorvanTagAbstract::Tag("xEntry"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Leaves().size(), 3u);
  // The path is root 1, xEntry 5, a 1, followed by a closing 0 that is not in the file.
  EXPECT_EQ(oidOf("a"), "1.5.1.0");
  EXPECT_EQ(oidOf("c"), "1.5.3.0");
  EXPECT_NE(dynamic_cast<ZrvTableLeafTag *>(ZorvanTagAbstract::Tag("b")), nullptr);

  // This local hides the fixture's member of the same name for the rest of the test.
  auto *group = dynamic_cast<ZrvStructTag *>(ZorvanTagAbstract::Tag("sys"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Leaves().size(), 2u);
  EXPECT_EQ(oidOf("s1"), "9.1.1.0");
  EXPECT_NE(dynamic_cast<ZrvTableTag *>(ZorvanTagAbstract::Tag("tEntry")), nullptr);
  // top 9, sys 1, tab 3, tEntry 1, t1 1, then the closing 0: the path runs through the group
  // although the table is a tag of its own.
  EXPECT_EQ(oidOf("t1"), "9.1.3.1.1.0");
  // One leaf beside an interior node: no group; the leaf hangs under its parent's path.
  EXPECT_FALSE(ZorvanTagAbstract::TagExists("mixed"));
  EXPECT_NE(dynamic_cast<ZrvLeafTag *>(ZorvanTagAbstract::Tag("lone")), nullptr);
  EXPECT_EQ(oidOf("lone"), "9.2.4.0");
}

TEST_F(WebAgentDataTags, ALaterFileAddsOnlyNewLeavesToAStructure) {
  TempRoot root;
  // The root's only child would make it a table: a second branch keeps it interior.
  const Node other{"h", 9, {{"i", 1, {{"j", 1, {}}, {"k", 2, {}}}}}};
  writeMib(root, "one.bin", {"r", 1, {{"g", 2, {{"p", 1, {}}, {"q", 2, {}}}}, other}});
  // Here "q" comes back with sub-identifier 7 and "s" is new, so one leaf tests the clash and the
  // other the addition.
  writeMib(root, "two.bin", {"r", 1, {{"g", 2, {{"q", 7, {}}, {"s", 3, {}}}}, other}});
  MIBNode::ProcessMIBFile("/opt/zorvan/webagent/", "one.bin");
  MIBNode::ProcessMIBFile("/opt/zorvan/webagent/", "two.bin");
  auto *g = dynamic_cast<ZrvStructTag *>(ZorvanTagAbstract::Tag("g"));
  ASSERT_NE(g, nullptr);
  // p and q from the first file and s from the second; a repeated q would make four. The size is
  // asserted because the next line reads the third element.
  ASSERT_EQ(g->Leaves().size(), 3u);
  EXPECT_EQ(g->Leaves()[2]->Tag(), "s");
  EXPECT_EQ(oidOf("q"), "1.2.2.0"); // the first file's definition wins
}

TEST_F(WebAgentDataTags, AGroupOrTableNamedLikeOneOfItsLeavesKeepsTheLeaf) {
  TempRoot root;
  // The group "g" and the entry "e" each have a leaf of their own name: the leaf is the tag, and no
  // second tag of that name is made (it could never be found, nor freed).
  writeMib(root, "same.bin",
           {"root", 1, {{"g", 1, {{"g", 1, {}}, {"h", 2, {}}}}, {"t", 2, {{"e", 1, {{"e", 1, {}}, {"f", 2, {}}}}}}}});
  MIBNode::ProcessMIBFile("/opt/zorvan/webagent/", "same.bin");
  EXPECT_NE(dynamic_cast<ZrvLeafTag *>(ZorvanTagAbstract::Tag("g")), nullptr);
  // The siblings "h" and "f" keep their own leaf tags even though no group or table tag holds the
  // contested name.
  EXPECT_NE(dynamic_cast<ZrvLeafTag *>(ZorvanTagAbstract::Tag("h")), nullptr);
  EXPECT_NE(dynamic_cast<ZrvTableLeafTag *>(ZorvanTagAbstract::Tag("e")), nullptr);
  EXPECT_NE(dynamic_cast<ZrvTableLeafTag *>(ZorvanTagAbstract::Tag("f")), nullptr);
}

TEST_F(WebAgentDataTags, DamagedFilesAreReadErrors) {
  TempRoot root;
  std::string bytes;
  // The records take 24, 21 and 21 bytes, 66 in all. Cutting 3 leaves 18 bytes for "b", so the
  // file ends inside that record's 20-byte header.
  compile({"root", 1, {{"a", 1, {}}, {"b", 2, {}}}}, bytes);
  const struct {
    std::string name, content;
  } cases[] = {
      {"cut.bin", bytes.substr(0, bytes.size() - 3)},
      {"count.bin", [] {
         std::string b;
         put(b, 0);
         // Promises 2147483647 children while the file ends right after the root's 24 bytes, so
         // the reader has to notice the end of data rather than rely on the count.
         put(b, 0x7FFFFFFF); // children
         put(b, 4);
         put(b, 0);
         put(b, 1);
         return b + "root";
       }()},
      {"name.bin", [] {
         std::string b;
         put(b, 0);
         put(b, 0);
         // Announces a name of 1073741824 bytes where only 4 follow.
         put(b, 0x40000000); // name length
         put(b, 0);
         put(b, 1);
         return b + "root";
       }()},
  };
  for (const auto &c : cases) {
    root.writeFile("/opt/zorvan/webagent/" + c.name, c.content);
    try {
      MIBNode::ProcessMIBFile("/opt/zorvan/webagent/", c.name);
      // Reached only when the call returns normally, which is the failure here. Other exception
      // types are not caught, so they fail the test too.
      ADD_FAILURE() << c.name;
    } catch (const file_error &e) {
      EXPECT_EQ(std::string(e.what()), "Error reading MIB file.") << c.name;
    }
  }
}

TEST_F(WebAgentDataTags, LeafOutputsInEveryMode) {
  // The pointer is not kept: the tag is found by name afterwards and deleted in TearDown.
  new ZrvLeafTag("N", new FixedData(group, {{"", "A<B"}}));
  // '<' is character 60 and is written as a three-digit reference without a semicolon.
  EXPECT_EQ(emit("N", ZorvanTagAbstract::Plain), "A&#060B");
  // Raw writes the character codes unescaped, one element per character: 65, 60, 66 for "A<B".
  EXPECT_EQ(emit("N", ZorvanTagAbstract::Raw), "N = new Array();\nN[0] = 65;\nN[1] = 60;\nN[2] = 66;\n");
  // Access answers 3 with both rights, 1 with the read right alone and 0 with neither; the level
  // changes below step through these in turn.
  EXPECT_EQ(emit("N", ZorvanTagAbstract::Access), "3");
  group->WriteLevel(0);
  EXPECT_EQ(emit("N", ZorvanTagAbstract::Access), "1");
  group->ReadLevel(0);
  // A lost read right shows up as an empty text, not as an error.
  EXPECT_EQ(emit("N", ZorvanTagAbstract::Plain), "");
  EXPECT_EQ(emit("N", ZorvanTagAbstract::Access), "0");
}

TEST_F(WebAgentDataTags, StructureAndTableOutputs) {
  auto *a = new ZrvLeafTag("a", new FixedData(group, {{"", "x\"y"}}));
  auto *b = new ZrvLeafTag("b", new FixedData(group, {{"", "2"}}));
  // The script constructor is named "c" plus the tag, and its parameters follow the order of the
  // leaves given here. The quote in "x\"y" is character 34 and becomes &#034, so it cannot close
  // the script string.
  new ZrvStructTag("S", {a, b}, group);
  EXPECT_EQ(emit("S", ZorvanTagAbstract::Plain),
            "\nfunction cS(a, b) {\n\tthis.a = a;\n\tthis.b = b;\n   }\n\nS = new cS(\"x&#034y\", \"2\");\n");
  EXPECT_EQ(emit("S", ZorvanTagAbstract::Access), "3");

  // Both columns carry the same indexes in the same order, since a table row is put together from
  // one value of each. The second index and its value both contain '<' to show the two escapes:
  // \x3C in the index, &#060 in the value.
  auto *c1 = new ZrvTableLeafTag("c1", new FixedData(group, {{"1.4", "one"}, {"2<", "tw<o"}}));
  auto *c2 = new ZrvTableLeafTag("c2", new FixedData(group, {{"1.4", "1"}, {"2<", "2"}}));
  new ZrvTableTag("T", {c1, c2}, group);
  EXPECT_EQ(emit("T", ZorvanTagAbstract::Plain),
            "\nfunction cT(tableRowIndex, c1, c2) {\n\tthis.tableRowIndex = tableRowIndex;\n\tthis.c1 = c1;\n"
            "\tthis.c2 = c2;\n   }\n\nT = new Array();\nT[0] = new cT(\"1.4\", \"one\", \"1\");\n"
            "T[1] = new cT(\"2\\x3C\", \"tw&#060o\", \"2\");\n");
  // A column alone gives a flat array of values without the row indexes.
  EXPECT_EQ(emit("c1", ZorvanTagAbstract::Plain), "\nc1 = new Array();\nc1[0] = \"one\";\nc1[1] = \"tw&#060o\";\n");
  // Raw nests one array of character codes per row: "1" is 49 and "2" is 50.
  EXPECT_EQ(emit("c2", ZorvanTagAbstract::Raw),
            "\nc2 = new Array();\nc2[0] = new Array();\nc2[0][0] = 49;\nc2[1] = new Array();\nc2[1][0] = 50;\n");

  // Outside text never ends its script string: a lead byte does not take the backslash after it
  // along, and what Validate leaves raw (a lead byte with its trail byte) is escaped for script.
  auto *h1 = new ZrvTableLeafTag("h1", new FixedData(group, {{"1", "\xE0\\"}, {"2", "\x82\xA0"}}));
  // In row 1 this text directly follows the string of h1. Were the backslash there left raw, it
  // would escape the closing quote and this text would be read as script. Row 2 adds a line break
  // and an end tag, either of which would break off a script string.
  auto *h2 = new ZrvTableLeafTag("h2", new FixedData(group, {{"1", "+alert(1));//"}, {"2", "\n</script>"}}));
  new ZrvTableTag("H", {h1, h2}, group);
  EXPECT_EQ(emit("H", ZorvanTagAbstract::Plain),
            "\nfunction cH(tableRowIndex, h1, h2) {\n\tthis.tableRowIndex = tableRowIndex;\n\tthis.h1 = h1;\n"
            "\tthis.h2 = h2;\n   }\n\nH = new Array();\nH[0] = new cH(\"1\", \"&#092\", \"+alert(1));//\");\n"
            "H[1] = new cH(\"2\", \"\\x82\\xA0\", \"&#010&#060/script&#062\");\n");

  // With no rows the array is still declared, and the table still writes its constructor, so page
  // script can loop over either without a special case.
  auto *e = new ZrvTableLeafTag("e", new FixedData(group, {}));
  new ZrvTableTag("E", {e}, group);
  EXPECT_EQ(emit("e", ZorvanTagAbstract::Plain), "\ne = new Array();\n");
  EXPECT_EQ(emit("E", ZorvanTagAbstract::Plain),
            "\nfunction cE(tableRowIndex, e) {\n\tthis.tableRowIndex = tableRowIndex;\n\tthis.e = e;\n   }\n\n"
            "E = new Array();\n");
  // The cast gives the largest unsigned value, and 2 is the first position after the two rows;
  // both answer an empty index.
  EXPECT_EQ(c1->RowIndex(static_cast<unsigned>(-1)), "");
  EXPECT_EQ(c1->RowIndex(2), "");
}

TEST_F(WebAgentDataTags, TheInstalledCompiledMibReadsBack) {
  // The installed tree serves as root for this one load. The variable is removed straight
  // afterwards because the environment is shared by all tests in the process.
  setenv("ZRV_ROOT", ZRV_HOSTTREE, 1);
  MIBNode::ProcessMIBFile("/opt/zorvan/webagent/", "ZrvWebMib.bin");
  unsetenv("ZRV_ROOT");
  EXPECT_NE(dynamic_cast<ZrvLeafTag *>(ZorvanTagAbstract::Tag("zrvHoName")), nullptr);
  EXPECT_EQ(oidOf("zrvHoName"), "1.3.6.1.4.1.52807.11.2.2.1.0");
  auto *host = dynamic_cast<ZrvStructTag *>(ZorvanTagAbstract::Tag("zrvHoGroup11_2_2"));
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->Leaves()[0]->Tag(), "zrvHoName");
  auto *controllers = dynamic_cast<ZrvTableTag *>(ZorvanTagAbstract::Tag("zrvDaCntlrEntry"));
  ASSERT_NE(controllers, nullptr);
  // Leaves keep the order of the file, so position 1 is the column with sub-identifier 2, as the
  // identifier below confirms.
  EXPECT_EQ(controllers->Leaves()[1]->Tag(), "zrvDaCntlrModel");
  EXPECT_EQ(oidOf("zrvDaCntlrModel"), "1.3.6.1.4.1.52807.3.2.2.1.1.2.0");
  EXPECT_NE(dynamic_cast<ZrvTableTag *>(ZorvanTagAbstract::Tag("zrvHoFileSysEntry")), nullptr);
}

// Every table of the compiled MIB has a tag name of its own: the drive-error table's columns
// share only the drive group's prefix with the physical-drive table's, and get the name of their
// first two columns' prefix; no two interior nodes of the file carry one name.
TEST_F(WebAgentDataTags, EachTableOfTheCompiledMibHasItsOwnName) {
  setenv("ZRV_ROOT", ZRV_HOSTTREE, 1);
  MIBNode::ProcessMIBFile("/opt/zorvan/webagent/", "ZrvWebMib.bin");
  unsetenv("ZRV_ROOT");
  auto *drives = dynamic_cast<ZrvTableTag *>(ZorvanTagAbstract::Tag("zrvDaPhyDrvEntry"));
  ASSERT_NE(drives, nullptr);
  // This count and the one for the error table belong to the installed file and change with its
  // columns. If both tables fell under one name, their columns could not come out as two separate
  // sets.
  EXPECT_EQ(drives->Leaves().size(), 59u);
  auto *errors = dynamic_cast<ZrvTableTag *>(ZorvanTagAbstract::Tag("zrvDaPhyDrvErrEntry"));
  ASSERT_NE(errors, nullptr);
  ASSERT_EQ(errors->Leaves().size(), 15u);
  EXPECT_EQ(errors->Leaves()[0]->Tag(), "zrvDaPhyDrvErrCntlrIndex");

  // The file's node records: {unused, child count, name length, unused, sub-identifier}, then the name.
  std::ifstream file(std::string(ZRV_HOSTTREE) + "/opt/zorvan/webagent/ZrvWebMib.bin", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The uint8_t step prevents sign extension: where char is signed, a byte 0xA5 would otherwise
  // widen to 0xFFFFFFA5 and spoil the higher bytes.
  auto word = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
           uint32_t(uint8_t(bytes[at + 3])) << 24;
  };
  std::map<std::string, int> interior;
  // Preorder records lie back to back, so a flat scan visits every node without following the
  // tree. The condition keeps the header reads inside the buffer.
  for (size_t at = 0; at + 20 <= bytes.size();) {
    const uint32_t children = word(at + 4), length = word(at + 8);
    // Checked before the name is cut out and skipped: a wrong length would put every later header
    // at a wrong offset.
    ASSERT_LE(at + 20 + length, bytes.size());
    // Leaves are left out; only nodes with children must have unique names.
    if (children > 0) ++interior[bytes.substr(at + 20, length)];
    // A four-letter name, for instance, moves the scan on by 24 bytes.
    at += 20 + length;
  }
  // Keeps the check from passing on nothing: an unreadable file gives empty bytes, no nodes and no
  // names to compare.
  EXPECT_GT(interior.size(), 100u);
  for (const auto &[name, count] : interior) EXPECT_EQ(count, 1) << name;
}

// A tag that records the sets it is given and answers a fixed result.
class RecordingTag : public ZorvanTagAbstract {
public:
  // The log is held by reference, so it must outlive the tag.
  RecordingTag(const std::string &name, bool result, std::vector<std::string> &log)
      : ZorvanTagAbstract(name), mResult(result), mLog(log) {}
  void Emit(std::ostream &, TagType) const override {}
  void Security(DataGroup *) override {}
  bool IsDataValid() const override { return mValid; }
  // Nothing turns the flag back on, so an invalid tag proves that this was called.
  void Invalidate() override { mValid = false; }
  bool SetValue(const std::string &value, const std::string &row, const std::string &) override {
    // Recorded before the fixed result is returned, so refused sets appear in the log too.
    mLog.push_back(Tag() + "[" + row + "]=" + value);
    return mResult;
  }

private:
  bool mResult;
  std::vector<std::string> &mLog;
  bool mValid = true;
};

TEST(WebAgentForms, ParsingDecodingAndLists) {
  // Pairs with an empty name or an empty value are dropped, and the first "a" wins over the later
  // one.
  EXPECT_EQ(FormData("a=1&b=&c=3&=4&a=9").Pairs(), (std::map<std::string, std::string>{{"a", "1"}, {"c", "3"}}));
  const struct {
    std::string in, out;
  } decoded[] = {{"%41%42", "AB"}, {"x%4", std::string("x\x40")}, {"a+b", "a b"}, {"  a b ", "a b"},
                 {"%", std::string(1, '\0')}, {"   ", "   "}};
  // A missing hex digit counts as 0: "%4" gives 0x40 and a lone "%" gives a zero byte. Blanks at
  // both ends are stripped, but a text of blanks only stays as it is.
  for (const auto &d : decoded) {
    std::string t = d.in;
    FormData::Decode(t);
    EXPECT_EQ(t, d.out) << d.in;
  }
  const struct {
    std::string in, out;
  } octets[] = {{"0x41", "A"}, {"0x410X42", "AB"}, {"0x4", "0x4"}, {"41", "41"}, {"0", "0"}, {"0x000x41", ""}};
  // Only a text made wholly of 0xHH groups is converted, so "0x4" and "41" stay as they are. A
  // zero byte ends the result, which leaves "0x000x41" empty.
  for (const auto &o : octets) {
    std::string t = o.in;
    FormData::OctetString(t);
    EXPECT_EQ(t, o.out) << o.in;
  }
  std::vector<long> longs;
  // "x" is skipped rather than read as 0, while a real 0 is kept.
  FormData::GetLongList("5,x,0,7,-1", longs);
  EXPECT_EQ(longs, (std::vector<long>{5, 0, 7, -1}));
  std::vector<std::string> strings;
  // Unlike the number list, this keeps an empty item, so positions still match, and it converts
  // octet notation item by item.
  FormData::GetStringList("0x41,,b", strings);
  EXPECT_EQ(strings, (std::vector<std::string>{"A", "", "b"}));
}

TEST(WebAgentForms, RequestsAndTheirResults) {
  std::vector<std::string> log;
  new RecordingTag("good", true, log);
  new RecordingTag("bad", false, log);
  // Switching the data cache takes the write right on every data group, as the user's levels left
  // them: a read-only user's post changes nothing.
  DataGroup::DeleteAllGroups();
  // The switch is class-wide state, so it is set explicitly before the refusals are checked
  // against it.
  MgmtDataAbstract::CacheData(true);
  EXPECT_FALSE(FormData("CACHE=oFF").Process(false, nullptr, "")) << "no data group";
  auto *storage = new DataGroup("storage", 1, 1);
  auto *host = new DataGroup("host", 1, 1);
  host->WriteLevel(0);
  EXPECT_FALSE(FormData("CACHE=oFF").Process(false, nullptr, "")) << "no write right on one group";
  // A refused request must leave the switch as it was, not merely report failure.
  EXPECT_TRUE(MgmtDataAbstract::CacheData());
  host->WriteLevel(1);
  // With both write levels at 1 the request passes, and the word is accepted in any letter case.
  EXPECT_TRUE(FormData("CACHE=oFF").Process(false, nullptr, ""));
  EXPECT_FALSE(MgmtDataAbstract::CacheData());
  EXPECT_TRUE(FormData("CACHE=1").Process(false, nullptr, ""));
  EXPECT_TRUE(MgmtDataAbstract::CacheData());
  EXPECT_FALSE(FormData("CACHE=2").Process(false, nullptr, ""));
  (void)storage;
  // The pointers storage and host are dead from here on.
  DataGroup::DeleteAllGroups();
  // One failing set does not stop the others; all data is invalidated.
  EXPECT_FALSE(FormData("SNMPSET=1&bad=x&good=0x41&other=1").Process(false, nullptr, ""));
  // The row is empty for a plain set, and 0x41 has become "A" before it reaches the tag. "other"
  // names no tag and leaves no entry.
  EXPECT_EQ(log, (std::vector<std::string>{"bad[]=x", "good[]=A"}));
  EXPECT_FALSE(ZorvanTagAbstract::Tag("good")->IsDataValid());
  log.clear();
  EXPECT_TRUE(FormData("SNMPSET=1&good=v").Process(false, nullptr, ""));
  log.clear();
  // Three values for two rows: the count is checked before the first set, so the empty log shows
  // that no row was changed.
  EXPECT_FALSE(FormData("TABLESET=1&INDEX=1,2&good=a,b,c").Process(false, nullptr, ""));
  EXPECT_TRUE(log.empty());
  // Indexes and values are paired by position: 1.4 takes a, 2 takes b.
  EXPECT_TRUE(FormData("TABLESET=1&INDEX=1.4,2&good=a,b").Process(false, nullptr, ""));
  EXPECT_EQ(log, (std::vector<std::string>{"good[1.4]=a", "good[2]=b"}));
  EXPECT_FALSE(FormData("TABLESET=1&good=a").Process(false, nullptr, ""));
  EXPECT_FALSE(FormData("DISKSPACE=1&INDEX=3&STATUS=abcd").Process(true, nullptr, ""));
  EXPECT_FALSE(FormData("nothing=1").Process(false, nullptr, ""));
  // There is no fixture to clean up here, and the tags must go before the local log they refer to.
  ZorvanTagAbstract::DeleteAllTags();
}

} // namespace
