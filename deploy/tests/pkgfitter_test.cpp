/*
 * Checks the helpers that split install commands, wrap names and draw the activity indicator, then
 * runs the pkgfitter program against a scripted manager and fake commands. A service test plants
 * its fakes, files and manager handlers first, starts the program and sends request 5301 with an
 * encoded description. It then compares the return code, the recorded command lines and the
 * environment that the fake rpm wrote to rpm.env. Stopping the program yields its exit status,
 * which shows that it survived the requests.
 */
#include "install_text.h"
#include "service_harness.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using zrv::deploy::testing::ConfigItem;
using zrv::deploy::testing::Description;
using zrv::deploy::testing::encodeDescription;
using zrv::deploy::testing::Fakes;
using zrv::deploy::testing::ServiceProcess;
using zrv::testing::TempRoot;
using zrv::vrk::ItemReader;
using zrv::vrk::Items;
using zrv::vrk::Manager;
using zrv::vrk::Packet;
namespace pf = zrv::deploy::pkgfitter;

constexpr const char *kName = "PKGFITTER_V100";

// The command is split into words with shell-style quoting, and the flag adds "--force" behind
// "-ivh", before the package. A command that already holds "--force" does not get a second one.
TEST(PkgfitterText, ForceOptionLandsAfterTheFirstOptionWord) {
  using V = std::vector<std::string>;
  EXPECT_EQ(pf::installWords("rpm -ivh pkg.rpm", true), (V{"rpm", "-ivh", "--force", "pkg.rpm"}));
  EXPECT_EQ(pf::installWords("rpm -ivh --force pkg.rpm", true), (V{"rpm", "-ivh", "--force", "pkg.rpm"}));
  EXPECT_EQ(pf::installWords("rpm -ivh pkg.rpm", false), (V{"rpm", "-ivh", "pkg.rpm"}));
  // Shell characters are plain text inside words: nothing is run or redirected.
  EXPECT_EQ(pf::installWords("rpm -i 'a b.rpm';rm", false), (V{"rpm", "-i", "a b.rpm;rm"}));
}

TEST(PkgfitterText, NameWrapAndIndicatorTicks) {
  std::string n54(54, 'x');
  EXPECT_EQ(pf::wrapComponentName(n54), n54);
  // The length is 20 + 1 + 20 + 1 + 13 = 55, one more than the longest name shown to stay whole.
  // The blanks are at 20 and 41; only the first lies within the first 36 characters, so only it
  // becomes a line break.
  std::string n55 = std::string(20, 'a') + " " + std::string(20, 'b') + " " + std::string(13, 'c');
  std::string wrapped = pf::wrapComponentName(n55);
  EXPECT_EQ(wrapped[20], '\n');  // H = 36: the last blank among the first 36 characters
  EXPECT_EQ(wrapped[41], ' ');
  // A name of 301 characters with no early blank is cut to 160.
  EXPECT_EQ(pf::wrapComponentName(std::string(300, 'z') + " ").size(), 160u);

  char buf[128];
  // The counter splits into steps of 900 and a remainder that picks the mark: 0 gives "-", 1 gives
  // a backslash, 2 gives "|" and 3 gives "/". At 900 one step is complete, so two marks show; at
  // 9900 blanks first wipe the line and a single mark starts again.
  struct Case {
    unsigned counter;
    std::string text;
  } cases[] = {
      {0, "\r -"},
      {1, "\r \\"},
      {900, "\r - -"},
      {9 * 900 + 2, "\r" + std::string(10 * 2, ' ')},
      {10 * 900 + 3, "\r /"},
      {11 * 900, "\r" + std::string(51, ' ') + "\r -"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.counter);
    pf::formatTick(c.counter, buf, sizeof buf);
    // Counter 8102 is nine full steps and remainder 2, so the line holds ten "|" marks, built here
    // by a loop.
    if (c.counter == 9 * 900 + 2) {
      std::string expected = "\r";
      for (int i = 0; i < 10; ++i) expected += " |";
      EXPECT_EQ(std::string(buf), expected);
    } else {
      EXPECT_EQ(std::string(buf), c.text);
    }
  }
}

class PkgfitterService : public zrv::deploy::testing::ServiceTest {
protected:
  void start(std::vector<std::string> args) {
    // The 2 matches the two codes, 5301 and 5302, that the program registers. The delay of 0 lets
    // the indicator appear even for fakes that finish at once.
    ServiceTest::start("pkgfitter", kName, 2, std::move(args),
                       {{"ZRV_PKGFITTER_INDICATOR_DELAY_MS", "0"}});
  }
  // Reads what a fake command's script wrote, so call it only after the request that ran the
  // command has been answered.
  std::string fakeFile(const std::string &name) { return readFile(fakes_->dir() + "/" + name); }
};

