#include "form_decoding.h"

#include <cctype>
#include <cstring>

namespace Glue {

namespace {
// The character an escape "%XY" stands for, or 0 when the forms' table does not decode it.
char decodedEscape(char x, char y) {
  switch (x) {
  case '2':
    switch (y) {
    case '1': return '!';
    case '3': return '#';
    case '8': return '(';
    case '9': return ')';
    case 'B': return '+';
    case 'C': return ',';
    case 'F': return '/';
    default: return 0;
    }
  case '3': return y == 'A' ? ':' : 0;
  case '4': return y == '0' ? '@' : 0;
  case '5': return y == 'C' ? '\\' : 0;
  default: return 0;
  }
}
} // namespace

std::string decodeFormData(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < data.size()) {
      const char decoded = decodedEscape(data[i + 1], data[i + 2]);
      if (decoded) {
        out += decoded;
        i += 2;
      } else {
        out += c;
      }
    } else {
      out += c;
    }
  }
  return out;
}

bool isFieldCharacter(char c) {
  if (std::isalnum(static_cast<unsigned char>(c)))
    return true;
  return c != '\0' && std::strchr("_- \\:.*!#()+@,/=", c) != nullptr;
}

} // namespace Glue
