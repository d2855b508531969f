/*
 * Checks the exact JavaScript that PresentationWriter produces for named objects, pairs, choice
 * arrays, constants and WriteParmString calls, without any service behind it. The writer sends its
 * statements to a recording callback, and the tests compare either the joined text or the separate
 * writes. Plain strings come out quoted and escaped, while jsLoadString pieces stay expressions.
 * Recordings add up until they are cleared, so a test that compares twice clears in between. The
 * last test replaces some operations in a derived class to show which calls the writer makes on
 * itself.
 */
#include "pages/presentation_writer.h"
#include "pages/testing/recording_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PagesTesting::RecordingOutputCallback;

TEST(PresentationWriter, TextParameterObjectsStopAtTheFirstEmptyParameter) {
  RecordingOutputCallback out;
  PresentationWriter writer(out);
  // The empty third parameter ends the list, so "d" is dropped although it has a value, and
  // parmLength is 2.
  writer.writeObject("o", jsLoadString("PX_TAG_X"), "a", jsLoadString("PX_TAG_Y"), "", "d");
  // With the first parameter empty, "2" is lost as well, yet the array and a parmLength of 0 are
  // still written, so a reader of the object finds both.
  writer.writeObject("e", "Internal Error: <0>", "", "2");
  // Both halves receive the same parameter list: "7" appears under first and under second.
  writer.writePairArray("option[0]", "<0controller>", jsLoadString("PX_TAG_F"), "7");
  EXPECT_EQ(out.text(),
            "o = new Object();\n"
            "o.name = new Object();\n"
            "o.name.text = LoadString(\"PX_TAG_X\");\n"
            "o.name.parm = new Array();\n"
            "o.name.parm[0] = \"a\";\n"
            "o.name.parm[1] = LoadString(\"PX_TAG_Y\");\n"
            "o.name.parmLength = 2;\n"
            "e = new Object();\n"
            "e.name = new Object();\n"
            "e.name.text = \"Internal Error: <0>\";\n"
            "e.name.parm = new Array();\n"
            "e.name.parmLength = 0;\n"
            "option[0] = new Object();\n"
            "option[0].first = new Object();\n"
            "option[0].first.text = \"<0controller>\";\n"
            "option[0].first.parm = new Array();\n"
            "option[0].first.parm[0] = \"7\";\n"
            "option[0].first.parmLength = 1;\n"
            "option[0].second = new Object();\n"
            "option[0].second.text = LoadString(\"PX_TAG_F\");\n"
            "option[0].second.parm = new Array();\n"
            "option[0].second.parm[0] = \"7\";\n"
            "option[0].second.parmLength = 1;\n");
  // 7 statements for o, 5 for e and 11 for the pair.
  EXPECT_EQ(out.writes.size(), 23u); // one statement per write
}

