// The glue values: focus text form and parsing, tags, users, request errors, output callbacks and
// the release order of long-lived objects.
#include "model/commands/glue.h"
#include "services/glue_values.h"
#include "services/output_callback.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using Glue::Focus;

TEST(Focus, ParseAndFormatTable) {
  struct Case {
    const char *text;
    bool ok;
    const char *formatted;
  };
  // Ids are padded to at least four digits, so 2 becomes 0002 while 12345 stays whole. A comma, a
  // blank or nothing may stand between ids, but an underscore fails. A repeated kind keeps the
  // last id, and output follows a fixed order of kinds, with TAPE before SWTH. A failed parse
  // keeps what it read before the fault: CTR0001 stays, and ARY0003 after the unknown XYZ is not
  // taken.
  const Case cases[] = {
      {"CTR0001-ARY0002-", true, "CTR0001-ARY0002-"},
      {"CTR0002-ARY0000-LD0003-", true, "CTR0002-ARY0000-LD0003-"},
      {"CTR1,ARY2", true, "CTR0001-ARY0002-"},
      {"  DISC7 PHY12345", true, "DISC0007-PHY12345-"},
      {"CTR0001-XYZ0002-ARY0003-", false, "CTR0001-"},
      {"CTR", false, ""},
      {"ctr0001-", false, ""},
      {"CTR_0001-", false, ""},
      {"CTR0001-CTR0004-", true, "CTR0004-"},
      {"", true, ""},
      {"SWTH0001-TAPE0002-", true, "TAPE0002-SWTH0001-"},
      // A 30-digit id saturates instead of overflowing.
      {"CTR123456789012345678901234567890-", true, "CTR2147483647-"},
  };
  for (const Case &c : cases) {
    // A new focus for each row, so ids kept from an earlier text can't show up in the formatted
    // result.
    Focus f;
    EXPECT_EQ(f.parse(c.text), c.ok) << c.text;
    EXPECT_EQ(f.asText(), c.formatted) << c.text;
    EXPECT_EQ(Focus::isWellFormed(c.text), c.ok) << c.text;
  }
  Focus big("CTR123456789012345678901234567890-");
  EXPECT_EQ(big.controllerId(), 2147483647);
}

TEST(Focus, PrefixesVisitsAndOrder) {
  const Focus ld("CTR0001-ARY0002-LD0003-");
  EXPECT_EQ(ld.upToArray().asText(), "CTR0001-ARY0002-");
  EXPECT_EQ(ld.upToController().asText(), "CTR0001-");
  // A level that is missing gives an empty focus, not the nearest prefix that exists.
  EXPECT_EQ(Focus("CTR0001-ARY0002-").upToLogicalDrive().asText(), "");
  EXPECT_EQ(Focus("DISC0003-CTR0001-ARY0002-").upToArray().asText(), "DISC0003-CTR0001-ARY0002-");

  // Records one letter per setter, so both the kind and the order of the calls can be compared.
  // The comma operator discards the result of emplace_back and makes each setter answer true.
  struct Recorder : PathReceiver {
    std::vector<std::pair<char, int>> calls;
    bool setDiscoveryId(std::int32_t id) override { return calls.emplace_back('D', id), true; }
    bool setControllerId(std::int32_t id) override { return calls.emplace_back('C', id), true; }
    bool setArrayId(std::int32_t id) override { return calls.emplace_back('A', id), true; }
    bool setLogicalDriveId(std::int32_t id) override { return calls.emplace_back('L', id), true; }
    bool setPhysicalDriveId(std::int32_t id) override { return calls.emplace_back('P', id), true; }
    bool setTapeId(std::int32_t id) override { return calls.emplace_back('T', id), true; }
    bool setSwitchId(std::int32_t id) override { return calls.emplace_back('S', id), true; }
  };
  Recorder deepest;
  Focus("CTR0001-ARY0002-PHY0005-").visitDeepest(deepest);
  EXPECT_EQ(deepest.calls, (std::vector<std::pair<char, int>>{{'P', 5}}));
  Recorder all;
  // The full visit goes from the outermost id inwards and skips kinds that are not set, whereas
  // visitDeepest above reports the last id alone.
  Focus("DISC0004-CTR0001-ARY0002-").visit(all);
  EXPECT_EQ(all.calls, (std::vector<std::pair<char, int>>{{'D', 4}, {'C', 1}, {'A', 2}}));
  Recorder none;
  Focus().visitDeepest(none);
  EXPECT_TRUE(none.calls.empty());

  EXPECT_TRUE(Focus("CTR1") == Focus("CTR0001-"));
  // Array 0 is a real id, so a focus without an array differs from one with ARY0000 and sorts
  // before it.
  EXPECT_TRUE(Focus("CTR0001-") < Focus("CTR0001-ARY0000-"));
  Focus copy = Focus("DISC0002-CTR0001-");
  EXPECT_EQ(copy.discoveryId(), 2);
  copy.reset();
  EXPECT_TRUE(copy.empty());
  // An unset discovery id reads as 0xFFFF, since 0 is a valid id.
  EXPECT_EQ(Focus().discoveryId(), 0xFFFF);
}

