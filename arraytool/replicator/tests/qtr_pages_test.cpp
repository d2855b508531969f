// The script writers, the capture page over scripted services and the script error page; the
// replicator's code map, message formatting and error file.
#include "replicator/capture_writer.h"
#include "replicator/config_capture_page.h"
#include "replicator/error_qtr_page.h"
#include "replicator/replicator.h"

#include "pages/testing/fake_get_service.h"
#include "pages/testing/fake_hierarchy_service.h"
#include "dialog/presentation_factory.h"
#include "pages/testing/recording_output.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using PagesTesting::FakeGetService;
using PagesTesting::FakeHierarchyService;
using PagesTesting::NodeKind;
using PagesTesting::RecordingOutputCallback;
using Lines = std::vector<std::string>;

namespace {

// Each case makes one call on the writer and compares what reaches the output, one recorded entry
// per line. The second half sends the same calls through a stream output: the recorded entries
// carry no line end, the stream text does, so the two halves together pin both the text and its
// ending.
TEST(PxIniWriter, WritesTheScriptLineForms) {
  struct Case {
    const char *name;
    // The parameter is the base writer, so a case's `auto &w` is a PxCaptureWriter and its calls
    // go through that interface, as a page's would.
    std::function<void(PxCaptureWriter &)> call;
    Lines lines;
  };
  const Case cases[] = {
      {"section title", [](auto &w) { w.beginSection("Array Specifications"); }, {"; Array Specifications"}},
      {"comment", [](auto &w) { w.writeComment("Unassigned Drives 1:5,1:6"); }, {"; Unassigned Drives 1:5,1:6"}},
      {"key and value", [](auto &w) { w.writeKeyValue("Array", "A"); }, {"Array= A"}},
      {"empty value keeps the blank", [](auto &w) { w.writeKeyValue("Drive", ""); }, {"Drive= "}},
      {"number", [](auto &w) { w.writeKeyNumber("Size", 8678); }, {"Size= 8678"}},
      {"zero", [](auto &w) { w.writeKeyNumber("Size", 0); }, {"Size= 0"}},
      {"largest number, unsigned", [](auto &w) { w.writeKeyNumber("Size", 4294967295u); }, {"Size= 4294967295"}},
      {"end of a block", [](auto &w) { w.endSection("Array Specifications"); }, {""}},
      {"blank line", [](auto &w) { w.writeBlankLine(); }, {""}},
      {"line unchanged", [](auto &w) { w.writeLine(" x = y "); }, {" x = y "}},
  };
  for (const Case &c : cases) {
    // A recorder per case keeps the entries of one call out of the next comparison.
    RecordingOutputCallback out;
    PxIniWriter writer(out);
    c.call(writer);
    EXPECT_EQ(out.writes, c.lines) << c.name;
  }
  // Through the script file's output every line ends with a line feed only.
  std::ostringstream file;
  Glue::OstreamOutputCallback output(file);
  PxIniWriter writer(output);
  EXPECT_TRUE(writer.isValid());
  writer.beginSection("Array Specifications");
  writer.writeKeyValue("Array", "A");
  writer.endSection("Array Specifications");
  // endSection adds an empty line and no title, hence the two line feeds in a row after "Array=
  // A".
  EXPECT_EQ(file.str(), "; Array Specifications\nArray= A\n\n");
}

// The selective-presentation service answers its offer flags for whatever object it is on, as the
// real service answers them for the controller.
class FakeVlpService : public FakeGetService {
public:
  using FakeGetService::FakeGetService;
  // An id found in `offers` is answered without looking at the focus: offers[98] = YES holds on
  // the controller and on L1 alike. Other ids fall through to the values set per object, so a
  // state such as 225 still differs between C and L1.
  Option::EnChoice getChoice(int id) override {
    if (const auto it = offers.find(id); it != offers.end())
      return it->second;
    return FakeGetService::getChoice(id);
  }
  // Empty at first, so a model that sets nothing here gets the base fake's answers and its capture
  // has no selective-presentation lines.
  std::map<int, Option::EnChoice> offers;
};

// An object's text extends that of the object holding it: A and B begin with C, L1 and L2 with A.
// The fakes look values up by this text, so setter and page must use the same spelling.
const std::string C = "CTR0003-";
const std::string A = "CTR0003-ARY0000-";
const std::string B = "CTR0003-ARY0001-";
const std::string L1 = "CTR0003-ARY0000-LD0000-";
const std::string L2 = "CTR0003-ARY0000-LD0001-";
// Drives hang directly under the controller, not under an array. The padding is fixed at three
// zeros, so n must be a single digit; 10 would give a five-digit number.
std::string drive(int n) { return "CTR0003-PHY000" + std::to_string(n) + "-"; }

// One controller (slot 3, Kelda Array 4700) with array A on drives 1:0-1:2 holding logical drive 1,
// as the capture example gives it; each case changes what it tests.
class CaptureModel {
public:
  // The values here and the three expected blocks below are one set: changing either side alone
  // breaks nearly every case. Here 95 = YES lets slot text 215 through as "Slot 3", model 109
  // gives the name with 4700, and the pair at 36 gives the read and write cache.
  CaptureModel() {
    ids->setInt(C, 95, Option::YES).setText(C, 215, "3").setInt(C, 50, 109).setPercent(C, 36, {50, 50});
    // 204 becomes RebuildPriority and 73 ExpandPriority. The delay "0" at 229 is the one text that
    // suppresses the SurfaceScanDelay line, so the default block has none.
    ids->setInt(C, 204, Option::LOW).setInt(C, 73, Option::MEDIUM).setText(C, 229, "0");
    ids->setText(A, 13, "A").setTextList(A, 189, {drive(0), drive(1), drive(2)});
    // All eight drives get a name, not just those of array A, since cases also use them as spares,
    // unassigned drives or members of array B. Drive 5 becomes "1:5".
    for (int n = 0; n < 8; ++n)
      ids->setText(drive(n), 34, "1").setText(drive(n), 212, std::to_string(n));
    // The size is in 512-byte sectors, 2048 to the megabyte: 17772544 is exactly 8678 * 2048, and
    // the extra 2047 sectors stop just short of the next megabyte. The expected 8678 thus also
    // shows that the division rounds down.
    ids->setText(L1, 1, "1").setInt(L1, 198, 129).setInt64(L1, 66, 17772544 + 2047).setText(L1, 213, "32");
    // The stripe is given in sectors and written in kilobytes: 32 / 2 = 16.
    ids->setInt64(L1, 227, 32).setInt(L1, 38, Option::ENABLE);
  }

