/*
 * Checks the tqz configuration tool at two levels: the entry check and the input file parser are
 * called directly, and the TqzService and TqzStart tests run the program itself as a child
 * process. In the service tests, request 3201 sends a description whose values are settled from an
 * input file, from the description or from prompts, and request 3202 then reads them back by item
 * type and component file, so 3201 has to come first where strings are expected. The start-up
 * tests run without a manager and judge the exit status and the printed text.
 */
#include "config_input.h"
#include "service_harness.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using zrv::deploy::testing::ConfigItem;
using zrv::deploy::testing::Description;
using zrv::deploy::testing::encodeDescription;
using zrv::deploy::testing::ServiceProcess;
using zrv::testing::TempRoot;
using zrv::vrk::ItemReader;
using zrv::vrk::Items;
using zrv::vrk::Manager;
using zrv::vrk::Packet;
namespace tqz = zrv::deploy::tqz;

constexpr const char *kName = "PRODUCT_CONFIGURATION_TOOL_V100";

TEST(TqzEntryCheck, TemplatesAndBounds) {
  // Expected codes: -1410 for more characters than max, -1411 for fewer than min, -1412 for a
  // character the template does not admit. The maximum is inclusive: "12345" passes with max 5.
  // Spelling matters: "a b" passes "0..9 a..zA..Z" but fails "0..9a..zA..Z", which has no space. A
  // dot fails "0..9" yet passes "a..f", which also takes digits and a capital F ("09aF.").
  struct Case {
    const char *templ, *entry;
    uint32_t min, max;
    int expected;
  } cases[] = {
      {"0..9", "12345", 1, 5, 0},
      {"0..9", "123456", 1, 5, -1410},
      {"0..9", "", 1, 5, -1411},
      {"0..9", "12a", 1, 5, -1412},
      {"0..9", "1.2", 1, 5, -1412},
      {"0..9 a..z A..Z", "aB9.x", 0, 20, 0},
      {"0..9a..zA..Z", "a b", 0, 20, -1412},
      {"0..9 a..zA..Z", "a b", 0, 20, 0},
      {"0..9a..f", "1f", 0, 20, -1412},
      {"a..f", "09aF.", 0, 20, 0},
      {"a..f", "g", 0, 20, -1412},
      {"*", "any text !", 0, 20, 0},
      {"*", "tab\there", 0, 20, -1412},
      {"0..5", "6", 0, 20, -1412},
      {"0..5", "5", 0, 20, 0},
      {"a..z", "abc", 0, 20, 0},
      {"a..z", "abC", 0, 20, -1412},
      {"A..Z", "ABC.", 0, 20, 0},
      {"", "\x01 anything", 0, 20, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.templ) + " / " + c.entry);
    EXPECT_EQ(tqz::verifyUserConfigurationInput(c.templ, c.entry, c.min, c.max), c.expected);
  }
  EXPECT_FALSE(tqz::templateAsksForInput("xyz"));
  EXPECT_TRUE(tqz::templateAsksForInput("A..F"));
}