TEST(Tag, TextFormAndEquality) {
  struct Case {
    const char *text;
    long long time;
    unsigned count;
  };
  // Each number ends at its first non-digit, so 12abc_4x gives 12 and 4. Without an underscore the
  // same digits serve as time and count, hence 7 and 7. The count is held to the signed 32-bit
  // maximum even though it is compared as unsigned.
  const Case cases[] = {
      {"1065000000_3", 1065000000, 3},
      {"0_0", 0, 0},
      {"7", 7, 7},
      {"", 0, 0},
      {"12abc_4x", 12, 4},
      // A 30-digit time or count saturates at the end of its type.
      {"123456789012345678901234567890_123456789012345678901234567890", 9223372036854775807LL, 2147483647u},
  };
  for (const Case &c : cases) {
    const Glue::Tag tag = Glue::Tag::fromText(c.text);
    EXPECT_EQ(static_cast<long long>(tag.time()), c.time) << c.text;
    EXPECT_EQ(tag.count(), c.count) << c.text;
  }
  EXPECT_EQ(Glue::Tag::fromText("1065000000_3").asText(), "1065000000_3");
  EXPECT_EQ(Glue::Tag().asText(), "0_0");
  EXPECT_TRUE(Glue::Tag::fromText("5_2", false) == Glue::Tag::fromText("5_2", true));
  EXPECT_TRUE(Glue::Tag::fromText("5_2").equalsText("5_2"));

  Glue::Tag tag;
  // The first touch fixes the time and later ones only raise the count: 1000 and then 2000 give
  // 1000_2.
  tag.touch(1000);
  tag.touch(2000);
  EXPECT_EQ(tag.asText(), "1000_2");
}

TEST(JError, ValueAndLevelTexts) {
  Glue::JError clear;
  EXPECT_EQ(clear.code(), 0);
  EXPECT_FALSE(clear.hasError());
  EXPECT_TRUE(clear.is(0));

  Glue::JError request(2564);
  request.setArrayContext("CTR0001-ARY0000-");
  // Assigning a new error replaces the context along with the code, so the array path set just
  // before must be gone from the text.
  request = Glue::JError(2562);
  EXPECT_EQ(request.code(), 2562);
  EXPECT_EQ(request.text(), "");

  Glue::JError e(300);
  e.setLogicalDriveContext("CTR0001-ARY0000-LD0002-");
  EXPECT_EQ(e.text(), "CTR0001-ARY0000-LD0002-");
  EXPECT_EQ(e.arrayText(), "CTR0001-ARY0000-");
  EXPECT_EQ(e.controllerText(), "CTR0001-");
  EXPECT_EQ(e.physicalDriveText(), "");

  // Same code, different contexts: the two are not equal, yet neither sorts before the other. A
  // std::set or std::map ordered by < would treat them as one key.
  Glue::JError other(300);
  other.setArrayContext("CTR0001-ARY0000-");
  EXPECT_FALSE(e == other);
  EXPECT_FALSE(e < other);
  EXPECT_FALSE(other < e);
}

TEST(Release, LastMadeGoesFirst) {
  // Static because a member function of a local class can't use the automatic variables of the
  // enclosing function. It therefore outlives the test body and is cleared first, in case the test
  // runs again in the same process.
  static std::vector<int> destroyed;
  destroyed.clear();
  struct Item : Glue::LIFOReleaseable {
    explicit Item(int n) : n(n) {}
    ~Item() override { destroyed.push_back(n); }
    int n;
  };
  // The pointer isn't kept: constructing the base registers the object, and the releaser deletes
  // it later.
  new Item(1);
  auto *second = new Item(2);
  new Item(3);
  // Deleting an item by hand has to take it off the list, or the release would delete it a second
  // time. That leaves 3 and 1, released newest first after the 2 already recorded.
  delete second;
  Glue::LIFOReleaser releaser;
  releaser.release();
  EXPECT_EQ(destroyed, (std::vector<int>{2, 3, 1}));
  Glue::LIFOReleaseable::releaseAll(); // an empty list does nothing
  EXPECT_EQ(destroyed.size(), 3u);
}

TEST(OutputCallback, StreamCallbackWritesLines) {
  std::ostringstream out;
  Glue::OstreamOutputCallback callback(out);
  callback.write("one");
  // The caller owns the clone, and the clone writes to the same stream, so its line follows the
  // original's.
  std::unique_ptr<OutputCallback> clone(callback.clone());
  clone->write("two");
  clone->flush();
  EXPECT_EQ(out.str(), "one\ntwo\n");
  EXPECT_TRUE(clone->isUsable());
}

} // namespace
