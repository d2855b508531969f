/*
 * Checks the script text of the pages that report errors, hand out shared constants or list the
 * discovered controllers. A test fills FakeGetService objects, builds a page on them, calls write
 * with a numeric key and reads the result from a RecordingOutputCallback. Output adds up over
 * several writes, and a key that a page does not serve adds nothing, so one comparison at the end
 * can cover several keys. PxErrorCritical also hands a template path to its Target, and does so
 * while it is being constructed.
 */
#include "pages/testing/fake_get_service.h"
#include "pages/message_pages.h"
#include "pages/testing/recording_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using PagesTesting::FakeGetService;
using PagesTesting::RecordingOutputCallback;

constexpr int ErrorInfo = 68, Focus = 80, Tag = 234;

// Keeps every path in the order given, so that a template set twice or not at all is noticed as
// well as a wrong one.
struct RecordingTarget : Target {
  void setPath(const std::string &name) override { paths.push_back(name); }
  std::vector<std::string> paths;
};

TEST(PxErrorCritical, TemplateTextParameterAndOverride) {
  struct Case {
    int code;
    std::string_view file;
    std::string text;
    bool canOverride;
  };
  // The code alone decides the template, the text and whether an override is offered. Being locked
  // by another user (2564) or having lost the lock (281) allows an override, being locked by
  // another machine (280) does not. The codes 2562 and 0 share the internal error text, and the
  // parameter still shows which code it was.
  const Case cases[] = {
      {2564, "CriticalError.htm", "PX_TAG_LOCKED_BY_OTHER_USER", true},
      {281, "CriticalError.htm", "PX_TAG_LOCK_EXPIRED", true},
      {280, "CriticalError.htm", "PX_TAG_LOCKED_BY_OTHER_MACHINE", false},
      {1104, "OperationFailureError.htm", "PX_TAG_SWITCH_SAVE_ERROR", false},
      {2565, "OperationFailureError.htm", "PX_TAG_INVAID_FIRMWARE_IMAGE", false},
      {1119, ErrorTemplates::hostModeFailure, "PX_TAG_CTRLR_HOST_MODE_ATTRIBUTE_LIST_FULL", false},
      {2562, "CriticalError.htm", "PX_TAG_ERR_INTERNAL", false},
      {0, "CriticalError.htm", "PX_TAG_ERR_INTERNAL", false},
  };
  for (const Case &c : cases) {
    RecordingTarget target;
    PxErrorCritical page("LB-00", target, Glue::JError(c.code), std::make_shared<FakeGetService>());
    // No write has happened yet, so the path must come from the constructor. The assertion ends
    // the test here if the list is empty, before paths[0] is read.
    ASSERT_EQ(target.paths.size(), 1u);
    EXPECT_EQ(target.paths[0], c.file) << c.code;
    RecordingOutputCallback out;
    page.write(ErrorInfo, out);
    // The code is passed as a quoted text because it fills a place in the message, while
    // parmLength is a bare number.
    std::string expected = "option = new Object();\n"
                           "option.name = new Object();\n"
                           "option.name.text = LoadString(\"" + c.text + "\");\n"
                           "option.name.parm = new Array();\n"
                           "option.name.parm[0] = \"" + std::to_string(c.code) + "\";\n"
                           "option.name.parmLength = 1;\n"
                           "sourcePage = \"LB-00.htm\";\n"
                           "canOverride = false;\n";
    // An override does not replace the first statement but adds a second one, and the script keeps
    // the last value assigned. The order matters: with false written last, the override would
    // never be offered.
    if (c.canOverride) expected += "canOverride = true;\n";
    // Refused for another user's hold: who holds the controller (nobody here), since when and
    // whether Override would drop changes.
    if (c.code == 2564) expected += "lockHolder = \"\";\nlockedSince = 0;\nholderHasChanges = false;\n";
    EXPECT_EQ(out.text(), expected) << c.code;
  }
}

TEST(PxErrorCritical, UserAndFocusTagsComeFromItsService) {
  auto common = std::make_shared<FakeGetService>("CTR0001-");
  common->setText("CTR0001-", 234, "1_2").setText("CTR0001-", 80, "CTR0001-");
  RecordingTarget target;
  PxErrorCritical page("LB-00", target, Glue::JError(280), common);
  RecordingOutputCallback out;
  page.write(Tag, out);
  page.write(Focus, out);
  // PxCC00 answers the key 62 but this page does not, so the two tags stay the whole output.
  page.write(62, out);
  EXPECT_EQ(out.text(), "userTag = \"1_2\";\nfocusTag = \"CTR0001-\";\n");
}

// Makes an error that knows the object it happened on. An empty focus gives an entry with a code
// but without such an object.
Glue::JError entry(int code, const std::string &focus) {
  Glue::JError error(code);
  error.setControllerContext(focus);
  return error;
}