  // Makes a new page over the model's current values on each call, so changes to the model must
  // come before it. Tag 31 writes the two header lines and tag 40 the blocks; the defaults ask for
  // both in file order.
  Lines capture(std::vector<int> tags = {31, 40}) {
    auto hierarchy = std::make_shared<FakeHierarchyService>(nodes, C);
    // The order of the arguments matters: four of the five are plain service handles that the
    // compiler cannot tell apart. The values come from the fourth, the selective-presentation
    // answers from the fifth.
    PxConfigCapture page(std::make_shared<FakeGetService>(C), std::make_shared<FakeGetService>(C), hierarchy, ids,
                         vlp);
    EXPECT_TRUE(page.isValid());
    RecordingOutputCallback out;
    for (const int tag : tags)
      page.write(tag, out);
    return out.writes;
  }

  std::shared_ptr<FakeGetService> ids = std::make_shared<FakeGetService>(C);
  std::shared_ptr<FakeVlpService> vlp = std::make_shared<FakeVlpService>(C);
  // The walk order, which is also the order of the blocks written. The unassigned drive, the array
  // drive and the unused space get no block of their own. Cases cut this list by length: resize(2)
  // keeps the controller and the unassigned drive, resize(4) stops before the logical drive.
  std::vector<PagesTesting::TreeNode> nodes = {{NodeKind::Controller, C},    {NodeKind::UnassignedDrive, drive(5)},
                                               {NodeKind::Array, A},         {NodeKind::ArrayDrive, drive(0)},
                                               {NodeKind::LogicalDrive, L1}, {NodeKind::UnusedSpace, A + "free"}};
};

// Cases address these lines by position: 1 is the model, 2 the reference, 3 and 4 the caches, 5
// and 6 the priorities. The empty last entry is the block's closing blank line, so optional lines
// go in at -1, just before it.
const Lines ControllerBlock = {"; Controller Specifications", "; Controller Zorvan Kelda Array 4700",
                               "Controller= Slot 3",          "ReadCache= 50",
                               "WriteCache= 50",              "RebuildPriority= Low",
                               "ExpandPriority= Medium",      ""};
// Position 2 is the drive list and 3 the spares; the cases below replace them by these numbers.
const Lines ArrayBlock = {"; Array Specifications", "Array= A", "Drive= 1:0,1:1,1:2", "OnlineSpare= No", ""};
// Position 2 is the RAID level, 3 the size, 5 the stripe size and 6 the cache setting.
const Lines DriveBlock = {"; Logical Drive Specifications", "LogicalDrive= 1", "RAID= 5", "Size= 8678",
                          "Sectors= 32", "StripeSize= 16", "ArraySwiftbay= Enable", ""};

Lines join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines &p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}
// The block with `line` put in before position `at` (negative: from the end).
Lines with(Lines block, int at, Lines lines) {
  // `block` is a copy, so the shared constants stay as they are for later cases. With at = -1 the
  // new lines land before the closing blank entry.
  block.insert(at < 0 ? block.end() + at : block.begin() + at, lines.begin(), lines.end());
  return block;
}
// `at` must be an index inside the block. The result is a block again, so calls nest to change
// several lines, read from the innermost outwards.
Lines replaced(Lines block, int at, const std::string &line) {
  block[at] = line;
  return block;
}

