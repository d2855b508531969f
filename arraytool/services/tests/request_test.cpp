// Requests and set commands: form decoding, the HTML and command-line requests, the value rules of
// `makeCommand`, and how the set service base dispatches a command.
#include "services/form_decoding.h"
#include "services/request.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

// Decoding by the forms' table, one replacement after another: the reference the one-pass
// decoder must match.
std::string decodeByReplacing(std::string text) {
  // The order matters for the plus sign: "+" becomes a space before "%2B" becomes "+". With the
  // two swapped, "My+Box%2B1" would end as "My Box 1" instead of "My Box+1".
  const std::pair<const char *, const char *> table[] = {
      {"%5C", "\\"}, {"+", " "},   {"%3A", ":"}, {"%21", "!"}, {"%23", "#"}, {"%28", "("},
      {"%29", ")"},  {"%2B", "+"}, {"%2C", ","}, {"%2F", "/"}, {"%40", "@"}};
  // Each pass works on the whole result of the one before. No replacement yields a percent sign, a
  // letter or a digit, so a pass cannot build an escape for a later one; this is what lets a
  // single pass give the same answer.
  for (const auto &[from, to] : table) {
    std::string out;
    const std::string f(from);
    std::size_t p = 0;
    // The search resumes behind the match in the old text, so what was just inserted is not
    // scanned again in this pass.
    for (std::size_t q; (q = text.find(f, p)) != std::string::npos; p = q + f.size())
      out += text.substr(p, q - p) + to;
    // Adds the tail after the last match; without a match p is still 0 and the text stays as it
    // was.
    text = out + text.substr(p);
  }
  return text;
}

TEST(FormDecoding, MatchesTheOrderedReplacements) {
  // Besides plain escapes, these hold codes outside the table (%26, %3D, %25), lower-case hex and
  // cut-off escapes, which all stay as written, and stray percent signs before a real escape:
  // "%%3A" gives "%:".
  const char *cases[] = {"My+Box%2B1", "%5C%3A%21%23%28%29%2B%2C%2F%40", "A%26B%3D%25", "%%3A", "%2", "%",
                         "%2b%3a", "++%2B+", "%5C%5C", "%%%2B2B", "100%"};
  for (const char *c : cases)
    EXPECT_EQ(Glue::decodeFormData(c), decodeByReplacing(c)) << c;
  // A fixed answer, so that the decoder is not measured against the reference alone.
  EXPECT_EQ(Glue::decodeFormData("My+Box%2B1"), "My Box+1");
  // Every short text over the escape alphabet decodes as the replacements do.
  const std::string alphabet = "%+2B3A5C";  // eight characters
  // Counts through all 32768 texts of five characters, long enough for a whole escape with two
  // neighbours.
  for (int n = 0; n < 8 * 8 * 8 * 8 * 8; ++n) {
    std::string text;
    // The base-8 digits of n pick the characters, lowest digit first: n = 8 has the digits 0, 1,
    // 0, 0, 0 and gives "%+%%%".
    for (int m = n, i = 0; i < 5; ++i, m /= 8)
      text += alphabet[m % 8];
    ASSERT_EQ(Glue::decodeFormData(text), decodeByReplacing(text)) << text;
  }
}

// The alternative held in value must be the one that expectCommand reads for this kind, since
// std::get throws on any other. WriteNoValue goes with the empty monostate.
struct Expected {
  int command;
  int kind;
  std::variant<std::monostate, int, unsigned long long, std::vector<unsigned long long>, std::pair<int, int>,
               std::string>
      value;
};

