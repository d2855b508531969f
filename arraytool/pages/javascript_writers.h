// The JavaScript statements that pages write for the templates' scripts, and the text helpers that
// compose their values.
//
// Every statement has the form: name, " = ", value, ";\n". A value is either a text, written as a
// double-quoted literal, or an expression the program builds itself (a LoadString call, a join of
// pieces, a WriteParmString call), written bare. The two are different types: a text is always
// quoted and escaped, so a device or host name can never run as script in the browser; line feeds
// in values become "<br>". For texts without backslashes, double quotes, carriage returns,
// U+2028/U+2029 or "</", the literal is the text between double quotes.
#ifndef ZRV_ARRAYTOOL_PAGES_JAVASCRIPT_WRITERS_H
#define ZRV_ARRAYTOOL_PAGES_JAVASCRIPT_WRITERS_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

// The constant pieces of the statements.
namespace JavaScriptStrings {
inline constexpr std::string_view assignment = " = ";
inline constexpr std::string_view newObject = "new Object()";
inline constexpr std::string_view newArray = "new Array()";
inline constexpr std::string_view trueText = "true";
inline constexpr std::string_view falseText = "false";
inline constexpr std::string_view quote = "\"";
inline constexpr std::string_view statementEnd = ";\n";
inline constexpr std::string_view indexOpen = "[";
inline constexpr std::string_view indexClose = "]";
inline constexpr std::string_view concatenation = "+";
inline constexpr std::string_view blank = " ";
inline constexpr std::string_view nonBreakingBlank = "&nbsp;";
} // namespace JavaScriptStrings

// An expression built by the program; written bare.
class JsExpression {
public:
  JsExpression() = default;
  explicit JsExpression(std::string text) : text_(std::move(text)) {}
  const std::string &text() const { return text_; }
  bool empty() const { return text_.empty(); }
  friend bool operator==(const JsExpression &, const JsExpression &) = default;

private:
  std::string text_;
};

// The call of the templates' text function: LoadString("name").
JsExpression jsLoadString(std::string_view textName);

// One piece of a join: a text (quoted) or an expression (bare).
class JsPiece {
public:
  JsPiece() = default;
  JsPiece(std::string text) : text_(std::move(text)) {}
  JsPiece(const char *text) : text_(text) {}
  JsPiece(JsExpression expression) : text_(expression.text()), isExpression_(true) {}
  bool empty() const { return text_.empty(); }
  bool isExpression() const { return isExpression_; }
  // The text or the expression's source, as given.
  const std::string &text() const { return text_; }
  // The piece as it stands in an expression: a quoted literal or the bare expression.
  std::string render() const;

private:
  std::string text_;
  bool isExpression_ = false;
};

// A double-quoted JavaScript literal of the text: "\" \\ \r U+2028 U+2029 "</"" escaped, line
// feeds turned into "<br>".
std::string jsQuote(std::string_view text);

std::string jsAssignString(std::string name, const std::string &value);
std::string jsAssignString(std::string name, const char *value);
// An empty expression is written as an empty text literal.
std::string jsAssignString(std::string name, const JsExpression &value);
// A text quoted, an expression as above.
std::string jsAssignString(std::string name, const JsPiece &value);
std::string jsAssignNumber(std::string name, long long value);
std::string jsAssignBoolean(std::string name, bool flag);
std::string jsNewArray(std::string name);
std::string jsNewObject(std::string name);
std::string jsAssignExpression(std::string name, const JsExpression &expression);
// name[index]: an element reference, no statement end.
std::string jsIndex(std::string name, std::uint32_t index);

// Joins up to twelve pieces with "+", stopping at the first empty piece; the result is an
// expression (empty when the first piece is empty).
JsExpression jsConcat(std::initializer_list<JsPiece> pieces);
template <class... Pieces> JsExpression jsConcat(Pieces &&...pieces) {
  static_assert(sizeof...(Pieces) <= 12, "jsConcat joins at most twelve pieces");
  return jsConcat({JsPiece(std::forward<Pieces>(pieces))...});
}

// Each occurrence of search (never empty) replaced, left to right, without overlaps; a
// replacement is never searched again.
std::string replaceAll(std::string_view text, std::string_view search, std::string_view replacement);
// Blanks as "&nbsp;", for texts that must not break in a table cell.
std::string nonBreakingSpaces(std::string_view text);

// Appends the decimal text of the value (or the text itself) to the target and returns it.
std::string &toString(std::string &target, int value);
std::string &toString(std::string &target, unsigned long value);
std::string &toString(std::string &target, unsigned short value);
std::string &toString(std::string &target, const char *value);
std::string &toString(std::string &target, const std::string &value);

#endif