// Pins the whole text of an unchanged model; the cases of the next test are differences from it.
TEST(PxConfigCapture, WritesTheHeaderAndOneBlockPerObject) {
  CaptureModel model;
  EXPECT_EQ(model.capture(),
            join({{"Action= Configure", "Method= Custom", ""}, ControllerBlock, ArrayBlock, DriveBlock}));
  // Only the header tag writes the header; other keys, FOCUS and TAG included, write nothing.
  EXPECT_EQ(model.capture({31}), (Lines{"Action= Configure", "Method= Custom", ""}));
  EXPECT_EQ(model.capture({80, 234, 245, 43}), Lines{});
  // Asked again, the page writes the same blocks.
  EXPECT_EQ(model.capture({40, 40}), join({ControllerBlock, ArrayBlock, DriveBlock, ControllerBlock, ArrayBlock,
                                           DriveBlock}));
}

// Each case changes one aspect of the default model and states the blocks that result. The
// arithmetic cases round down: 4095 / 2048 gives size 1, 33 / 2 gives stripe 16, and 0x100000005
// megabytes keep their low 32 bits, 5.
TEST(PxConfigCapture, OptionalAndDerivedLines) {
  struct Case {
    const char *name;
    std::function<void(CaptureModel &)> change;
    Lines expected; // the blocks after the header
  };
  const Case cases[] = {
      {"no arrays: the controller block only", [](auto &m) { m.nodes.resize(2); }, ControllerBlock},
      {"an array without logical drives", [](auto &m) { m.nodes.resize(4); }, join({ControllerBlock, ArrayBlock})},
      {"two arrays, two logical drives, in walk order",
       [](auto &m) {
         // The second logical drive comes before array B in the list, so its block must follow
         // L1's and precede B's.
         m.nodes = {{NodeKind::Controller, C}, {NodeKind::Array, A}, {NodeKind::LogicalDrive, L1},
                    {NodeKind::LogicalDrive, L2}, {NodeKind::Array, B}};
         // Values that differ from L1's in each line: 125 gives RAID 0, 2048 sectors are exactly 1
         // megabyte, and 512 sectors below give a stripe of 256.
         m.ids->setText(L2, 1, "2").setInt(L2, 198, 125).setInt64(L2, 66, 2048).setText(L2, 213, "63");
         m.ids->setInt64(L2, 227, 512).setInt(L2, 38, Option::DISABLE);
         m.ids->setText(B, 13, "B").setTextList(B, 189, {drive(6)});
       },
       join({ControllerBlock, ArrayBlock, DriveBlock,
             {"; Logical Drive Specifications", "LogicalDrive= 2", "RAID= 0", "Size= 1", "Sectors= 63",
              "StripeSize= 256", "ArraySwiftbay= Disable", ""},
             {"; Array Specifications", "Array= B", "Drive= 1:6", "OnlineSpare= No", ""}})},
      {"a surface scan delay other than \"0\"", [](auto &m) { m.ids->setText(C, 229, "15"); },
       join({with(ControllerBlock, -1, {"SurfaceScanDelay= 15"}), ArrayBlock, DriveBlock})},
      {"an empty surface scan delay is written", [](auto &m) { m.ids->setText(C, 229, ""); },
       join({with(ControllerBlock, -1, {"SurfaceScanDelay= "}), ArrayBlock, DriveBlock})},
      {"box name only when the controller has one",
       [](auto &m) { m.ids->setText(C, 33, "Box 7"); m.ids->setInt(C, 84, Option::YES); },
       join({with(ControllerBlock, -1, {"RaidArrayId= Box 7"}), ArrayBlock, DriveBlock})},
      {"box name text without the flag", [](auto &m) { m.ids->setText(C, 33, "Box 7"); },
       join({ControllerBlock, ArrayBlock, DriveBlock})},
      {"controller-wide selective presentation",
       [](auto &m) { m.vlp->offers[99] = Option::YES; m.vlp->setInt(C, 225, 87); },
       join({with(ControllerBlock, -1, {"VLPState= None"}), ArrayBlock, DriveBlock})},
      {"unassigned drives", [](auto &m) { m.ids->setTextList(C, 244, {drive(5), drive(6)}); },
       join({with(ControllerBlock, -1, {"; Unassigned Drives 1:5,1:6"}), ArrayBlock, DriveBlock})},
      {"every optional controller line, in order",
       [](auto &m) {
         // The setters run in another order than the expected lines on purpose of the check: the
         // order in the file is the page's own, with delay, box name, state, then unassigned
         // drives.
         m.ids->setText(C, 229, "30").setInt(C, 84, Option::YES).setText(C, 33, "R1");
         m.ids->setTextList(C, 244, {drive(7)});
         // Offer 99 opens the controller-wide state line; the word itself comes from 225 on the
         // controller.
         m.vlp->offers[99] = Option::YES;
         m.vlp->setInt(C, 225, Option::ENABLE);
       },
       join({with(ControllerBlock, -1,
                  {"SurfaceScanDelay= 30", "RaidArrayId= R1", "VLPState= Enable", "; Unassigned Drives 1:7"}),
             ArrayBlock, DriveBlock})},
      {"a model without a value word, odd priorities and cache ratio",
       [](auto &m) {
         // 171 has no model name and 0 is no priority, so both give UNKNOWN_CHOICE in place of a
         // word, and the line is still written. The cache pair is read first, write second.
         m.ids->setInt(C, 50, 171).setInt(C, 204, 0).setInt(C, 73, Option::HIGH).setPercent(C, 36, {100, 0});
       },
       join({replaced(replaced(replaced(replaced(replaced(ControllerBlock, 1, "; Controller Zorvan UNKNOWN_CHOICE"), 3,
                                                 "ReadCache= 100"),
                                        4, "WriteCache= 0"),
                               5, "RebuildPriority= UNKNOWN_CHOICE"),
                      6, "ExpandPriority= High"),
             ArrayBlock, DriveBlock})},
      {"controller references",
       [](auto &m) { m.ids->setInt(C, 121, Option::YES).setText(C, 254, "500508B200712340"); },
       join({replaced(ControllerBlock, 2, "Controller= WWN 500508B200712340"), ArrayBlock, DriveBlock})},
      {"an embedded controller", [](auto &m) { m.ids->setInt(C, 95, Option::NO).setInt(C, 132, Option::YES); },
       join({replaced(ControllerBlock, 2, "Controller= Slot 0"), ArrayBlock, DriveBlock})},
      {"no slot information", [](auto &m) { m.ids->setInt(C, 95, Option::NO); },
       join({replaced(ControllerBlock, 2, "Controller= Slot Unknown"), ArrayBlock, DriveBlock})},
      {"drives in boxes and two spares",
       [](auto &m) {
         // With 83 = YES the drive is named by 32 and 30 instead of 34 and 212, giving 2:14.
         // Drives 0 and 2 lack the flag and keep 1:0 and 1:2, so the choice is made per drive.
         m.ids->setInt(drive(1), 83, Option::YES).setText(drive(1), 32, "2").setText(drive(1), 30, "14");
         // 96 = YES makes the page write the list at 221; without it the line reads "OnlineSpare=
         // No".
         m.ids->setInt(A, 96, Option::YES).setTextList(A, 221, {drive(3), drive(4)});
       },
       join({ControllerBlock, replaced(replaced(ArrayBlock, 2, "Drive= 1:0,2:14,1:2"), 3, "OnlineSpare= 1:3,1:4"),
             DriveBlock})},
      {"an array without drives", [](auto &m) { m.ids->setTextList(A, 189, {}); },
       join({ControllerBlock, replaced(ArrayBlock, 2, "Drive= "), DriveBlock})},
      {"size and stripe truncate", [](auto &m) { m.ids->setInt64(L1, 66, 4095).setInt64(L1, 227, 33); },
       join({ControllerBlock, ArrayBlock, replaced(replaced(DriveBlock, 3, "Size= 1"), 5, "StripeSize= 16")})},
      {"under a megabyte", [](auto &m) { m.ids->setInt64(L1, 66, 2047); },
       join({ControllerBlock, ArrayBlock, replaced(DriveBlock, 3, "Size= 0")})},
      {"the low 32 bits of a huge size", [](auto &m) { m.ids->setInt64(L1, 66, (0x100000005ull) * 2048); },
       join({ControllerBlock, ArrayBlock, replaced(DriveBlock, 3, "Size= 5")})},
      {"RAID 1+0", [](auto &m) { m.ids->setInt(L1, 198, 126); },
       join({ControllerBlock, ArrayBlock, replaced(DriveBlock, 2, "RAID= 1")})},
      {"RAID 1", [](auto &m) { m.ids->setInt(L1, 198, 127); },
       join({ControllerBlock, ArrayBlock, replaced(DriveBlock, 2, "RAID= 1")})},
      {"dual parity, no logical-drive cache",
       [](auto &m) { m.ids->setInt(L1, 198, 130).setInt(L1, 38, Option::NO); },
       join({ControllerBlock, ArrayBlock,
             replaced(replaced(DriveBlock, 2, "RAID= ZPR"), 6, "ArraySwiftbay= No")})},
      {"a resource volume names its owner",
       [](auto &m) { m.ids->setInt(L1, 162, 142).setText(L1, 216, "3"); },
       join({ControllerBlock, ArrayBlock, with(DriveBlock, -1, {"ResourceVolumeOwner= 3"})})},
      {"a logical-drive state of selective presentation",
       [](auto &m) { m.vlp->offers[98] = Option::YES; m.vlp->setInt(L1, 225, Option::DISABLE); },
       join({ControllerBlock, ArrayBlock, with(DriveBlock, -1, {"LogicalDriveVLPState= Disable"})})},
      {"known adapters, access enabled",
       [](auto &m) {
         // Offer 97 opens the adapter lines. Offer 98 stays unset, so the state at 225 gives no
         // LogicalDriveVLPState line although it has a value.
         m.vlp->offers[97] = Option::YES;
         m.vlp->setTextList(L1, 108, {"W1", "W2", "W3"}).setInt(L1, 225, Option::ENABLE);
         // 109 lists the adapters with access, a part of the known ones at 108, and is written
         // because 225 is ENABLE.
         m.vlp->setTextList(L1, 109, {"W1", "W3"});
         // An adapter's own name serves as the object here. 174 gives its place (71 Local, 134
         // Remote) and 226 its state (92 Online, 93 Offline). W3 has neither value and must come
         // out as Unknown twice.
         m.vlp->setInt("W1", 174, 71).setInt("W1", 226, 92).setInt("W2", 174, 134).setInt("W2", 226, 93);
       },
       join({ControllerBlock, ArrayBlock,
             with(DriveBlock, -1,
                  {"; Available VLP Adapters W1 (Local,Online), W2 (Remote,Offline), W3 (Unknown,Unknown)",
                   "VLPAdaptersWithAccess= W1,W3"})})},
      {"no adapter with access",
       [](auto &m) { m.vlp->offers[97] = Option::YES; m.vlp->setInt(L1, 225, Option::ENABLE); },
       join({ControllerBlock, ArrayBlock,
             with(DriveBlock, -1, {"; Available VLP Adapters ", "VLPAdaptersWithAccess= None"})})},
      {"access list only when enabled",
       [](auto &m) {
         m.vlp->offers[97] = Option::YES;
         // W1 is in the access list too, so the missing VLPAdaptersWithAccess line can come from
         // nothing but the DISABLE state.
         m.vlp->setTextList(L1, 108, {"W1"}).setTextList(L1, 109, {"W1"}).setInt(L1, 225, Option::DISABLE);
       },
       join({ControllerBlock, ArrayBlock, with(DriveBlock, -1, {"; Available VLP Adapters W1 (Unknown,Unknown)"})})},
  };
  for (const Case &c : cases) {
    // A new model per case: the changes write into its fakes and would otherwise carry over.
    CaptureModel model;
    c.change(model);
    // Tag 40 alone, which is why the expected lines leave out the header.
    EXPECT_EQ(model.capture({40}), c.expected) << c.name;
  }
}