void expectCommand(const Glue::SetCommand &command, const Expected &e, const std::string &label) {
  EXPECT_EQ(command.commandId(), e.command) << label;
  // Must stop here on a mismatch: the casts below are to references and would throw std::bad_cast
  // for a command of another kind. Only this helper returns; the calling test goes on.
  ASSERT_EQ(command.kind(), e.kind) << label;
  using namespace Glue;
  switch (e.kind) {
  case Service::WriteChoice:
    EXPECT_EQ(dynamic_cast<const SetParameterCommand<Option::EnChoice> &>(command).value(), std::get<int>(e.value)) << label;
    break;
  case Service::WriteNumber:
    EXPECT_EQ(dynamic_cast<const SetParameterCommand<unsigned long long> &>(command).value(),
              std::get<unsigned long long>(e.value)) << label;
    break;
  case Service::WriteNumberList: {
    const auto &l = dynamic_cast<const SetParameterCommand<Service::NumberList> &>(command).value();
    EXPECT_EQ(std::vector<unsigned long long>(l.begin(), l.end()), std::get<std::vector<unsigned long long>>(e.value)) << label;
    break;
  }
  case Service::WritePercent: {
    const auto p = dynamic_cast<const SetParameterCommand<Unit::Percent> &>(command).value();
    // Copied into a plain pair of ints so that both sides of the comparison have the same type.
    const std::pair<int, int> got(p.first, p.second);
    const auto want = std::get<std::pair<int, int>>(e.value);
    EXPECT_EQ(got, want) << label;
    break;
  }
  case Service::WriteText:
    EXPECT_EQ(dynamic_cast<const SetParameterCommand<std::string> &>(command).value(), std::get<std::string>(e.value)) << label;
    break;
  default:
    break;
  }
}

TEST(MakeCommand, ValueRulesInOrder) {
  using namespace Service;
  using L = std::vector<unsigned long long>;
  // Only upper-case "DEFAULT" means no value, and a leading "*" forces text and is dropped. Two
  // numbers up to 100 joined by a separator are a percent; above that, "25:175" falls back to
  // text, while "150+2" becomes a list because of its plus. Numbers saturate at
  // 9223372036854775807, inside lists too.
  const std::pair<const char *, Expected> cases[] = {
      {"DEFAULT", {68, WriteNoValue, {}}},
      {"default", {68, WriteText, std::string("default")}},
      {"RAID5", {68, WriteChoice, 129}},
      {"YES", {68, WriteChoice, 182}},
      {"*RAID5", {68, WriteText, std::string("RAID5")}},
      {"25:75", {68, WritePercent, std::pair{25, 75}}},
      {"25/75", {68, WritePercent, std::pair{25, 75}}},
      {"3.5", {68, WritePercent, std::pair{3, 5}}},
      {"1+2", {68, WritePercent, std::pair{1, 2}}},
      {"25:175", {68, WriteText, std::string("25:175")}},
      {"1024", {68, WriteNumber, 1024ull}},
      {"1+2+3", {68, WriteNumberList, L{1, 2, 3}}},
      {"12+", {68, WriteNumberList, L{12}}},
      {"150+2", {68, WriteNumberList, L{150, 2}}},
      {"1++2", {68, WriteText, std::string("1++2")}},
      {"*123", {68, WriteText, std::string("123")}},
      {"", {68, WriteText, std::string("")}},
      // 30 digits: the number saturates where atoll's range ends; as a percent they are over 100.
      {"123456789012345678901234567890", {68, WriteNumber, 9223372036854775807ull}},
      {"123456789012345678901234567890:1", {68, WriteText, std::string("123456789012345678901234567890:1")}},
      {"123456789012345678901234567890+5", {68, WriteNumberList, L{9223372036854775807ull, 5}}},
      {"18446744073709551615", {68, WriteNumber, 9223372036854775807ull}},
  };
  for (const auto &[text, e] : cases)
    expectCommand(*Glue::makeCommand(68, text), e, text);
  expectCommand(*Glue::makeCommandByName("SAVE", "DEFAULT"), {68, WriteNoValue, {}}, "SAVE");
  // A name without an id of its own gets 84, as the fields "A" and "26B" do in the HTML request
  // below.
  expectCommand(*Glue::makeCommandByName("FOO", "1"), {84, WriteNumber, 1ull}, "FOO");
}

