#include "hostadapters/world_wide_name.h"

#include "sys_interface.h"

#include <cstring>

WorldWideName::WorldWideName(const std::uint8_t *bytes, bool wide)
    : bytes_(bytes, bytes + (wide ? 16 : 8)), wide_(wide) {}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}
} // namespace

WorldWideName worldWideNameFromText(const std::string &text, bool wide) {
  if (wide) {
    std::uint8_t buffer[16] = {};
    std::memcpy(buffer, text.data(), text.size() < 16 ? text.size() : 16);
    return WorldWideName(buffer, true);
  }
  WorldWideName name;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = hexValue(text[i]), low = hexValue(text[i + 1]);
    if (high < 0 || low < 0)
      break;
    name.append(static_cast<std::uint8_t>(high * 16 + low));
  }
  return name;
}

std::string worldWideNameToText(const WorldWideName &name) {
  std::string text;
  if (name.isWide()) {
    for (std::uint8_t byte : name.bytes()) {
      if (byte == 0)
        break;
      text.push_back(static_cast<char>(byte));
    }
    return text;
  }
  static const char digits[] = "0123456789ABCDEF";
  for (std::uint8_t byte : name.bytes()) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

WorldWideName readWorldWideNameOfHandle(QSysInterface &sys, std::uint16_t handle, bool wide) {
  char buffer[17] = {};
  if (sys.GetWorldWideName(handle, buffer, sizeof buffer) != 0)
    return WorldWideName();
  buffer[16] = 0; // the device's text is taken as at most 16 characters
  return worldWideNameFromText(std::string(buffer), wide);
}
