// World wide names of adapters, controllers and switches: 8 bytes, or 16 when wide, in the order
// the device reports them; the empty name has no bytes.
#ifndef ZRV_ARRAYTOOL_MODEL_HOSTADAPTERS_WORLD_WIDE_NAME_H
#define ZRV_ARRAYTOOL_MODEL_HOSTADAPTERS_WORLD_WIDE_NAME_H

#include <cstdint>
#include <string>
#include <vector>

class QSysInterface;

class WorldWideName {
public:
  WorldWideName() = default;
  // Copies 16 bytes when wide, else 8.
  WorldWideName(const std::uint8_t *bytes, bool wide);

  bool isWide() const { return wide_; }
  bool isEmpty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t> &bytes() const { return bytes_; }
  void append(std::uint8_t byte) { bytes_.push_back(byte); }
  void setWide(bool wide) { wide_ = wide; }

  bool operator==(const WorldWideName &other) const { return bytes_ == other.bytes_; }
  bool operator!=(const WorldWideName &other) const { return !(*this == other); }
  bool operator<(const WorldWideName &other) const { return bytes_ < other.bytes_; }

private:
  std::vector<std::uint8_t> bytes_;
  bool wide_ = false;
};

class WorldWideNameSource {
public:
  virtual ~WorldWideNameSource() = default;
  virtual WorldWideName getWorldWideName() const = 0;
};

// Wide: the text's characters in a zeroed 16-byte buffer. Not wide: the text read as pairs of
// hexadecimal digits, one byte per pair (a pair that is not hexadecimal ends the name).
WorldWideName worldWideNameFromText(const std::string &text, bool wide);
// Wide: the bytes as characters (up to the first zero). Otherwise two upper-case hexadecimal
// digits per byte.
std::string worldWideNameToText(const WorldWideName &name);
// The library's text form of a device's name (a zeroed 17-byte buffer whose last byte is always
// taken as the end), converted; the empty name when the call fails.
WorldWideName readWorldWideNameOfHandle(QSysInterface &sys, std::uint16_t handle, bool wide);

#endif