TEST_F(PkgfitterService, RegistersAndAnswersWhatItDoesNotServe) {
  start({});
  std::vector<uint32_t> codes;
  for (const auto &rec : manager_->received(kName, 1)) codes.push_back(ItemReader(rec.packet.data).u32Item());
  EXPECT_EQ(codes, (std::vector<uint32_t>{5301, 5302}));
  auto data = encodeDescription(Description{});
  Packet debian = call(5302, data);
  EXPECT_EQ(debian.header.ReturnCode, 0);
  EXPECT_EQ(debian.data, data);
  Packet unknown = call(3001, data);
  EXPECT_EQ(unknown.header.ReturnCode, -103);
  EXPECT_EQ(unknown.header.RemoteSequenceNumber, -1);  // left as the request carried it
  EXPECT_EQ(stop(), 0);
  // The output is searched after stop, when the process can write no more.
  EXPECT_NE(process_->output().find("Pkgfitter found opCode 3001 is not supported"), std::string::npos);
}

TEST_F(PkgfitterService, InstallsWithForceEnvironmentAndConfiguration) {
  // The script expands the variables itself, so rpm.env shows the environment the install command
  // received; an unset variable appears as empty.
  fakes_->add("rpm", 0, "installing now\n",
              "echo \"PRE=$PREVAR CFG=$CFGVAR POST=$POSTVAR LD=$LD_PRELOAD KEPT=$KEPTVAR\" > '" +
                  fakes_->dir() + "/rpm.env'\n");
  fakes_->add("tput");
  manager_->onRequest(3202, [](const Packet &req) {
    ItemReader r(req.data);
    uint32_t type = r.u32Item();
    EXPECT_EQ(r.strItem(), "pkg-1.0.rpm");
    Packet a;
    // The answer takes over the request's header, and with it the code and sequence numbers of the
    // request.
    a.header = req.header;
    a.header.ReturnCode = 0;
    a.data = Items().u32(1).u32(type).str(type == 303 ? "CFGVAR|abc" : "LATE|x").bytes();
    return std::optional<Packet>(a);
  });
  start({"-f", "--nui"});
  Description d;
  d.pre = true;
  // The order matters: PREVAR comes before the refused LD_PRELOAD and is set, KEPTVAR comes after
  // it and is not. POSTVAR has type 302 and does not reach the install command.
  d.requisites = {{301, "PREVAR|one"}, {302, "POSTVAR|two"}, {301, "LD_PRELOAD|/tmp/evil.so"},
                  {301, "KEPTVAR|new"}};
  Packet answer = call(5301, encodeDescription(d));
  EXPECT_EQ(answer.header.ReturnCode, 0) << process_->output();
  auto calls = fakes_->calls("rpm");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-ivh", "--force", "pkg-1.0.rpm"}));
  // The loader variable was refused (and reported); the rest of the list stops there.
  EXPECT_EQ(fakeFile("rpm.env"), "PRE=one CFG=abc POST= LD= KEPT=\n");
  auto outputs = manager_->received(kName, 2001);
  bool refusedShown = false, installingShown = false;
  for (const auto &o : outputs) {
    std::string text = ItemReader(o.packet.data).strItem();
    refusedShown |= text.find("unable to set the required environment variable LD_PRELOAD") != std::string::npos;
    installingShown |= text == "\nInstalling:\n\"pkg-1.0.rpm\" package.\n";
  }
  EXPECT_TRUE(refusedShown);
  EXPECT_TRUE(installingShown);
  EXPECT_EQ(manager_->received(kName, 2002).size(), 1u);
  EXPECT_EQ(manager_->received(kName, 3202).size(), 1u);  // pre-configuration only
  EXPECT_EQ(stop(), 0);
}