TEST(TqzInputFile, KeysValuesAndQuotes) {
  TempRoot root;
  // The lines probe separate parsing rules. A lower-case key matches, and "ZMASYSLOCATIONX" still
  // sets ZMASYSLOCATION; the line that begins with a space sets nothing; the later of two equal
  // keys wins; a key without "=" gets an empty value, which differs from having none. Quotes and
  // the backslash are dropped while the trailing space stays, giving "Room 5 ". The last line
  // counts without a newline.
  root.writeFile("/in.txt",
                 "zmasyscontact =  Someone\n"
                 "ZMASYSLOCATIONX=Room \"5\"\\ \n"
                 " ZMADEFTRAPCOMMSTR=ignored\n"
                 "ZMALOCALHOSTROCOMMSTR=first\n"
                 "ZMALOCALHOSTROCOMMSTR=second\n"
                 "ZMATRAPDESTINATIONIPORDNS\n"
                 "ZMAMGMTSTATIONRWIPORDNS=" + std::string(300, 'v') + "\n"
                 "ZMAMGMTSTATIONIPORDNS=last-line");
  tqz::ConfigTable table;
  ASSERT_EQ(tqz::parseInputFile(root / "/in.txt", table), 0);
  EXPECT_TRUE(table.completed);
  EXPECT_EQ(table.find("ZMASYSCONTACT")->value(), "Someone");
  EXPECT_EQ(table.find("ZMASYSLOCATION")->value(), "Room 5 ");
  EXPECT_FALSE(table.find("ZMADEFTRAPCOMMSTR")->has_value());
  EXPECT_EQ(table.find("ZMALOCALHOSTROCOMMSTR")->value(), "second");
  EXPECT_EQ(table.find("ZMATRAPDESTINATIONIPORDNS")->value(), "");
  EXPECT_EQ(table.find("ZMAMGMTSTATIONIPORDNS")->value(), "last-line");
  EXPECT_EQ(table.find("ZMAMGMTSTATIONRWIPORDNS")->value(), std::string(254, 'v'));  // cut

  // A file without a known key still parses with 0; completed staying false is what tells the two
  // apart. A missing file gives -101.
  tqz::ConfigTable none;
  root.writeFile("/none.txt", "nothing here\n\n");
  EXPECT_EQ(tqz::parseInputFile(root / "/none.txt", none), 0);
  EXPECT_FALSE(none.completed);
  EXPECT_EQ(tqz::parseInputFile(root / "/missing.txt", none), -101);
}

class TqzService : public zrv::deploy::testing::ServiceTest {
protected:
  // Eight is the number of request codes the tool registers. This must run before call() or
  // stop(), which use the name and process it sets.
  void start(std::vector<std::string> args) { ServiceTest::start("tqz", kName, 8, std::move(args)); }
  std::vector<std::string> information(uint32_t type, const std::string &component,
                                       int32_t *rc = nullptr) {
    Packet p = call(3202, Items().u32(type).str(component).bytes());
    if (rc) *rc = p.header.ReturnCode;
    ItemReader r(p.data);
    // The answer is the string count, the requested type, then that many strings. The type is
    // checked for refused requests as well, so a -1413 answer must also carry it.
    uint32_t count = r.u32Item();
    EXPECT_EQ(r.u32Item(), type);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(r.strItem());
    return out;
  }
};

TEST_F(TqzService, RegistersServesAndStops) {
  start({});
  std::vector<uint32_t> codes;
  int lastSeq = -1;
  for (const auto &rec : manager_->received(kName, 1)) {
    ItemReader r(rec.packet.data);
    codes.push_back(r.u32Item());
    EXPECT_TRUE(r.boolItem());
    EXPECT_TRUE(r.boolItem());
    EXPECT_EQ(r.strItem(), kName);
    EXPECT_EQ(r.strItem(), "/dev/zrvtqz_write");
    EXPECT_EQ(r.strItem(), "/dev/zrvtqz_read");
    EXPECT_EQ(rec.packet.header.RemoteSequenceNumber, -1);
    EXPECT_EQ(rec.packet.header.ReturnCode, -106);
    EXPECT_GT(rec.packet.header.LocalSequenceNumber, lastSeq);
    lastSeq = rec.packet.header.LocalSequenceNumber;
  }
  EXPECT_EQ(codes, (std::vector<uint32_t>{3001, 3003, 3002, 3101, 3103, 3102, 3201, 3202}));

  // Echo requests come back with their data; the required checks answer one BOOL.
  Description d;
  d.pre = true;
  auto desc = encodeDescription(d);
  Packet echo = call(3001, desc);
  EXPECT_EQ(echo.header.ReturnCode, 0);
  EXPECT_EQ(echo.data, desc);
  EXPECT_GT(echo.header.RemoteSequenceNumber, lastSeq);
  // pre is set and post is not, so 3003 answers true and 3103 false. The lone number sent last is
  // no complete description and has to give false.
  EXPECT_TRUE(ItemReader(call(3003, desc).data).boolItem());
  EXPECT_FALSE(ItemReader(call(3103, desc).data).boolItem());
  EXPECT_FALSE(ItemReader(call(3003, Items().u32(1).bytes()).data).boolItem());

  // An unknown request is answered -103 with its data.
  auto data = Items().str("x").bytes();
  Packet unknown = call(4242, data);
  EXPECT_EQ(unknown.header.ReturnCode, -103);
  EXPECT_EQ(unknown.data, data);

  EXPECT_EQ(stop(), 0);
  EXPECT_NE(process_->output().find("TQZ--opCode 4242 is not supported by this sub-service."),
            std::string::npos);
  auto dereg = manager_->waitFor([](const zrv::vrk::Record &r) {
    return r.incoming && r.packet.header.opCode == 2;
  });
  EXPECT_TRUE(dereg.has_value());
}

