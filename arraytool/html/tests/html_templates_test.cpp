// The page templates against the program: the text table covers every text name the pages write,
// every dialog row with a page has its template, every image named exists, every form posts the
// request fields, the script and the templates' scripts parse, and page data reaches the page as
// text only.
#include "dialog/top_dialog.h"
#include "pages/javascript_writers.h"
#include "pages/testing/node_runner.h"
#include "pages/presentation_writer.h"
#include "base/qtr_string_dictionary.h"
#include "base/string_dictionary.h"
#include "html/tests/template_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using HtmlTesting::readFile;
using HtmlTesting::runWithScript;

const fs::path kHtml = HtmlTesting::htmlDirectory();
const fs::path kPages = fs::path(ZRV_SOURCE_DIR) / "arraytool" / "pages";

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::set<std::string> matches(const std::string &text, const std::regex &pattern, int group = 0) {
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) found.insert((*it)[group]);
  return found;
}

// The program's page sources (not their tests).
std::string pageSources() {
  std::string all;
  for (const auto &entry : fs::directory_iterator(kPages)) {
    const auto ext = entry.path().extension();
    if (ext == ".cpp" || ext == ".h") all += readFile(entry.path());
  }
  return all;
}

std::vector<fs::path> templates() {
  std::vector<fs::path> files;
  for (const auto &entry : fs::directory_iterator(kHtml))
    if (entry.path().extension() == ".htm") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

const std::string &script() { return HtmlTesting::pageScript(); }

} // namespace

TEST(HtmlTemplates, TextTableCoversEveryTextNameThePagesWrite) {
  const std::set<std::string> written = matches(pageSources(), std::regex("PX_TAG_[A-Z0-9_]+"));
  ASSERT_GT(written.size(), 100u);
  const std::set<std::string> table = matches(script(), std::regex("\\n  (PX_TAG_[A-Z0-9_]+): \""), 1);
  for (const std::string &name : written) EXPECT_TRUE(table.count(name)) << name << " has no text";
  // Every text is English words, not the bare name.
  const std::string out = runWithScript(
      "var bad = Object.keys(ZAK_TEXT).filter(function (k) { return !ZAK_TEXT[k] || ZAK_TEXT[k] == k; });"
      "console.log('bad=' + bad.join(','));");
  EXPECT_NE(out.find("bad=\n"), std::string::npos) << out;
}

TEST(HtmlTemplates, EveryDialogRowWithAPageHasItsTemplate) {
  std::set<std::string> names;
  for (const fs::path &file : templates()) names.insert(upper(file.stem().string()));
  for (const DialogRow &row : DialogTable) {
    if (row.pageId == 0 || row.name.starts_with("CLI_QTR_")) continue;
    EXPECT_TRUE(names.count(std::string(row.name))) << row.name;
  }
  // Templates are named as the pages link them; the web entry and error pages name their own.
  for (const std::string &link : matches(pageSources(), std::regex("\"([A-Za-z0-9_-]+\\.htm)\""), 1))
    EXPECT_TRUE(fs::is_regular_file(kHtml / link)) << link;
  for (const char *file : {"YELMOLogin.htm", "ZAK-QV.htm", "browsrFn.htm", "qlxsupport1_0.xml",
                           "qlxsupport1_1.xml", "CriticalError.htm", "OperationFailureError.htm"})
    EXPECT_TRUE(fs::is_regular_file(kHtml / file)) << file;
  EXPECT_NE(readFile(kHtml / "YELMOLogin.htm").find("/zrvlogin.htm?RedirectUrl=/ZAK-QV/ZAK-QV.htm"), std::string::npos);
  EXPECT_NE(readFile(kHtml / "qlxsupport1_0.xml").find("version=\"1.0\""), std::string::npos);
  EXPECT_NE(readFile(kHtml / "qlxsupport1_1.xml").find("version=\"1.1\""), std::string::npos);
}

TEST(HtmlTemplates, TemplatesCarryTheServerTagsThePagesFill) {
  const std::regex request("<!=Request=([A-Z0-9_]+)>");
  for (const fs::path &file : templates()) {
    const std::string text = readFile(file);
    if (file.filename() == "YELMOLogin.htm" || file.filename() == "browsrFn.htm") continue;
    for (const char *tag : {"<!=SecurityAttributes>", "<!=IsOnVantrail>", "<!=ApplicationVersion>"})
      EXPECT_NE(text.find(tag), std::string::npos) << file.filename() << " " << tag;
    if (file.filename() == "ZAK-QV.htm") continue;
    const auto tags = matches(text, request, 1);
    EXPECT_TRUE(tags.count("FOCUS") && tags.count("TAG")) << file.filename();
  }
  EXPECT_NE(readFile(kHtml / "LB-CONFIG.htm").find("<!=Request=CONFIG_VIEW>"), std::string::npos);
  EXPECT_NE(readFile(kHtml / "DATA.htm").find("<!=Request=TAG>"), std::string::npos);
  EXPECT_NE(readFile(kHtml / "CriticalError.htm").find("<!=Request=ERROR_INFO>"), std::string::npos);
}

