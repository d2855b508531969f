// Requests through the dialog controller on the default simulated server, as the script
// replicator sends them: command-line requests with a target of their own, pages read back by
// key, wizard commands on the working copy, a save, and a request refused by another user's lock;
// and posted browser forms that echo their page's image stamp, each taken once, with the wizard's
// transaction levels.
#include "dialog/top_dialog.h"

#include "pages/message_pages.h"
#include "pages/more_info_page.h"
#include "pages/testing/page_receiver.h"
#include "pages/testing/recording_output.h"
#include "pages/task_settings_pages.h"

#include "services/tests/slot1_sim_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr std::int32_t ExpandPriorityCommand = 38, SaveCommand = 68;
constexpr int ExpandPriorityChoices = 74, ExpandPriority = 73, SettingsService = 15;
constexpr int HighChoice = 55, LowChoice = 73;

using PagesTesting::PageReceiver;
using PagesTesting::PathTarget;

class DialogSim : public Slot1SimTest {
protected:
  // Runs one command-line request and returns the page it delivered (null for none).
  std::shared_ptr<OutputCallbackSink> process(const std::string &focusText, const std::string &from,
                                              const std::string &to,
                                              std::initializer_list<std::pair<std::int32_t, std::string>> commands = {}) {
    auto request = std::make_unique<Glue::CLIRequest>(focusText, from, to);
    for (const auto &[id, value] : commands) request->addCommand(id, value);
    PageReceiver receiver;
    EXPECT_EQ(TopDialog().process(std::move(request), receiver, target), 0);
    return receiver.page;
  }
  static std::string tag(OutputCallbackSink &page, int key) {
    PagesTesting::RecordingOutputCallback out;
    dynamic_cast<Presentation &>(page).write(key, out);
    return out.text();
  }
  // A posted form of a browser whose login cookie names user WEBU.
  std::shared_ptr<OutputCallbackSink> processWeb(const std::string &path, const std::string &form) {
    PageReceiver receiver;
    EXPECT_EQ(TopDialog().process(std::make_unique<Glue::HTMLRequest>("ZRVLOGIN=abcdefghWEBUrest", path, form),
                                  receiver, target),
              0);
    return receiver.page;
  }
  // The image stamp a page shows (its userTag).
  static std::string userTag(OutputCallbackSink &page) {
    const std::string text = tag(page, Presentation::TagKey);
    const std::size_t open = text.find('"');
    return open == std::string::npos ? std::string() : text.substr(open + 1, text.find('"', open + 1) - open - 1);
  }
  // The slot-1 controller's expand priority in the working copy that the user sees.
  int expandPriority(const std::string &user = std::string(Glue::CLIRequest::UserName),
                     const Glue::Tag &stamp = Glue::Tag(false)) {
    Glue::JError error;
    auto factory = Service::makeServiceFactory(Glue::User(user), focus, stamp, error);
    EXPECT_EQ(error.code(), 0);
    return factory->getService(SettingsService, focus, error)->getChoice(ExpandPriority);
  }
  // A fresh discovery and image set, as a new process would see the controller.
  void restart() {
    Slot1SimTest::TearDown();
    Slot1SimTest::SetUp();
  }

  PathTarget target;
};

// The entry of a priority choice that is checked.
bool checked(const std::string &page, const std::string &choice) {
  const std::size_t at = page.find("LoadString(\"PX_TAG_" + choice + "\")");
  if (at == std::string::npos) return false;
  const std::size_t next = page.find(".checked = ", at);
  return next != std::string::npos && page.compare(next, 15, ".checked = true") == 0;
}

TEST_F(DialogSim, PropertyPageOfAnArray) {
  const auto page = process(focus.asText() + "ARY0000-", "", "MOREINFO");
  ASSERT_NE(dynamic_cast<PxMoreInfo *>(page.get()), nullptr);
  const std::string text = tag(*page, PxMoreInfo::MoreInfoKey);
  EXPECT_NE(text.find("LoadString(\"PX_TAG_ARRAY\")+\" \"+\"A\";\n"), std::string::npos) << text;
}

TEST_F(DialogSim, ScriptCommandChangesTheWorkingCopyUntilTheSaveWritesIt) {
  // Script requests ask for special pages: the image never issues a stamp, so every later request
  // with the empty key still matches it.
  process(focus.asText(), "UB-CS-01", "CLI_QTR_SAVE", {{ExpandPriorityCommand, "HIGH"}});
  EXPECT_EQ(expandPriority(), HighChoice);

  // Not saved: a new process sees the controller as it was.
  restart();
  EXPECT_EQ(expandPriority(), LowChoice);

  const auto changed = process(focus.asText(), "UB-CS-01", "CLI_QTR_SAVE", {{ExpandPriorityCommand, "HIGH"}});
  EXPECT_NE(dynamic_cast<PxCommon *>(changed.get()), nullptr);
  const auto saved = process(focus.asText(), "CLI_QTR_SAVE", "CLI_QTR_SAVE", {{SaveCommand, "DEFAULT"}});
  EXPECT_NE(dynamic_cast<PxCommon *>(saved.get()), nullptr);
  restart();
  EXPECT_EQ(expandPriority(), HighChoice);
}

