/*
 * Escapes text byte by byte for a JavaScript string, so "<" becomes \x3C and "A" stays "A".
 */
#include "script_string.h"

std::string ScriptString(const std::string &text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a negative value shifted right would index outside the table.
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F || c == '"' || c == '\'' || c == '\\' || c == '<') {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}