// A request the sub-service does not serve, naming the sub-service's own read pipe as its sender:
// the -103 answer would come back to it as a new request for ever. It is dropped with a log line,
// and the sub-service goes on serving.
TEST_F(TqzService, AnAnswerAddressedToItsOwnReadPipeIsDropped) {
  start({});
  const auto registrations = manager_->received(kName, 1);
  ASSERT_FALSE(registrations.empty());
  const int32_t ownReadHandle = registrations.front().packet.header.SrcHandle;
  ASSERT_GE(manager_->sendFrom(kName, ownReadHandle, 4242, Items().str("x").bytes()), 0);
  ASSERT_TRUE(process_->waitOutput("its destination is this sub-service's own read pipe"));
  Description d;
  auto desc = encodeDescription(d);
  EXPECT_EQ(call(3001, desc).header.ReturnCode, 0);
  EXPECT_EQ(stop(), 0);
  const std::string out = process_->output();
  size_t unsupported = 0;
  for (size_t at = out.find("opCode 4242 is not supported"); at != std::string::npos;
       at = out.find("opCode 4242 is not supported", at + 1))
    ++unsupported;
  // A single message shows that the answer did not come back as a request. The output is cut to
  // 2000 characters because a loop would fill the log.
  EXPECT_EQ(unsupported, 1u) << out.substr(0, 2000);
}

TEST_F(TqzService, InputFileValuesAreRecordedAndAnswered) {
  root_.writeFile("/in.txt", "ZMASYSCONTACT=admin@example\nZMASYSLOCATION=x\n");
  start({"--inputfile", root_ / "/in.txt"});
  Description d;
  d.pre = d.post = true;
  ConfigItem contact;
  contact.outputName = "ZMASYSCONTACT";
  ConfigItem location;
  location.outputName = "ZMASYSLOCATION";
  ConfigItem post;
  post.outputName = "ZMADEFTRAPCOMMSTR";
  post.actualValue = "public";
  ConfigItem notEnv = contact;
  // Same variable as location but with output type 2; the 3202 answer for type 303 must still list
  // ZMASYSLOCATION just once.
  notEnv.outputType = 2;
  notEnv.outputName = "ZMASYSLOCATION";
  d.items = {{303, contact}, {303, location}, {304, post}, {303, notEnv}};
  Packet answer = call(3201, encodeDescription(d));
  EXPECT_EQ(answer.header.DataLength, 0);
  // The last item's one-character value from the file counts as not set, and with the file's
  // values present nobody is asked.
  EXPECT_EQ(answer.header.ReturnCode, -1407);
  EXPECT_TRUE(manager_->received(kName, 2201).empty());
  int32_t rc = 0;
  EXPECT_EQ(information(303, d.componentFile, &rc),
            (std::vector<std::string>{"ZMASYSCONTACT|admin@example", "ZMASYSLOCATION|x"}));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(information(304, d.componentFile), (std::vector<std::string>{"ZMADEFTRAPCOMMSTR|public"}));
  EXPECT_TRUE(information(303, "other.rpm", &rc).empty());
  EXPECT_EQ(rc, -1413);
  EXPECT_EQ(stop(), 0);
}