// A page needs its service handles to be valid. The cases drop the first, the last and the
// hierarchy handle in turn, against one complete page.
TEST(PxConfigCapture, IsInvalidWithoutAnyOfItsServices) {
  auto service = [] { return std::make_shared<FakeGetService>(C); };
  auto tree = [] { return std::make_shared<FakeHierarchyService>(); };
  EXPECT_TRUE(PxConfigCapture(service(), service(), tree(), service(), service()).isValid());
  EXPECT_FALSE(PxConfigCapture(nullptr, service(), tree(), service(), service()).isValid());
  EXPECT_FALSE(PxConfigCapture(service(), service(), tree(), service(), nullptr).isValid());
  // The hierarchy handle must be a hierarchy service for the filter.
  EXPECT_FALSE(PxConfigCapture(service(), service(), nullptr, service(), service()).isValid());
  PxConfigCapture page(service(), service(), nullptr, service(), service());
  RecordingOutputCallback out;
  // Writing on an invalid page must neither use the absent hierarchy nor leave half a block in the
  // output.
  page.write(40, out);
  EXPECT_TRUE(out.writes.empty());
}

// Opens the replicator's protected error side to the tests.
struct ErrorSide : QTR::ArrayConfigurationReplicator {
  using ArrayConfigurationReplicator::reportScriptError;
  using ArrayConfigurationReplicator::writeErrorFile;
  // The flag is static and writeErrorFile sets it, so it would outlive the test that raised it.
  // The worst outcome is not reset here, so a test using this fixture must not count on its
  // starting value.
  static void clearFlag() { errorFlag = false; }
};
using Replicator = QTR::ArrayConfigurationReplicator;