TEST(HTMLRequest, FieldsFocusUserAndCommands) {
  {
    // The user is taken from behind the cookie's "=": eight characters are skipped and the next
    // four are the name, so "rest" is ignored.
    Glue::HTMLRequest r("ZRVLOGIN=abcdefghUSERrest", "/ZAK-QV/PAGE.HTM", "FOCUS=CTR0001-&RAID=RAID5&NO_COMMAND=1");
    EXPECT_EQ(r.user().name(), "USER");
    EXPECT_EQ(r.targetPage(), "PAGE");
    EXPECT_EQ(r.focus().asText(), "CTR0001-");
    // Only RAID turns into a command; FOCUS and NO_COMMAND do not. The assertion also guards the
    // index below.
    ASSERT_EQ(r.commands().size(), 1u);
    expectCommand(*r.commands()[0], {60, Service::WriteChoice, 129}, "RAID");
    EXPECT_TRUE(r.isValid());
    EXPECT_TRUE(r.tag().isFresh());
  }
  {
    // The lower-case "focus" is recognised too, so field names are matched without regard to case.
    Glue::HTMLRequest r("", "/ZAK-QV/X.HTM", "BOXNAME=My+Box%2B1&focus=CTR0002-&A%26B=1");
    ASSERT_EQ(r.commands().size(), 3u);
    expectCommand(*r.commands()[0], {15, Service::WriteText, std::string("My Box+1")}, "BOXNAME");
    EXPECT_EQ(r.focus().asText(), "CTR0002-");
    // "%26" is not decoded: "%" ends the field "A", and "26B=1" is a field of its own.
    EXPECT_EQ(r.commands()[1]->commandId(), 84);
    EXPECT_EQ(r.commands()[2]->commandId(), 84);
    expectCommand(*r.commands()[2], {84, Service::WriteNumber, 1ull}, "26B");
  }
  {
    // NEW_FOCUS replaces the FOCUS before it, SOURCE is put in upper case, and a path without an
    // extension gives its last part whole. The cookie value ends after the eight skipped
    // characters, which leaves the user empty.
    Glue::HTMLRequest r("c=12345678", "/A/B/SOMETHING", "FOCUS=CTR0001-&NEW_FOCUS=CTR0003-ARY0001-&TAG=1065000000_3&SOURCE=from");
    EXPECT_EQ(r.focus().asText(), "CTR0003-ARY0001-");
    EXPECT_EQ(r.targetPage(), "SOMETHING");
    EXPECT_EQ(r.sourcePage(), "FROM");
    EXPECT_EQ(r.tag().asText(), "1065000000_3");
    EXPECT_TRUE(r.tag().stamps());
    EXPECT_EQ(r.user().name(), "");
    EXPECT_TRUE(r.commands().empty());
  }
  {
    // An empty NEW_FOCUS does not block the FOCUS that follows, and the later FOCUS wins over the
    // first.
    Glue::HTMLRequest r("", "PAGE.HTM", "FOCUS=CTR0001-&NEW_FOCUS=&FOCUS=CTR0004-");
    EXPECT_EQ(r.focus().asText(), "CTR0004-");
    EXPECT_EQ(r.targetPage(), "PAGE");
  }
}

TEST(HTMLRequest, UserComesFromTheCookieOnly) {
  struct Case {
    const char *cookie;
    const char *form;
    const char *user;
  };
  // A cookie without "=" is read from its start, a name may be shorter than four characters, and a
  // value of eight or fewer gives no user, even when the form names one.
  const Case cases[] = {
      {"ID=abcdefghALICExyz", "", "ALIC"},
      {"ID=abcdefghALICExyz", "USER=BOB", "ALIC"},
      {"ID=abcdefghALICExyz", "USER=ALIC", "ALIC"},
      {"abcdefghBOBX", "", "BOBX"},
      {"ID=abcdefghXY", "", "XY"},
      {"ID=abcdefgh", "", ""},
      {"ID=short", "USER=MALLORY", ""},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    Glue::HTMLRequest r(c.cookie, "/P.HTM", c.form);
    EXPECT_EQ(r.user().name(), c.user) << c.cookie << " " << c.form;
    // A USER field is not passed on as a command either.
    EXPECT_TRUE(r.commands().empty());
  }
}

TEST(CLIRequest, FixedUserAndCommands) {
  Glue::CLIRequest r("CTR0001-ARY0000-", "PAGE", "PAGE");
  r.addCommand(68, "DEFAULT");
  r.addCommand(60, "RAID5");
  EXPECT_EQ(r.user().name(), "CLI_ZRV_YELMO_USER");
  EXPECT_EQ(r.focus().asText(), "CTR0001-ARY0000-");
  EXPECT_EQ(r.sourcePage(), "PAGE");
  EXPECT_TRUE(r.tag().isFresh());
  ASSERT_EQ(r.commandsEnd() - r.commandsBegin(), 2);
  // Commands keep the order they were added in: the first is "DEFAULT", whereas "RAID5" would be a
  // choice.
  EXPECT_EQ((*r.commandsBegin())->kind(), Service::WriteNoValue);
  EXPECT_TRUE(r.isValid());
}

} // namespace