TEST_F(TqzService, PromptsUntilAnEntryPasses) {
  start({"--NUI"});
  // A refused entry leads to a new prompt: "12a" has a letter, "123456" has six characters against
  // a maximum of five, "42" passes. That makes the three 2201 requests counted below.
  manager_->queueAnswers(2201, {"12a", "123456", "42"});
  manager_->queueAnswers(2101, {""});
  Description d;
  d.pre = true;
  ConfigItem port;
  port.outputName = "ZMAPORT";
  port.acceptable = "0..9";
  port.minimum = 1;
  port.maximum = 5;
  port.prompt = "Port";
  ConfigItem secret;
  secret.outputName = "KQHTTPSERVERADMINPASSWD";
  // The added 2 moves the question from request 2201 to 2101. The empty answer queued for it
  // leaves the default "changeme" as the value.
  secret.attributes = 8 | 2;
  secret.defaultValue = "changeme";
  d.items = {{303, port}, {303, secret}};
  Packet answer = call(3201, encodeDescription(d));
  EXPECT_EQ(answer.header.ReturnCode, 0);
  EXPECT_EQ(information(303, d.componentFile),
            (std::vector<std::string>{"ZMAPORT|42", "KQHTTPSERVERADMINPASSWD|changeme"}));
  auto prompts = manager_->received(kName, 2201);
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(ItemReader(prompts[0].packet.data).strItem(),
            "The pkg-1.0.rpm package requires input:\nPort [dflt]: ");
  EXPECT_EQ(manager_->received(kName, 2101).size(), 1u);
  EXPECT_GE(manager_->received(kName, 6).size(), 4u);  // a support check before every prompt
  EXPECT_EQ(stop(), 0);
  std::string out = process_->output();
  EXPECT_NE(out.find("Your entry contains Invalid characters...Please try again."), std::string::npos);
  EXPECT_NE(out.find("Your entry has too many characters...Please try again."), std::string::npos);
}

// Twenty values with long names and entries do not fit one 8192-byte answer: the answer holds as
// many strings as fit, and its count says how many that is.
TEST_F(TqzService, AnAnswerCountsOnlyTheStringsItHolds) {
  start({"--NUI"});
  Description d;
  d.pre = true;
  std::vector<std::string> entries;
  for (int i = 0; i < 20; ++i) {
    ConfigItem item;
    // 228 letters and a three-digit number make a name of 231 characters; the maximum of 400 lets
    // the 300-character entry pass the length check.
    item.outputName = std::string(228, 'N') + std::to_string(100 + i);
    item.maximum = 400;
    d.items.push_back({303, item});
    entries.push_back(std::string(300, static_cast<char>('a' + i)));
  }
  manager_->queueAnswers(2201, entries);
  ASSERT_EQ(call(3201, encodeDescription(d)).header.ReturnCode, 0);
  Packet p = call(3202, Items().u32(303).str(d.componentFile).bytes());
  EXPECT_EQ(p.header.ReturnCode, 0);
  EXPECT_LE(p.header.DataLength, 8192);
  ItemReader r(p.data);
  const uint32_t count = r.u32Item();
  EXPECT_EQ(r.u32Item(), 303u);
  // A string is 231 + 1 + 255 = 487 characters, and with its zero byte and two header words 496
  // bytes. Sixteen take 7936 and leave room for the count and type; seventeen would take 8432,
  // over 8192.
  EXPECT_EQ(count, 16u);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string s = r.strItem();
    ASSERT_TRUE(r.ok()) << "string " << i << " of " << count;
    EXPECT_EQ(s, d.items[i].second.outputName + "|" + std::string(255, static_cast<char>('a' + i)));
  }
  EXPECT_EQ(r.offset(), static_cast<size_t>(p.header.DataLength));
  EXPECT_EQ(stop(), 0);
  EXPECT_NE(process_->output().find("do not fit one answer"), std::string::npos);
}

TEST_F(TqzService, SilentInstallWithoutARequiredValueFails) {
  start({"-s"});
  Description d;
  d.pre = true;
  ConfigItem item;
  // The item still has its default "dflt", but a silent install fails on a required item without
  // an actual value instead of taking the default.
  item.required = true;
  item.outputName = "ZMASYSCONTACT";
  d.items = {{301, {}}, {303, item}};
  d.items.erase(d.items.begin());
  d.requisites = {{301, "A|b"}};
  EXPECT_EQ(call(3201, encodeDescription(d)).header.ReturnCode, -1403);
  EXPECT_EQ(stop(), 0);
  EXPECT_NE(process_->output().find("Configuration fails because silent install chosen by user"),
            std::string::npos);
}