// Each test works in a fresh working directory, where the error file lies.
class ErrorFile : public ::testing::Test {
protected:
  void SetUp() override {
    // Taken before the change of directory, since TearDown needs the old one. The assertion also
    // covers a path too long for the buffer, where getcwd returns null.
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    // The error file's name is relative, so the working directory alone decides where it lands.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    ErrorSide::clearFlag();
    Replicator::setErrorStream(nullptr);
  }
  void TearDown() override {
    // Tests hand over the address of a local stream, which is gone by now; the static pointer must
    // be dropped before anything else reports an error.
    Replicator::setErrorStream(nullptr);
    // Leaves the temporary directory before `dir` is destroyed.
    EXPECT_EQ(::chdir(saved), 0);
  }
  // Binary mode keeps line ends as written. A file that cannot be opened reads as empty text.
  static std::string read(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  zrv::testing::TempRoot dir;
  char saved[4096] = {};
};

// Checks the ends of the runs and the gaps between them. In an ordered run the message moves with
// the code: 2828 is 2008 + (2828 - 2825) = 2011. Codes in no run, such as 2858, 277 and 0, give
// the internal error, 2035.
TEST(ScriptErrorCodeMap, GivesTheMessageOfEveryCodeRun) {
  const std::pair<int, int> rows[] = {
      {2817, 2000}, {2824, 2007}, {2825, 2008}, {2828, 2011}, {2848, 2031}, {2849, 2055}, {2850, 2062},
      {2851, 2063}, {2852, 2069}, {2853, 2067}, {2854, 2068}, {2855, 2065}, {2856, 2066}, {2857, 2070},
      {2859, 2072}, {2860, 2073}, {1091, 2064}, {1052, 2054}, {1053, 2052}, {1065, 2053}, {1066, 2053},
      {1075, 2053}, {261, 2032},  {262, 2032},  {276, 2032},  {284, 2032},  {290, 2032},  {298, 2032},
      {305, 2032},  {518, 2032},  {1028, 2032}, {1055, 2032}, {278, 2033},  {281, 2033},  {2564, 2033},
      {268, 2034},  {516, 2035},  {2563, 2035}, {2858, 2035}, {257, 2035},  {0, 2035},    {277, 2035},
  };
  for (const auto &[code, message] : rows)
    EXPECT_EQ(Replicator::messageForCode(code), message) << code;
  // The sum of the run lengths. Overlapping runs would lower it, as the map keeps one entry per
  // code; a new run must raise this number by its length.
  EXPECT_EQ(Replicator::ScriptErrorCodeMap.size(), 67u);
}

TEST_F(ErrorFile, HoldsOnlyTheLastErrorWithItsTwoLines) {
  EXPECT_FALSE(Replicator::hasError());
  ErrorSide::writeErrorFile("first");
  // The second report truncates the file, so "first" must be gone. Command 3 supplies the word
  // 'LogicalDrive'.
  ErrorSide::reportScriptError(3);
  EXPECT_TRUE(Replicator::hasError());
  EXPECT_EQ(read("error.ini"), "ZAK Configuration Replication Error\nERROR: 'LogicalDrive' command expected\n");
  struct stat st {};
  ASSERT_EQ(::stat("error.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The error file is written where the user runs the program, as root: a link placed there is not
// followed, and a file left readable by others becomes the owner's only.
TEST_F(ErrorFile, ALinkIsNotFollowedAndTheFileIsTheOwnersOnly) {
  {
    std::ofstream target("elsewhere.txt");
    target << "kept\n";
  }
  ASSERT_EQ(::symlink("elsewhere.txt", "error.ini"), 0);
  ErrorSide::writeErrorFile("through a link");
  // The flag is set before the file is opened, so the error still counts when the open refuses the
  // link.
  EXPECT_TRUE(Replicator::hasError());
  EXPECT_EQ(read("elsewhere.txt"), "kept\n");
  // Removes the link itself, so that the second half starts with a regular file of that name.
  ASSERT_EQ(::unlink("error.ini"), 0);
  {
    std::ofstream old("error.ini");
  }
  // The mode given to open applies just to a file it creates. An existing 0666 file is narrowed by
  // the separate fchmod, which this half covers.
  ASSERT_EQ(::chmod("error.ini", 0666), 0);
  ErrorSide::writeErrorFile("again");
  struct stat st {};
  ASSERT_EQ(::stat("error.ini", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ErrorFile, AnErrorStreamCollectsEveryErrorInstead) {
  std::ostringstream stream;
  Replicator::setErrorStream(&stream);
  ErrorSide::reportScriptError(0);
  ErrorSide::writeErrorFile(Replicator::formatMessage(2044, "Sise"));
  EXPECT_EQ(stream.str(), "ZAK Configuration Replication Error\nERROR: 'Action' command expected\n"
                          "ZAK Configuration Replication Error\nERROR: 'Sise' is not a supported command\n");
  // With a stream set, writing returns before the file is opened, so none may appear.
  EXPECT_EQ(::access("error.ini", F_OK), -1);
}

TEST_F(ErrorFile, AnUnopenableErrorFileSetsTheFlagAndWritesNothing) {
  // This fails for root as well, where a file without write permission would still open.
  ASSERT_EQ(::mkdir("error.ini", 0755), 0); // a directory cannot be opened for writing
  ErrorSide::writeErrorFile("lost");
  EXPECT_TRUE(Replicator::hasError());
  struct stat st {};
  ASSERT_EQ(::stat("error.ini", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(FormatMessage, FillsTheWordAsPlainTextAndCutsAtTheBuffer) {
  EXPECT_EQ(Replicator::formatMessage(2041, "Controller"), "'Controller' command expected");
  EXPECT_EQ(Replicator::formatMessage(2049), "Slot information is not available");
  // The word holds format marks of its own. The text is replaced once and not scanned again, so
  // they come out unchanged.
  EXPECT_EQ(Replicator::formatMessage(2051, "%s%n%x"), "Controller '%s%n%x' is invalid");
  const std::string name(2000, 'n');
  const std::string message = Replicator::formatMessage(2039, name);
  // One byte of the buffer is kept for the terminator, leaving 1023 characters. The message's
  // first 30 are its fixed text, so 993 of the 2000 letters remain and the closing quote is cut
  // off.
  ASSERT_EQ(message.size(), Replicator::MessageBufferSize - 1);
  EXPECT_EQ(message, ("Failure opening capture file '" + name).substr(0, 1023));
}

TEST_F(ErrorFile, ErrorPageReportsOnceWhenMadeAndWritesNoTag) {
  struct NoTarget : Target {
    void setPath(const std::string &) override {}
  } target;
  std::ostringstream stream;
  Replicator::setErrorStream(&stream);
  // No image holds the focused controller: the message alone.
  PxErrorQTR page("CLI_QTR_INPUT_CONFIG", target, Glue::JError(2828), std::make_shared<FakeGetService>());
  // Code 2828 gives message 2011. The CR LF ends the message line in reportError, and the last
  // line feed is added by writeErrorFile.
  EXPECT_EQ(stream.str(), "ZAK Configuration Replication Error\nERROR: New Array ID already exists\r\n\n");
  EXPECT_TRUE(page.isValid());
  RecordingOutputCallback out;
  for (const char *tag : {"BEGIN_CAPTURE", "CAPTURE_CONFIG", "FOCUS", "TAG"})
    page.handleTag(tag, out);
  EXPECT_TRUE(out.writes.empty());
  // 36 characters of title line, 7 of prefix, 27 of message, 2 for CR LF and 1 line feed. A second
  // report through handleTag would double this.
  EXPECT_EQ(stream.str().size(), 73u); // reported once
  EXPECT_FALSE(PxErrorQTR("", target, Glue::JError(1), nullptr).isValid());
}

TEST_F(ErrorFile, FactoryMakesTheCapturePageAndTheScriptErrorPage) {
  struct NoTarget : Target {
    void setPath(const std::string &) override {}
  } target;
  std::ostringstream stream;
  Replicator::setErrorStream(&stream);
  const PresentationFactory factory;
  std::vector<ServiceHandle> handles;
  for (int i = 0; i < 5; ++i)
    handles.push_back(std::make_shared<FakeGetService>());
  // Presentation 18 takes five services as a pointer range; one fewer gives no page at all. The
  // test looks at the type of the page and does not ask whether it is valid.
  auto capture = factory.createPresentation("", target, 18, handles.data(), handles.data() + 5);
  EXPECT_NE(dynamic_cast<PxConfigCapture *>(capture.get()), nullptr);
  EXPECT_EQ(factory.createPresentation("", target, 18, handles.data(), handles.data() + 4), nullptr);
  // Checked before the error page is made, since making that one writes to the same stream.
  EXPECT_TRUE(stream.str().empty());
  // The overload with an error, for presentation 20, needs one service. The report is written
  // while the page is being made: code 268 gives message 2034, with no tag handled yet.
  auto error = factory.createPresentation("CLI_QTR_SAVE", target, Glue::JError(268), 20, handles.data(),
                                          handles.data() + 1);
  ASSERT_NE(dynamic_cast<PxErrorQTR *>(error.get()), nullptr);
  EXPECT_EQ(stream.str(), "ZAK Configuration Replication Error\nERROR: Error saving configuration to Controller\r\n\n");
  EXPECT_EQ(factory.createPresentation("", target, Glue::JError(268), 20, handles.data(), handles.data()), nullptr);
}

} // namespace
