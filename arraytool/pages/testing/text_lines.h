// Test support: the lines of a page's text that contain a piece, without their line ends.
#ifndef ZRV_ARRAYTOOL_PAGES_TESTING_TEXT_LINES_H
#define ZRV_ARRAYTOOL_PAGES_TESTING_TEXT_LINES_H

#include <sstream>
#include <string>
#include <vector>

namespace PagesTesting {

inline std::vector<std::string> linesWith(const std::string &text, const std::string &piece) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(piece) != std::string::npos) lines.push_back(line);
  return lines;
}

} // namespace PagesTesting

#endif
