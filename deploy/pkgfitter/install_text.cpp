/*
 * Builds three pieces of text from their arguments alone: the words of an install command, a
 * component name broken over two lines, and the bytes of one indicator tick. The functions keep no
 * state between calls and do not use each other.
 */
#include "install_text.h"

#include "run_command.h"

namespace zrv::deploy::pkgfitter {

std::vector<std::string> installWords(const std::string &command, bool force) {
  std::vector<std::string> words = splitCommandWords(command);
  if (!force || command.find("--force") != std::string::npos) return words;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].find('-') != std::string::npos) {
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, "--force");
      break;
    }
  }
  return words;
}

std::string wrapComponentName(const std::string &name) {
  size_t l = name.size() + 16;
  if (l <= 70) return name;
  size_t h = (l + 1) / 2;
  std::string out = name;
  size_t blank = out.substr(0, h).rfind(' ');
  if (blank != std::string::npos) out[blank] = '\n';
  return out.substr(0, 160);
}

// At 15 ticks a second, 900 ticks make a minute: counter 1800 gives minute 2 and three glyphs.
// From minute 11 the line is blanked first.
size_t formatTick(unsigned counter, char *out, size_t size) {
  static const char glyphs[4] = {'-', '\\', '|', '/'};
  char glyph = glyphs[counter % 4];
  unsigned minutes = counter / 900;
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < size) out[n++] = c;
  };
  if (minutes > 10) {
    put('\r');
    for (int i = 0; i < 51; ++i) put(' ');
  }
  put('\r');
  unsigned copies = (minutes >= 1 && minutes <= 9) ? minutes + 1 : 1;
  for (unsigned i = 0; i < copies; ++i) {
    put(' ');
    put(glyph);
  }
  if (size > 0) out[n] = '\0';
  return n;
}

}  // namespace zrv::deploy::pkgfitter
