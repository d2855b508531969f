#include "services/form_decoding.h"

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
  std::size_t i = 0;
  while (i < data.size()) {
    // Copy the run up to the next "+" or "%" whole.
    std::size_t next = data.find_first_of("+%", i);
    if (next == std::string_view::npos)
      next = data.size();
    out.append(data.data() + i, next - i);
    if (next == data.size())
      break;
    i = next;
    if (data[i] == '+') {
      out += ' ';
      ++i;
    } else if (const char decoded = i + 2 < data.size() ? decodedEscape(data[i + 1], data[i + 2]) : 0) {
      out += decoded;
      i += 3;
    } else {
      out += '%';
      ++i;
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