TEST_F(DialogSim, BrowserFormsAreTakenOnceWithTheStampTheirPageWasBuiltFrom) {
  const std::string focusField = "FOCUS=" + focus.asText();
  const auto first = processWeb("/ZAK-QV/UB-CS-01.HTM", focusField);
  ASSERT_NE(dynamic_cast<PxUBCS01 *>(first.get()), nullptr);
  EXPECT_TRUE(checked(tag(*first, ExpandPriorityChoices), "LOW"));
  const std::string stamp = userTag(*first);
  ASSERT_NE(stamp, "0_0") << "an ordinary page stamps the image";

  // The form posted with the stamp changes the working copy; the next page has a stamp of its own.
  const std::string form = "SOURCE=UB-CS-01&" + focusField + "&TAG=" + stamp + "&EXPAND_PRIORITY=HIGH";
  const auto next = processWeb("/ZAK-QV/UB-CS-02.HTM", form);
  ASSERT_NE(dynamic_cast<PxUBCS02 *>(next.get()), nullptr);
  const std::string nextStamp = userTag(*next);
  EXPECT_NE(nextStamp, stamp);
  EXPECT_EQ(expandPriority("WEBU", Glue::Tag::fromText(nextStamp, false)), HighChoice);

  // The same form again (reloaded, replayed) and a form from a page built before are refused and
  // change nothing; the page they leave the user at still goes on.
  const auto again = processWeb("/ZAK-QV/UB-CS-02.HTM", form);
  ASSERT_NE(dynamic_cast<PxErrorCritical *>(again.get()), nullptr);
  EXPECT_NE(tag(*again, PxErrorCritical::ErrorInfoKey).find("2563"), std::string::npos);
  const auto stale = processWeb("/ZAK-QV/UB-CS-02.HTM",
                                "SOURCE=UB-CS-01&" + focusField + "&TAG=1_1&EXPAND_PRIORITY=LOW");
  ASSERT_NE(dynamic_cast<PxErrorCritical *>(stale.get()), nullptr);
  EXPECT_NE(tag(*stale, PxErrorCritical::ErrorInfoKey).find("2563"), std::string::npos);
  EXPECT_EQ(expandPriority("WEBU", Glue::Tag::fromText(nextStamp, false)), HighChoice);
  const auto onwards = processWeb("/ZAK-QV/UB-CS-02A.HTM", "SOURCE=UB-CS-02&" + focusField + "&TAG=" + nextStamp);
  EXPECT_EQ(dynamic_cast<PxErrorCritical *>(onwards.get()), nullptr);
}

// A wizard's steps forward each open a transaction level: Back undoes one step, and a step that
// fails leaves the working copy as it was before it, with no level of its own left open.
TEST_F(DialogSim, WizardLevelsUndoAStepAndAFailedStepChangesNothing) {
  const std::string focusField = "&FOCUS=" + focus.asText();
  const std::string stamp = userTag(*processWeb("/ZAK-QV/UB-CS-01.HTM", focusField.substr(1)));
  auto post = [&](const char *page, const std::string &fields) {
    return processWeb(std::string("/ZAK-QV/") + page + ".HTM", fields + focusField);
  };
  auto priority = [&](const std::shared_ptr<OutputCallbackSink> &page) {
    return expandPriority("WEBU", Glue::Tag::fromText(userTag(*page), false));
  };

  const auto forward = post("UB-CS-02", "SOURCE=UB-CS-01&TAG=" + stamp + "&EXPAND_PRIORITY=HIGH&BEGIN_TRANSACTION=DEFAULT");
  ASSERT_NE(dynamic_cast<PxUBCS02 *>(forward.get()), nullptr);
  EXPECT_EQ(priority(forward), HighChoice);
  const auto back = post("UB-CS-01", "SOURCE=UB-CS-02&TAG=" + userTag(*forward) + "&UNDO_TRANSACTION=DEFAULT");
  ASSERT_NE(dynamic_cast<PxUBCS01 *>(back.get()), nullptr);
  EXPECT_TRUE(checked(tag(*back, ExpandPriorityChoices), "LOW"));
  EXPECT_EQ(priority(back), LowChoice);

  // The priority is set, then a command the settings take no value of fails the step.
  const auto failed = post("UB-CS-02", "SOURCE=UB-CS-01&TAG=" + userTag(*back) +
                                           "&EXPAND_PRIORITY=HIGH&BOXNAME=1&BEGIN_TRANSACTION=DEFAULT");
  ASSERT_NE(dynamic_cast<PxErrorCritical *>(failed.get()), nullptr);
  EXPECT_NE(tag(*failed, PxErrorCritical::ErrorInfoKey).find("2561"), std::string::npos);
  EXPECT_EQ(priority(failed), LowChoice);
  // No level is left open: a change made outside any level outlives an undo.
  const auto changed = post("UB-CS-02", "SOURCE=UB-CS-01&TAG=" + userTag(*failed) + "&EXPAND_PRIORITY=HIGH");
  const auto undone = post("UB-CS-01", "SOURCE=UB-CS-02&TAG=" + userTag(*changed) + "&UNDO_TRANSACTION=DEFAULT");
  ASSERT_NE(dynamic_cast<PxUBCS01 *>(undone.get()), nullptr);
  EXPECT_EQ(priority(undone), HighChoice);
}

TEST_F(DialogSim, AnotherUsersLockGivesTheErrorPageAndChangesNothing) {
  // A browser user takes the slot-1 image.
  Glue::JError error;
  Service::makeServiceFactory(Glue::User("WEBU"), focus, Glue::Tag(true), error);
  ASSERT_EQ(error.code(), 0);

  const auto page = process(focus.asText(), "UB-CS-01", "UB-CS-02", {{ExpandPriorityCommand, "HIGH"}});
  ASSERT_NE(dynamic_cast<PxErrorCritical *>(page.get()), nullptr);
  EXPECT_NE(tag(*page, PxErrorCritical::ErrorInfoKey).find("2564"), std::string::npos);
  EXPECT_EQ(target.path, std::string(PxErrorCritical::templateFor(2564)));

  ImageImpl::instance().release(Glue::User("WEBU"), focus, ImageImpl::instance().tagFor(focus), error);
  EXPECT_EQ(expandPriority(), LowChoice);
}

} // namespace
