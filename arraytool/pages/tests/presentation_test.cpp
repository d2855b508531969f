#include "services/common_services.h"
#include "model/commands/context_capsule.h"
#include "pages/testing/fake_get_service.h"
#include "pages/presentation.h"
#include "pages/testing/recording_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using PagesTesting::RecordingOutputCallback;

// A page in the family's pattern: FOCUS and TAG through the base's writers, one data tag of its own.
class TestPage : public Presentation {
public:
  explicit TestPage(ServiceHandle common) : common_(std::move(common)) {}
  void write(const int &tagId, OutputCallback &out) override {
    switch (tagId) {
    case FocusKey: writeFocusTag(common_, out); break;
    case TagKey: writeUserTag(common_, out); break;
    case 245: out.write("reached as UNKNOWN_COMMAND\n"); break;
    }
  }

private:
  ServiceHandle common_;
};

ServiceHandle commonService(const std::string &focus, std::time_t time, std::uint32_t count) {
  return std::make_shared<Service::GetServiceInterface<Service::CommonService>>(
      std::make_unique<Service::CommonService>(Glue::User("admin"), Glue::Focus(focus), Glue::Tag(time, count)));
}

TEST(Presentation, TagNamesReachThePageByExactKeyName) {
  TestPage page(commonService("CTR0001-ARY0000-", 1065000000, 2));
  struct Case {
    std::string tag, written;
  };
  const Case cases[] = {
      {"FOCUS", "focusTag = \"CTR0001-ARY0000-\";\n"},
      {"TAG", "userTag = \"1065000000_2\";\n"},
      // Not listed (no case folding, no trimming): key 245, which this page answers visibly.
      {"focus", "reached as UNKNOWN_COMMAND\n"},
      {" FOCUS", "reached as UNKNOWN_COMMAND\n"},
      {"UNKNOWN_COMMAND", "reached as UNKNOWN_COMMAND\n"},
      // A listed key the page does not handle writes nothing.
      {"STATUS", ""},
  };
  for (const Case &c : cases) {
    RecordingOutputCallback out;
    page.handleTag(c.tag, out);
    EXPECT_EQ(out.text(), c.written) << c.tag;
  }
}

TEST(Presentation, PagesOfTheUsualShapeAnswerNothingForUnknownTags) {
  // The usual page has no case for 245: an unlisted tag leaves its place empty.
  struct PlainPage : Presentation {
    ServiceHandle common;
    void write(const int &tagId, OutputCallback &out) override {
      if (tagId == FocusKey) writeFocusTag(common, out);
    }
  } page;
  page.common = commonService("CTR0002-", 0, 0);
  RecordingOutputCallback out;
  page.handleTag("focus", out);
  page.handleTag("UNKNOWN_COMMAND", out);
  EXPECT_TRUE(out.writes.empty());
  page.handleTag("FOCUS", out);
  EXPECT_EQ(out.text(), "focusTag = \"CTR0002-\";\n");

  // An empty answer still makes a statement; a copy is a fresh, valid base.
  RecordingOutputCallback empty;
  Presentation::writeUserTag(std::make_shared<PagesTesting::FakeGetService>(), empty);
  EXPECT_EQ(empty.text(), "userTag = \"\";\n");
  const PlainPage copy(page);
  EXPECT_TRUE(copy.isValid());
}

TEST(PathReceiver, AReceiverThatOverridesNothingIgnoresEveryStep) {
  struct Nothing : PathReceiver {};
  Nothing receiver;
  Glue::Focus("DISC0001-CTR0002-ARY0003-LD0004-PHY0005-TAPE0006-SWTH0007-").visit(receiver);
  EXPECT_TRUE(receiver.setFurtherStep4(1) && receiver.setFurtherStep9(1) && receiver.setFurtherStep10(1));
  EXPECT_TRUE(receiver.isValid());
  // A focus is a receiver too and keeps only the named levels.
  Glue::Focus focus;
  Glue::Focus("CTR0002-ARY0003-").visit(focus);
  EXPECT_TRUE(focus.isValid());
  EXPECT_EQ(focus.asText(), "CTR0002-ARY0003-");
}

} // namespace