// Status 1 is reported as -3703, while 0 and 2 come back unchanged.
TEST_F(PkgfitterService, ExitStatusesBecomeReturnCodes) {
  fakes_->add("tput");
  start({"--nui"});
  struct Case {
    int status;
    int expected;
  } cases[] = {{0, 0}, {1, -3703}, {2, 2}};
  for (const auto &c : cases) {
    // The program keeps running between rows; only the fake behind the same command name is
    // replaced.
    fakes_->add("installer", c.status);
    Description d;
    d.installCommand = "installer -i x";
    EXPECT_EQ(call(5301, encodeDescription(d)).header.ReturnCode, c.expected);
  }
  // The activity indicator hides the cursor and shows it again around each command.
  auto tput = fakes_->calls("tput");
  ASSERT_FALSE(tput.empty());
  EXPECT_EQ(tput.back(), (std::vector<std::string>{"cnorm"}));
  // This description ends after one number; the program answers with an error and still exits
  // normally afterwards.
  Packet bad = call(5301, Items().u32(1).bytes());
  EXPECT_EQ(bad.header.ReturnCode, -713);
  EXPECT_EQ(stop(), 0);
}

TEST_F(PkgfitterService, DefaultCommunityIsKeptOutWhenSnmpIsConfigured) {
  root_.writeFile("/etc/snmp/snmpd.conf", "rocommunity public\n");
  fakes_->add("rpm", 0, "",
              "echo \"RO=$ZMALOCALHOSTROCOMMSTR RW=$ZMALOCALHOSTRWCOMMSTR\" > '" + fakes_->dir() +
                  "/rpm.env'\n");
  start({"-s"});
  Description d;
  d.requisites = {{301, "ZMALOCALHOSTROCOMMSTR|eqeckc"}, {301, "ZMALOCALHOSTRWCOMMSTR|private"}};
  EXPECT_EQ(call(5301, encodeDescription(d)).header.ReturnCode, 0);
  // With snmpd.conf in place the read-only value "eqeckc" is left out. Unlike a refused loader
  // variable, it does not end the list, so the entry after it is still set.
  EXPECT_EQ(fakeFile("rpm.env"), "RO= RW=private\n");
  EXPECT_EQ(stop(), 0);
}

TEST_F(PkgfitterService, CommandOutputGoesToTheLogPipe) {
  fakes_->add("rpm", 0, "line from the installer\n");
  start({"-s"});
  EXPECT_EQ(call(5301, encodeDescription(Description{})).header.ReturnCode, 0);
  EXPECT_TRUE(manager_->received(kName, 2001).empty());  // silent: no message
  // The log pipe is separate from the answer, so the text may arrive later; the loop polls for up
  // to 30 seconds.
  auto end = std::chrono::steady_clock::now() + 30s;
  while (manager_->logText().find("line from the installer") == std::string::npos &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  EXPECT_NE(manager_->logText().find("line from the installer"), std::string::npos);
  EXPECT_EQ(stop(), 0);
}

TEST_F(PkgfitterService, ValuesComeFromTqzThroughTheManager) {
  fakes_->add("rpm", 0, "", "echo \"CONTACT=$ZMASYSCONTACT\" > '" + fakes_->dir() + "/rpm.env'\n");
  root_.writeFile("/in.txt", "ZMASYSCONTACT=ops@example\n");
  ServiceProcess tqz("tqz", {"-MG", "--inputfile", root_ / "/in.txt"});
  ASSERT_TRUE(manager_->waitRegistrations("PRODUCT_CONFIGURATION_TOOL_V100", 8));
  manager_->route(3202, "PRODUCT_CONFIGURATION_TOOL_V100");
  start({"-s"});
  Description d;
  d.pre = true;
  ConfigItem contact;
  contact.outputName = "ZMASYSCONTACT";
  d.items = {{303, contact}};
  auto desc = encodeDescription(d);
  // tqz must have handled this description before pkgfitter asks for values with 3202, so its
  // reply is awaited before 5301 is sent.
  int seq = manager_->send("PRODUCT_CONFIGURATION_TOOL_V100", 3201, desc);
  ASSERT_TRUE(manager_->waitReply("PRODUCT_CONFIGURATION_TOOL_V100", seq, 3201));
  EXPECT_EQ(call(5301, desc).header.ReturnCode, 0);
  EXPECT_EQ(fakeFile("rpm.env"), "CONTACT=ops@example\n");
  EXPECT_EQ(stop(), 0);
  manager_->send("PRODUCT_CONFIGURATION_TOOL_V100", 2);
  EXPECT_EQ(tqz.wait(), 0);
}

TEST(PkgfitterStart, RefusedWhenNotRoot) {
  TempRoot root;
  ServiceProcess p("pkgfitter", {"-MG"}, "", {}, 65534);
  EXPECT_EQ(p.wait(10s), 255);
  EXPECT_EQ(p.output(), "Root access required to use the RPM Installation utility.\n");
}

}  // namespace