TEST_F(TqzService, MalformedPacketsAreRefusedAndServiceGoesOn) {
  start({});
  // A frame claiming more data than a packet may hold.
  std::vector<unsigned char> bad = Items().word(0x314B5256).word(1).word(0).word(5).word(0xFFFFFFFF)
                                       .word(3001).word(0xFFFFFF96).word(9000).bytes();
  // The last header word claims 9000 bytes of data and none follow. The log line awaited next
  // shows that the tool refused the frame before another request is sent.
  ASSERT_TRUE(manager_->sendRaw(kName, bad));
  ASSERT_TRUE(process_->waitOutput("refused packet"));
  // A string item whose string runs past the data length.
  auto truncated = Items().u32(303).word(208).word(10).bytes();
  truncated.push_back('a');
  truncated.push_back('b');
  Packet p = call(3202, truncated);
  EXPECT_EQ(p.header.ReturnCode, -1413);
  Description d;
  d.pre = true;
  EXPECT_TRUE(ItemReader(call(3003, encodeDescription(d)).data).boolItem());
  EXPECT_EQ(stop(), 0);
  EXPECT_NE(process_->output().find("refused information request"), std::string::npos);
}

TEST_F(TqzService, RequiredCheckWithoutDataIsAnsweredAndEndsTheTool) {
  start({});
  // The answer has to go out before the tool exits, or call() would report a failure. stop() is
  // not used, as no process would be left to take the request.
  Packet p = call(3103);
  EXPECT_EQ(p.header.ReturnCode, 0);
  EXPECT_FALSE(ItemReader(p.data).boolItem());
  EXPECT_EQ(process_->wait(), 0);  // no stop request was needed
  EXPECT_NE(process_->output().find("TQZ ParseInputBuffer function reports that Buffer is NULL.\n"),
            std::string::npos);
}

TEST_F(TqzService, DebugWalkStopsTheToolOnAnUnknownItemType) {
  start({"--debug"});
  // Type 203 is only reported; the walk goes on to the unknown type 500, which ends the tool.
  manager_->send(kName, 3001, Items().word(203).word(500).word(4).word(1).bytes());
  // The request went out with send(), so no answer is awaited from a tool that ends while handling
  // it. Status 255 is -1 cut to eight bits.
  EXPECT_EQ(process_->wait(), 255);
  std::string out = process_->output();
  EXPECT_NE(out.find("BO 0 USHORT found---ERROR ILLEGAL CHARACTER\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Unknown Variable Type found of 500"), std::string::npos) << out;
}

TEST(TqzStart, RefusalsEndWithStatusMinusOne) {
  TempRoot root;
  // The first row needs the test itself to have the right to change ids; otherwise the child ends
  // with 120 before it reaches the tool. A uid of 0 leaves the id as it is.
  struct Case {
    std::vector<std::string> args;
    uid_t uid;
    const char *message;
  } cases[] = {
      {{"-MG"}, 65534, "Root access required to use the Parser utility.\n"},
      {{}, 0, "This program can only be executed within the context of the Linux Brasmere.\n"},
      {{"--INPUTFILEX"}, 0, "\nInvalid inputfile parameter...No filename provided.\n"},
      {{"-MG", "--inputfile", root / "/missing"}, 0, ""},
  };
  for (const auto &c : cases) {
    ServiceProcess p("tqz", c.args, "", {}, c.uid);
    int status = p.wait(10s);
    SCOPED_TRACE(p.output());
    // Three arguments pick out the row with the missing file: the parser's -101 becomes status
    // 155, and no message is checked.
    if (c.args.size() == 3) {
      EXPECT_EQ(status, 256 - 101);
    } else {
      EXPECT_EQ(status, 255);
      EXPECT_NE(p.output().find(c.message), std::string::npos);
    }
  }
}

TEST(TqzStart, RefusesARegistrationPipeOthersCanWrite) {
  TempRoot root;
  ::mkdir((root / "/dev").c_str(), 0755);
  ASSERT_EQ(::mkfifo((root / "/dev/zrvvrk_np1").c_str(), 0600), 0);
  // mkfifo() applies the umask to its mode, so the write bits for others are set with chmod(),
  // which ignores it.
  ASSERT_EQ(::chmod((root / "/dev/zrvvrk_np1").c_str(), 0666), 0);
  ServiceProcess p("tqz", {"-MG"});
  EXPECT_EQ(p.wait(10s), 256 - 4);  // the transport's refusal, passed on unchanged
  EXPECT_NE(p.output().find("\nOpening of registration connection failed.\n"), std::string::npos);
}

}  // namespace
