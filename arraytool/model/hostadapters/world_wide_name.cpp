/*
 * Converts identifiers between bytes and their two text forms, wide (characters) and narrow
 * (hexadecimal digits). Text is checked in full before any byte is converted, so a rejected text
 * gives an empty name and never a partial one. Text read from a device passes through the same
 * check.
 */
#include "hostadapters/world_wide_name.h"

#include "model/commands/sys_interface.h"

#include <cctype>
#include <cstring>

WorldWideName::WorldWideName(const std::uint8_t *bytes, bool wide)
    : bytes_(bytes, bytes + (wide ? 16 : 8)), wide_(wide) {}

namespace {
constexpr std::size_t kWideLength = 16, kNarrowDigits = 16;
} // namespace

// Letters are upper-cased and reduced by 55, so 'A' (65) gives 10; digits are reduced by 48. "7f"
// becomes 7 x 16 + 15 = 127.
std::uint8_t hexPairToByte(char high, char low) {
  auto nibble = [](char c) -> unsigned {
    unsigned char u = static_cast<unsigned char>(c);
    return std::isalpha(u) ? unsigned(std::toupper(u)) - 55u : unsigned(u) - 48u;
  };
  return static_cast<std::uint8_t>(nibble(high) * 16u + nibble(low));
}

bool isHostIdText(const std::string &text, bool wide) {
  if (wide)
    return !text.empty() && text.size() <= kWideLength;
  if (text.size() != kNarrowDigits)
    return false;
  // The cast matters because isxdigit is undefined for negative values, which a plain char above
  // 127 may have.
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return false;
  return true;
}

WorldWideName textToHostId(const std::string &text, bool wide) {
  if (!isHostIdText(text, wide))
    return WorldWideName();
  if (wide) {
    // Shorter text is padded with zeros, since the wide constructor reads all 16 bytes.
    std::uint8_t block[kWideLength] = {};
    std::memcpy(block, text.data(), text.size());
    return WorldWideName(block, true);
  }
  WorldWideName id;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    id.append(hexPairToByte(text[i], text[i + 1]));
  return id;
}

std::string hostIdToText(const WorldWideName &id) {
  std::string text;
  if (id.isWide()) {
    for (std::uint8_t byte : id.bytes()) {
      // Stopping at the first zero drops the padding added by textToHostId, so "AB" comes back as
      // "AB".
      if (byte == 0 || text.size() == kWideLength)
        break;
      text.push_back(static_cast<char>(byte));
    }
    return text;
  }
  static const char digits[] = "0123456789ABCDEF";
  for (std::uint8_t byte : id.bytes()) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

WorldWideName readHostIdText(QSysInterface &sys, std::uint16_t handle, bool wide) {
  char buffer[17] = {};
  if (sys.GetWorldWideName(handle, buffer, sizeof buffer) != 0)
    return WorldWideName();
  buffer[16] = 0; // the device's text is taken as at most 16 characters
  return textToHostId(std::string(buffer), wide);
}