TEST(PxError, EveryMessageGetsItsObjectBeforeItsFields) {
  auto common = std::make_shared<FakeGetService>("CTR0001-");
  auto errors = std::make_shared<FakeGetService>("CTR0001-");
  // The codes stand for three outcomes: 772 has a text and is a warning (type 1), 785 is an
  // information (type 2), and 600 has no text of its own, so it becomes an internal error (type
  // 0).
  errors->addError(entry(772, "CTR0001-")).addError(entry(785, "CTR0001-ARY0000-")).addError(entry(600, "CTR0001-"));
  errors->addError(entry(772, "")); // a text but no failing object
  PxError page(common, errors, errors, std::make_shared<FakeGetService>("CTR0001-"));
  RecordingOutputCallback out;
  page.write(ErrorInfo, out);
  const std::string text = out.text();
  // The three type names have to be assigned before the entries, whose messageType carries the
  // same numbers.
  EXPECT_EQ(text.rfind("ERROR_MSG = 0;\nWARNING_MSG = 1;\nINFO_MSG = 2;\noption[0] = new Object();\n", 0), 0u);
  EXPECT_NE(text.find("option[0].name.text = LoadString(\"PX_TAG_WARN_BATTERY_LOW\");\n"), std::string::npos);
  // The searched text runs over the border between two entries, so it proves that option[1] is
  // created right after the last field of option[0]. Setting a field on an element that does not
  // exist yet would stop the script.
  EXPECT_NE(text.find("option[0].errorCode = \"772\";\noption[0].messageType = 1;\noption[1] = new Object();\n"),
            std::string::npos);
  EXPECT_NE(text.find("option[1].errorCode = \"785\";\noption[1].messageType = 2;\n"), std::string::npos);
  // An unknown code is still shown to the user: the message is a literal text, and its <0> refers
  // to parm[0], which holds the code 600.
  EXPECT_NE(text.find("option[2] = new Object();\n"
                      "option[2].name = new Object();\n"
                      "option[2].name.text = \"Internal Error: <0>\";\n"
                      "option[2].name.parm = new Array();\n"
                      "option[2].name.parm[0] = \"600\";\n"
                      "option[2].name.parmLength = 1;\n"
                      "option[2].errorCode = \"600\";\n"
                      "option[2].messageType = 0;\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("option[3] = new Object();\noption[3].name = new Object();\n"
                      "option[3].name.text = LoadString(\"PX_TAG_WARN_BATTERY_LOW\");\n"),
            std::string::npos);
  // The entry without a failing object is written and counted like the others, which makes four.
  EXPECT_NE(text.find("option[3].errorCode = \"772\";\noption[3].messageType = 1;\nnumChoices = 4;\n"),
            std::string::npos);

  RecordingOutputCallback empty;
  // A service without errors still gives the three type names and a count of 0.
  PxError none(common, common, common, common);
  none.write(ErrorInfo, empty);
  EXPECT_EQ(empty.text(), "ERROR_MSG = 0;\nWARNING_MSG = 1;\nINFO_MSG = 2;\nnumChoices = 0;\n");
}

// An entry with a message of its own (a save of the controller that did not end) shows that text,
// as plain text, in place of its code's text, as an error.
TEST(PxError, AnEntryWithItsOwnMessageShowsIt) {
  auto common = std::make_shared<FakeGetService>("CTR0001-");
  auto errors = std::make_shared<FakeGetService>("CTR0001-");
  errors->addError(entry(2566, "CTR0001-")).addError(entry(772, "CTR0001-"));
  // The message is stored by code, so it concerns only the 2566 entry; 772 keeps the label of its
  // code. The quotes are escaped and "</" becomes "<\/", which a JavaScript string reads as the
  // same characters.
  errors->setMessageText(2566, "A save \"did not\" end </script>");
  PxError page(common, errors, errors, std::make_shared<FakeGetService>("CTR0001-"));
  RecordingOutputCallback out;
  page.write(ErrorInfo, out);
  const std::string text = out.text();
  EXPECT_NE(text.find("option[0] = new Object();\n"
                      "option[0].name = new Object();\n"
                      "option[0].name.text = \"A save \\\"did not\\\" end <\\/script>\";\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("option[0].errorCode = \"2566\";\noption[0].messageType = 0;\noption[1] = new Object();\n"),
            std::string::npos);
  EXPECT_NE(text.find("option[1].name.text = LoadString(\"PX_TAG_WARN_BATTERY_LOW\");\n"), std::string::npos);
  EXPECT_NE(text.find("numChoices = 2;\n"), std::string::npos);
}