TEST(HtmlTemplates, EveryImageNamedExists) {
  std::string all = pageSources();
  for (const fs::path &file : templates()) all += readFile(file);
  all += script();
  const auto images = matches(all, std::regex("([A-Za-z0-9_]+\\.gif)"), 1);
  ASSERT_GT(images.size(), 20u);
  for (const std::string &image : images) {
    const fs::path path = kHtml / "images" / image;
    ASSERT_TRUE(fs::is_regular_file(path)) << image;
    EXPECT_EQ(readFile(path).substr(0, 6), "GIF89a") << image;
  }
}

TEST(HtmlTemplates, EveryFormPostsSourceFocusAndTag) {
  // The forms written into the templates.
  const std::regex form("<form[^>]*>([\\s\\S]*?)</form>", std::regex::icase);
  for (const fs::path &file : templates()) {
    const std::string text = readFile(file);
    for (const std::string &body : matches(text, form, 1))
      for (const char *field : {"name=\"SOURCE\"", "name=\"FOCUS\"", "name=\"TAG\""})
        EXPECT_NE(body.find(field), std::string::npos) << file.filename() << " " << field;
  }
  // The forms the script builds: a wizard step posts to the next row with the chosen command, and
  // opens a transaction level for it.
  const std::string out = runWithScript(
      "var zakRow = 'UB-CD-02', zakNext = 'UB-CD-03.htm'; focusTag = 'CTR0001-ARY0000-'; userTag = '7';"
      "zakPost(zakNext, [['RAID', 'RAID5']]);"
      "console.log(JSON.stringify(posted));");
  EXPECT_NE(out.find("{\"action\":\"UB-CD-03.htm\",\"fields\":[[\"SOURCE\",\"UB-CD-02\"],[\"FOCUS\","
                     "\"CTR0001-ARY0000-\"],[\"TAG\",\"7\"],[\"RAID\",\"RAID5\"],[\"BEGIN_TRANSACTION\",\"DEFAULT\"]]}"),
            std::string::npos)
      << out;
}

