/*
 * Turns names and values into JavaScript source and returns it as strings; writing it out is left
 * to the caller. The assigning functions differ in how they render a value, and all end in one
 * helper that adds the operator and the statement end. Texts pass through the quoting loop,
 * expressions go in bare. A join quotes its pieces itself, so its result is an expression and must
 * not be quoted again.
 */
#include "pages/javascript_writers.h"

#include <cstdio>

namespace js = JavaScriptStrings;

// The name is inserted unescaped, so it must contain no quote or backslash.
JsExpression jsLoadString(std::string_view textName) {
  std::string text = "LoadString(\"";
  text += textName;
  text += "\")";
  return JsExpression(std::move(text));
}

std::string jsQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
    case '\\': out += "\\\\"; break;
    case '"': out += "\\\""; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "<br>"; break;
    case '<':
      // "</b>" becomes "<\/b>", which a script reads as the same text; the slash is consumed here
      // so that the loop does not add it twice.
      out += '<';
      // "</" would end an enclosing script element.
      if (i + 1 < text.size() && text[i + 1] == '/') {
        out += "\\/";
        ++i;
      }
      break;
    // E2 also starts other UTF-8 characters, such as the euro sign (E2 82 AC); those bytes are
    // copied unchanged.
    case '\xE2':
      // U+2028 and U+2029 (E2 80 A8/A9) end a line inside older scripts' literals.
      if (i + 2 < text.size() && text[i + 1] == '\x80' &&
          (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 2;
        break;
      }
      out += c;
      break;
    default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string JsPiece::render() const { return isExpression_ ? text_ : jsQuote(text_); }

namespace {

std::string statement(std::string name, std::string_view value) {
  name += js::assignment;
  name += value;
  name += js::statementEnd;
  return name;
}

} // namespace

std::string jsAssignString(std::string name, const std::string &value) {
  return statement(std::move(name), jsQuote(value));
}

std::string jsAssignString(std::string name, const char *value) {
  return statement(std::move(name), jsQuote(value ? value : ""));
}

std::string jsAssignString(std::string name, const JsExpression &value) {
  // Without this case the line would read "name = ;", a syntax error that stops the whole script
  // block.
  if (value.empty()) return statement(std::move(name), "\"\"");
  return statement(std::move(name), replaceAll(value.text(), "\n", "<br>"));
}

std::string jsAssignString(std::string name, const JsPiece &value) {
  if (value.isExpression()) return jsAssignString(std::move(name), JsExpression(value.text()));
  return jsAssignString(std::move(name), value.text());
}

std::string jsAssignNumber(std::string name, long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", value);
  return statement(std::move(name), text);
}

std::string jsAssignBoolean(std::string name, bool flag) {
  return statement(std::move(name), flag ? js::trueText : js::falseText);
}

std::string jsNewArray(std::string name) { return statement(std::move(name), js::newArray); }

std::string jsNewObject(std::string name) { return statement(std::move(name), js::newObject); }

std::string jsAssignExpression(std::string name, const JsExpression &expression) {
  return statement(std::move(name), expression.text());
}

std::string jsIndex(std::string name, std::uint32_t index) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", index);
  name += js::indexOpen;
  name += text;
  name += js::indexClose;
  return name;
}

JsExpression jsConcat(std::initializer_list<JsPiece> pieces) {
  std::string result;
  for (const JsPiece &piece : pieces) {
    // Stops rather than skips: the pieces "a", "", "b" give only the literal "a".
    if (piece.empty()) break;
    if (!result.empty()) result += js::concatenation;
    result += piece.render();
  }
  return JsExpression(std::move(result));
}

std::string replaceAll(std::string_view text, std::string_view search, std::string_view replacement) {
  // An empty search text matches without moving copy forward, so the loop below would never end.
  if (search.empty()) return std::string(text);
  std::string result;
  std::size_t copy = 0;
  // copy marks the end of the last match. Replacing "aa" in "aaa" by "b" matches at 0, moves copy
  // to 2, finds no more and appends the remaining "a", giving "ba".
  for (std::size_t at = text.find(search); at != std::string_view::npos;
       at = text.find(search, copy)) {
    result += text.substr(copy, at - copy);
    result += replacement;
    copy = at + search.size();
  }
  result += text.substr(copy);
  return result;
}

std::string nonBreakingSpaces(std::string_view text) {
  return replaceAll(text, js::blank, js::nonBreakingBlank);
}

std::string &toString(std::string &target, int value) { return target += std::to_string(value); }

std::string &toString(std::string &target, unsigned long value) {
  return target += std::to_string(value);
}

std::string &toString(std::string &target, unsigned short value) {
  return target += std::to_string(value);
}

// A null value leaves the target as it was.
std::string &toString(std::string &target, const char *value) {
  return value ? target += value : target;
}

std::string &toString(std::string &target, const std::string &value) { return target += value; }