TEST(PxData, UserTagThenTheConstantBlock) {
  auto common = std::make_shared<FakeGetService>();
  common->setText("", 234, "5_6");
  PxData page(common);
  RecordingOutputCallback out;
  // This page does not serve the focus, so the recording is still empty when the tag is written
  // into it.
  page.write(Focus, out);
  EXPECT_EQ(out.text(), "");
  page.write(Tag, out);
  // The constants come with the user tag under a single key, the tag first. ERROR_MSG, WARNING_MSG
  // and INFO_MSG have the same values 0, 1 and 2 that PxError writes before its entries, so a
  // change to one has to be made in the other.
  EXPECT_EQ(out.text(), "userTag = \"5_6\";\n"
                        "CONTROLLER = 0;\nARRAY = 1;\nLOGICAL_DRIVE = 2;\nPHYSICAL_DRIVE = 3;\nUNUSED_SPACE = 4;\n"
                        "TAPE_DRIVE = 5;\nUNASSIGNED_DRIVE = 6;\nSWITCH = 7;\nUNKNOWN = 8;\n"
                        "NORMAL = 88;\nFAILED = 42;\nDEGRADED = 25;\nREBUILDING = 131;\nWRONG_DRIVE_REPLACED = 181;\n"
                        "PHY_DRIVE_MISCONNECTED = 121;\nEXPANDING = 39;\nLOG_DRIVE_NOT_AVAILABLE = 72;\n"
                        "QUEUED_FOR_EXPANSION = 123;\nQUEUED_FOR_REBUILDING = 124;\nPARITY_INITIALIZING = 94;\n"
                        "UNKNOWN = 173;\nONLINE = 92;\n"
                        "ERROR_MSG = 0;\nWARNING_MSG = 1;\nINFO_MSG = 2;\n"
                        "serverOS = \"Win32\";\n");
}

TEST(PxCommon, UserTagFromTheCommonServiceFocusFromTheRowService) {
  auto common = std::make_shared<FakeGetService>();
  auto row = std::make_shared<FakeGetService>();
  // Both services hold both texts with different values, so a page that asked the wrong one would
  // show "common" or "row".
  common->setText("", 234, "1_1").setText("", 80, "common");
  row->setText("", 80, "CTR0002-").setText("", 234, "row");
  PxCommon page(common, row);
  RecordingOutputCallback out;
  page.write(Tag, out);
  page.write(Focus, out);
  page.write(ErrorInfo, out);
  EXPECT_EQ(out.text(), "userTag = \"1_1\";\nfocusTag = \"CTR0002-\";\n");
  EXPECT_TRUE(page.isValid());
}

TEST(PxCC00, EveryCountedDiscoveryErrorGetsItsObjectThenTheControllers) {
  auto discovery = std::make_shared<FakeGetService>();
  discovery->setTextList("", 62, {"DISC0001-CTR0001-", "DISC0002-CTR0002-"});
  auto errors = std::make_shared<FakeGetService>();
  // 285 has a text of its own, while 290 has none and falls back to the internal error with its
  // code as the parameter.
  errors->addError(Glue::JError(285)).addError(Glue::JError(290));
  PxCC00 page(discovery, errors);
  RecordingOutputCallback out;
  page.write(Tag, out);
  EXPECT_EQ(out.text(), "");
  page.write(62, out);
  const std::string text = out.text();
  // The long prefix fixes the whole order: every error with its object, then numErrors, then the
  // first controller. The count of errors therefore has to be known or collected before any
  // controller is written.
  EXPECT_EQ(text.rfind("error[0] = new Object();\n"
                       "error[0].name = new Object();\n"
                       "error[0].name.text = LoadString(\"PX_TAG_ERR_TWO_HOST_SAME_LOOP\");\n"
                       "error[0].name.parm = new Array();\n"
                       "error[0].name.parm[0] = \"285\";\n"
                       "error[0].name.parmLength = 1;\n"
                       "error[1] = new Object();\n"
                       "error[1].name = new Object();\n"
                       "error[1].name.text = \"Internal Error: <0>\";\n"
                       "error[1].name.parm = new Array();\n"
                       "error[1].name.parm[0] = \"290\";\n"
                       "error[1].name.parmLength = 1;\n"
                       "numErrors = 2;\noption[0] = new Object();\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("option[1] = new Object();\n"), std::string::npos);
  // The count of controllers is the last write, after the entries it counts, and is separate from
  // numErrors.
  EXPECT_EQ(out.writes.back(), "numChoices = 2;\n");

  RecordingOutputCallback none;
  PxCC00 empty(std::make_shared<FakeGetService>(), std::make_shared<FakeGetService>());
  empty.write(62, none);
  // Without errors and controllers both counts are still written, each as 0.
  EXPECT_EQ(none.text(), "numErrors = 0;\nnumChoices = 0;\n");
}

} // namespace
