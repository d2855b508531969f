/*
 * Checks how script text becomes key and value pairs, how `trimBlanks` cuts the ends of a text,
 * and how the version is written. The reader cases run from one table through `read`, which parses
 * a string and copies out the pairs, so order and duplicates are compared as well.
 */
#include "base/ini_reader.h"
#include "base/version_number.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs read(const std::string &text) {
  std::istringstream in(text);
  IniReader reader(in);
  // The pairs are copied out because the reader and its stream end with this function.
  return Pairs(reader.begin(), reader.end());
}

struct IniCase {
  const char *name;
  std::string text;
  Pairs expected;
};

TEST(IniReader, LinesBecomeOrderedPairs) {
  // The NUL case passes its length, 18, since a string built from the bare literal would stop at
  // the NUL and leave nothing after it to ignore.
  const std::vector<IniCase> cases = {
      {"empty stream", "", {}},
      {"one byte", "x", {{"x", ""}}},
      {"blanks around key and value", "  Action = Configure  ", {{"Action", "Configure"}}},
      {"tabs are trimmed too", "\tMethod\t=\tAuto\t", {{"Method", "Auto"}}},
      {"later equals signs belong to the value", "key = first = second",
       {{"key", "first = second"}}},
      {"semicolon after the key is value text", "x = 1 ; note", {{"x", "1 ; note"}}},
      {"comment line", "  ; Action = Configure\n", {}},
      {"empty lines", "\n\n", {}},
      {"key with empty value", "Controller =\n", {{"Controller", ""}}},
      {"key without equals keeps trailing blanks", "Show  \n", {{"Show  ", ""}}},
      {"nothing before the equals sign", "  = value\n", {}},
      {"carriage returns stay in values", "a = 1\r\nb = 2\r\n", {{"a", "1\r"}, {"b", "2\r"}}},
      {"duplicates in file order", "Array = A\nArray = B\n", {{"Array", "A"}, {"Array", "B"}}},
      {"a NUL byte ends the text", std::string("a = 1\nb = 2\0c = 3\n", 18),
       {{"a", "1"}, {"b", "2"}}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(read(c.text), c.expected) << c.name;
  }
  std::istringstream in("a = 1");
  EXPECT_TRUE(IniReader(in).isValid());
}

TEST(TrimBlanks, StripsTabsBlanksAndLineEndsAtBothEnds) {
  // Line ends go here too, unlike in the reader, which leaves "1\r" as a value.
  EXPECT_EQ(trimBlanks("\t 1:1 \r\n"), "1:1");
  EXPECT_EQ(trimBlanks(" a b "), "a b");
  EXPECT_EQ(trimBlanks(""), "");
  EXPECT_EQ(trimBlanks(" \t\r\n"), "");
  EXPECT_TRUE(isBlankCharacter('\r'));
  // The set is narrower than that of `isspace`, which counts a vertical tab as well.
  EXPECT_FALSE(isBlankCharacter('\v'));
}

TEST(VersionNumber, FourNumbersJoinedByPoints) {
  EXPECT_EQ(VersionNumber::toString(), "6.40.11.0");
}

} // namespace
