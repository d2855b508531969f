/*
 * Compares the JavaScript source that the statement writers make with the exact text expected, so
 * spacing, semicolons and the closing line feed all count. The join and text helpers are checked
 * in the same way, on their plain results. The last test instead runs the written statements
 * through runNode and compares the values that come back, which shows an escape that looks right
 * as source but evaluates to another text.
 */
#include "pages/javascript_writers.h"
#include "pages/testing/node_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PagesTesting::jsonString;
using PagesTesting::runNode;

TEST(JavaScriptWriters, StatementForms) {
  struct Case {
    std::string made, expected;
  };
  // The type of the value decides how it is written: a plain text is quoted and escaped, a
  // JsExpression goes in as code. An empty expression still gives a complete statement, with "" as
  // its value.
  const std::vector<Case> cases = {
      {jsAssignString("a", "x"), "a = \"x\";\n"},
      {jsAssignString("a", jsLoadString("PX_TAG_NONE")), "a = LoadString(\"PX_TAG_NONE\");\n"},
      {jsAssignString("a", "one\ntwo"), "a = \"one<br>two\";\n"},
      {jsAssignString("a", ""), "a = \"\";\n"},
      {jsAssignString("a", JsExpression()), "a = \"\";\n"},
      {jsAssignString("a", "it's <b>&amp;</b>"), "a = \"it's <b>&amp;<\\/b>\";\n"},
      {jsAssignNumber("n", -1), "n = -1;\n"},
      {jsAssignNumber("n", 9000000000LL), "n = 9000000000;\n"},
      {jsAssignBoolean("f", true), "f = true;\n"},
      {jsAssignBoolean("f", false), "f = false;\n"},
      {jsNewArray("option"), "option = new Array();\n"},
      {jsNewObject(jsIndex("option", 0)), "option[0] = new Object();\n"},
      {jsIndex("option", 4294967295u), "option[4294967295]"},
      {jsAssignExpression("x", JsExpression("WriteParmString(1)")), "x = WriteParmString(1);\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.made, c.expected);
}

TEST(JavaScriptWriters, ConcatJoinsUntilTheFirstEmptyPiece) {
  EXPECT_EQ(jsConcat(jsLoadString("PX_TAG_BOX"), "2", ", ").text(),
            "LoadString(\"PX_TAG_BOX\")+\"2\"+\", \"");
  // An empty piece ends the join instead of being skipped: here "a" is lost, and in the next line
  // "b" is.
  EXPECT_EQ(jsConcat("", "a").text(), "");
  EXPECT_EQ(jsConcat("a", "", "b").text(), "\"a\"");
  // A join is an expression again, for a further join or a statement.
  const JsExpression inner = jsConcat(jsLoadString("PX_TAG_BAY"), "3");
  EXPECT_EQ(jsAssignString("t", jsConcat(inner, "\n", "x")),
            "t = LoadString(\"PX_TAG_BAY\")+\"3\"+\"<br>\"+\"x\";\n");
  EXPECT_EQ(jsConcat("1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12").text(),
            "\"1\"+\"2\"+\"3\"+\"4\"+\"5\"+\"6\"+\"7\"+\"8\"+\"9\"+\"10\"+\"11\"+\"12\"");
}

TEST(TextHelpers, ReplaceAllNonBreakingSpacesAndDecimalTexts) {
  EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replaceAll("abc", "x", "y"), "abc");
  // The replacement contains the text searched for, so the search has to go on behind what it
  // inserted; starting again at the same place would never end.
  EXPECT_EQ(replaceAll("a a", " ", "  "), "a  a");
  EXPECT_EQ(nonBreakingSpaces("Host A 1"), "Host&nbsp;A&nbsp;1");
  std::string t;
  EXPECT_EQ(toString(t, -5), "-5");
  t.clear();
  EXPECT_EQ(toString(t, static_cast<unsigned short>(65535)), "65535");
  // toString appends to what the text already holds, which is why the other cases clear it first.
  // The 3 and then 4294967296 therefore run together as "34294967296".
  t = "option[";
  EXPECT_EQ(toString(t, 3), "option[3");
  EXPECT_EQ(toString(t, 4294967296UL), "option[34294967296");
  t.clear();
  EXPECT_EQ(toString(toString(t, "ab"), std::string("cd")), "abcd");
}

// Texts from devices and other hosts never run as script: each statement, evaluated, gives back
// the text (line feeds as "<br>"), and none can close the page's script element.
TEST(JavaScriptWriters, HostileTextsStayTextsInAJavaScriptEngine) {
  const std::vector<std::string> texts = {
      "a\"b",
      "x</script><script>alert(1)//",
      "trailing backslash\\",
      "\\\"; alert(2); //",
      "cr\rlf\nend",
      "sep\xE2\x80\xA8par\xE2\x80\xA9",
      "LoadString(\"PX_TAG_NONE\")",
      "\xE2\x82\xAC euro",
  };
  std::string script = "var out = [];\n";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string statement = jsAssignString("v", texts[i]);
    EXPECT_EQ(statement.find("</"), std::string::npos) << statement;
    // Each round declares v and LoadString again, which var and function allow within one script;
    // let or const would stop it with a syntax error.
    script += "var v;\n" + statement + "out.push(v);\n";
    const std::string joined = jsAssignString("v", jsConcat(jsLoadString("N"), texts[i]));
    EXPECT_EQ(joined.find("</"), std::string::npos) << joined;
    script += "function LoadString(n) { return '[' + n + ']'; }\n" + joined + "out.push(v);\n";
  }
  script += "process.stdout.write(JSON.stringify(out));\n";
  std::string expected = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Only the line feed changes on the way: "cr\rlf\nend" has to come back as "cr\rlf<br>end",
    // with its carriage return kept. Each text gives two results, alone and behind "[N]", so the
    // eight texts make sixteen entries.
    const std::string shown = replaceAll(texts[i], "\n", "<br>");
    if (i) expected += ",";
    expected += jsonString(shown) + "," + jsonString("[N]" + shown);
  }
  expected += "]";
  EXPECT_EQ(runNode(script), expected);
}

} // namespace