// Each wizard step posts to a template that exists, and the commands a step always posts are the
// program's command names with a value it takes: "DEFAULT" (a command without a value) or the focus.
TEST(HtmlTemplates, StepsPostToExistingTemplatesAndTheirFixedCommandsAreCommands) {
  const std::regex next("var zakNext = \"([^\"]+)\";");
  const std::regex fields("var zakFields = \\[(.*)\\];");
  const std::regex field("\\[\"([A-Z0-9_]+)\", \"([^\"]*)\"\\]");
  HTTPStringDictionary dictionary;
  int withFields = 0;
  for (const fs::path &file : templates()) {
    const std::string text = readFile(file);
    for (const std::string &target : matches(text, next, 1))
      EXPECT_TRUE(fs::exists(kHtml / target)) << file.filename() << " posts to " << target;
    for (const std::string &list : matches(text, fields, 1)) {
      ++withFields;
      for (std::sregex_iterator it(list.begin(), list.end(), field), end; it != end; ++it) {
        EXPECT_NE(dictionary.getCommandId((*it)[1]), 84) << file.filename() << " " << (*it)[1];
        EXPECT_TRUE((*it)[2] == "DEFAULT" || (*it)[2] == "@FOCUS") << file.filename() << " " << (*it)[2];
      }
    }
  }
  EXPECT_GT(withFields, 0);
  // The confirmation of the advanced delete posts the command with the focus; a choice step's own
  // commands come first; a link to another template posts no fixed command.
  const std::string out = runWithScript(
      "var zakRow = 'AV-DD-00', zakNext = 'AV-Config.htm'; var zakFields = [['DELETE_LDRIVE', '@FOCUS']];"
      "focusTag = 'CTR0001-ARY0000-LD0001-'; userTag = '7'; zakPost(zakNext, [['X', '1']]);"
      "zakPosting = false; zakPost('LB-CONFIG.htm', []); console.log(JSON.stringify(posted));");
  EXPECT_NE(out.find("[[\"SOURCE\",\"AV-DD-00\"],[\"FOCUS\",\"CTR0001-ARY0000-LD0001-\"],[\"TAG\",\"7\"],"
                     "[\"X\",\"1\"],[\"DELETE_LDRIVE\",\"CTR0001-ARY0000-LD0001-\"]]"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("{\"action\":\"LB-CONFIG.htm\",\"fields\":[[\"SOURCE\",\"AV-DD-00\"],[\"FOCUS\","
                     "\"CTR0001-ARY0000-LD0001-\"],[\"TAG\",\"7\"]]}"),
            std::string::npos)
      << out;
}

// A property row shows its label and its value with the parameters in their places: the unused
// places (the none texts) are left out, placeholder names of any case are filled, sizes lose their
// padding and "&#37" is a percent sign.
TEST(HtmlTemplates, PropertyRowsShowLabelAndValueOnly) {
  const std::string out = runWithScript(
      "function row(label, format, parms) { return { first: { text: label, parm: parms, parmLength: parms.length },"
      " second: { text: format, parm: parms, parmLength: parms.length } }; }"
      "var none = LoadString('PX_TAG_NONE');"
      "var rows = [row(LoadString('PX_TAG_CONTROLLER'), '<0controller>', [LoadString('PX_TAG_PCI_GRIM_DOLEN'), none, none]),"
      " row(LoadString('PX_TAG_SURFACE_SCAN_DELAY'), '<0surfaceScanDelay>' + LoadString('PX_TAG_SEC'), ['3']),"
      " row(LoadString('PX_TAG_SIZE'), '<0drive_size> ', ['  36.4 GB']),"
      " row(LoadString('PX_TAG_ACC_RATIO'), '50&#37 Read', [])];"
      "console.log(JSON.stringify(rows.map(function (r) {"
      " return [zakHtml(zakText(r.first, false)), zakHtml(zakText(r.second, false))]; })));");
  EXPECT_EQ(out, "[[\"Controller\",\"Kelda Array 535\"],[\"Surface scan delay\",\"3 seconds\"],"
                 "[\"Size\",\"36.4 GB \"],[\"Cache ratio\",\"50% Read\"]]\n");
}

// Pages and configuration scripts name a controller model alike: the text of each model's text
// name is the model's value word of the script vocabulary.
TEST(HtmlTemplates, ControllerModelsReadAsConfigurationScriptsNameThem) {
  const QTR::QTRStringDictionary words;
  std::string expected, script = "var out = [];";
  int models = 0;
  for (const ChoiceTextRow &row : choiceTextRows()) {
    const std::string name(row.textName);
    const std::string word = words.getChoiceName(row.choiceId);
    if (!std::regex_match(name, std::regex("PX_TAG_(PCI|EISA|FIBRE)_[A-Z_]+")) || word == "UNKNOWN_CHOICE") continue;
    ++models;
    script += "out.push(LoadString('" + name + "'));";
    expected += word + "|";
  }
  EXPECT_GE(models, 20);
  EXPECT_EQ(runWithScript(script + "console.log(out.join('|') + '|');"), expected + "\n");
}

TEST(HtmlTemplates, ScriptAndTemplateScriptsParse) {
  // Each template's inline scripts, with the server tags as the tag handlers fill them.
  std::string all;
  const std::regex inline_script("<script>([\\s\\S]*?)</script>", std::regex::icase);
  for (const fs::path &file : templates()) {
    const std::string text = HtmlTesting::fillTemplate(readFile(file), [](const std::string &) { return ""; });
    for (const std::string &body : matches(text, inline_script, 1))
      all += "\n(function () {\n" + body + "\n});\n";
  }
  all += "\nconsole.log('parsed');";
  const std::string out = runWithScript(all);
  EXPECT_EQ(out, "parsed\n");
}

TEST(HtmlTemplates, PageDataShowsAsTextNeverAsMarkup) {
  const std::string model = "x\"</script><script>alert(1)//";
  // A tree row's name script, as the configuration view writes it.
  const JsExpression name =
      PresentationWriter::makeWriteParmString(jsLoadString("PX_TAG_CONTROLLER_NAME_SLOT"), JsPiece(model), "1");
  // A choice whose name is a text-parameter object with the text as parameter, and a plain text.
  const std::string data = "var option = new Array(); var command = 'NEW_FOCUS'; option[0] = new Object();"
                           "option[0].name = new Object(); option[0].name.text = LoadString(\"PX_TAG_PDRIVE_NAME\");"
                           "option[0].name.parm = new Array(); option[0].name.parm[0] = " +
                           jsQuote(model) + "; option[0].name.parmLength = 1; option[0].id = " + jsQuote(model) +
                           "; option[1] = new Object(); option[1].name = " + jsQuote(model) +
                           "; var numChoices = 2; var zakRow = 'UB-DD-01', zakNext = 'UB-DD-02.htm';";
  const std::string out = runWithScript(name.text() + "\n" + data +
                                        "\nzakPage(); var html = written.join('') + allHtml(byId.zakBody);"
                                        "console.log(html);"
                                        "console.log('markup=' + /<script|<\\/script/i.test(html));");
  EXPECT_NE(out.find("x&quot;&lt;/script&gt;&lt;script&gt;alert(1)//"), std::string::npos) << out;
  EXPECT_NE(out.find("markup=false"), std::string::npos) << out;
}