// Unlike the parameter objects above, an empty argument here is left out and the later ones move
// up: "1", "", "RAID 5" becomes two arguments, and a fifth parameter after four empty ones
// directly follows the text.
TEST(PresentationWriter, WriteParmStringSkipsEachEmptyParameterAlone) {
  struct Case {
    JsExpression made;
    std::string expected;
  };
  // In the last case the quote is escaped so that it cannot end the string literal, and </ becomes
  // <\/ so that an HTML parser does not see a closing tag inside a script.
  const Case cases[] = {
      {PresentationWriter::makeWriteParmString(jsLoadString("PX_TAG_LDRIVE_NAME"), "1", "", "RAID 5"),
       "WriteParmString(LoadString(\"PX_TAG_LDRIVE_NAME\"),\"1\",\"RAID 5\");"},
      {PresentationWriter::makeWriteParmString("PX_PLAIN"), "WriteParmString(\"PX_PLAIN\");"},
      {PresentationWriter::makeWriteParmString(jsLoadString("T"), "", "", "", "", ""),
       "WriteParmString(LoadString(\"T\"));"},
      {PresentationWriter::makeWriteParmString(jsLoadString("T"), "", "", "", "", jsLoadString("U")),
       "WriteParmString(LoadString(\"T\"),LoadString(\"U\"));"},
      // A device's text with a double quote stays a text.
      {PresentationWriter::makeWriteParmString(jsLoadString("T"), "a\"b</x"),
       "WriteParmString(LoadString(\"T\"),\"a\\\"b<\\/x\");"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.made.text(), c.expected);
}

TEST(PresentationWriter, ChoiceArraysAreOrderedByChoiceNameAndTheFirstIdOfANameWins) {
  RecordingOutputCallback out;
  PresentationWriter writer(out);
  // Given out of order on purpose: the output follows the names as strings, RAID0, RAID01, RAID1,
  // and neither the ids nor the input. 126 and 127 share one text but keep separate elements,
  // because their names differ.
  const Service::ChoiceList raids = {static_cast<Option::EnChoice>(127), static_cast<Option::EnChoice>(125),
                                     static_cast<Option::EnChoice>(126)};
  writer.writeChoiceArray("raid", raids.begin(), raids.end());
  EXPECT_EQ(out.text(), "raid = new Array();\n"
                        "raid[\"RAID0\"] = LoadString(\"PX_TAG_RAID0\");\n"
                        "raid[\"RAID01\"] = LoadString(\"PX_TAG_RAID1\");\n"
                        "raid[\"RAID1\"] = LoadString(\"PX_TAG_RAID1\");\n");
  out.clear();
  // 100 and 115 have no choice name: one element, the text of the first; 170 has an empty text.
  const Service::ChoiceList unnamed = {static_cast<Option::EnChoice>(100), static_cast<Option::EnChoice>(115),
                                       Option::UNKNOWN_CHOICE};
  writer.writeChoiceArray("c", unnamed.begin(), unnamed.end());
  EXPECT_EQ(out.text(), "c = new Array();\n"
                        "c[\"UNKNOWN_CHOICE\"] = LoadString(\"PX_TAG_PCI_PLIMSOR_DH\");\n");
}

TEST(PresentationWriter, ConstantsAndTheChoiceTextTable) {
  RecordingOutputCallback out;
  PresentationWriter writer(out);
  EXPECT_EQ(writer.writeChoiceConstant(182), "YES");
  // An id without a name still writes its own number, so the value is 100 and not that of
  // Option::UNKNOWN_CHOICE.
  EXPECT_EQ(writer.writeChoiceConstant(100), "UNKNOWN_CHOICE");
  EXPECT_EQ(out.text(), "YES = 182;\nUNKNOWN_CHOICE = 100;\n");
  out.clear();
  writer.writeItemTypeName();
  writer.writeStatusConstants();
  // 9 item types, at indexes 0 to 8, and 13 status constants, at 9 to 21. The assertion is fatal
  // because the lines below index up to 21.
  ASSERT_EQ(out.writes.size(), 22u);
  EXPECT_EQ(out.writes.front(), "CONTROLLER = 0;\n");
  EXPECT_EQ(out.writes[8], "UNKNOWN = 8;\n");
  EXPECT_EQ(out.writes[9], "NORMAL = 88;\n");
  // Both lists assign UNKNOWN: the later call's value stands.
  EXPECT_EQ(out.writes[20], "UNKNOWN = 173;\n");
  EXPECT_EQ(out.writes[21], "ONLINE = 92;\n");

  EXPECT_EQ(choiceTextRows().size(), 37u);
  EXPECT_EQ(choiceTextTable(142).text(), "LoadString(\"PX_TAG_SNAPSHOT_RESOURCE_VOLUME\")");
  EXPECT_EQ(choiceTextTable(126), choiceTextTable(127));
  EXPECT_TRUE(choiceTextTable(170).empty());
  // A miss gives the empty text and adds nothing.
  EXPECT_TRUE(choiceTextTable(9999).empty());
  EXPECT_EQ(choiceTextRows().size(), 37u);
}

// The operations reach each other through the virtual table: a page class that refines one step
// changes it for every writer that uses it.
TEST(PresentationWriter, InternalCallsGoThroughTheVirtualOperations) {
  // Records the inner calls in order instead of writing. Only writeNamedObject passes on to the
  // base, so that the text call it makes in turn is seen too.
  struct Refined : PresentationWriter {
    using PresentationWriter::PresentationWriter;
    std::vector<std::string> calls;
    void writeTextParameter(const std::string &base, const std::string &suffix, const JsPiece &, const JsPiece &,
                            const JsPiece &, const JsPiece &, const JsPiece &, const JsPiece &) override {
      // Base and suffix are recorded joined, so the test does not depend on where the writer
      // splits a name such as o.name.
      calls.push_back("text " + base + suffix);
    }
    void writeArray(const std::string &name, TextMap::const_iterator first, TextMap::const_iterator last) override {
      calls.push_back("array " + name + " " + std::to_string(std::distance(first, last)));
    }
    std::string writeChoiceConstant(int id) override {
      calls.push_back("constant " + std::to_string(id));
      return {};
    }
    void writeNamedObject(const std::string &name, const JsPiece &text, const JsPiece &p1, const JsPiece &p2,
                          const JsPiece &p3, const JsPiece &p4, const JsPiece &p5) override {
      calls.push_back("named " + name);
      PresentationWriter::writeNamedObject(name, text, p1, p2, p3, p4, p5);
    }
  };
  RecordingOutputCallback out;
  Refined writer(out);
  writer.writeObject("o", "t");
  writer.writePairArray("p", "a", "b");
  const Service::ChoiceList ids = {Option::YES, Option::NO};
  writer.writeChoiceArray("c", ids.begin(), ids.end());
  writer.writeStatusConstants();
  // Guards the range of six taken below, which would run past the end of a shorter list.
  ASSERT_GE(writer.calls.size(), 6u);
  // writeObject goes through writeNamedObject to the text step, while writePairArray calls the
  // text step directly, once for each half. The choice array arrives with two elements, YES and
  // NO, and 88 is the first status constant.
  EXPECT_EQ(std::vector<std::string>(writer.calls.begin(), writer.calls.begin() + 6),
            (std::vector<std::string>{"named o", "text o.name", "text p.first", "text p.second", "array c 2",
                                      "constant 88"}));
  // Five calls come from the first three operations; the other 13 are one per status constant.
  EXPECT_EQ(writer.calls.size(), 5u + 13u);
}

} // namespace
