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

// The text form of host, controller and switch identifiers (pages, forms and the device's own
// text all carry identifiers this way).
//
// Wide: the identifier's bytes as characters, up to the first zero, at most 16. Narrow: every
// byte as two upper-case hexadecimal digits, no separators (an 8-byte name gives 16 digits).
std::string hostIdToText(const WorldWideName &id);
// The identifier a text names, with the given wide flag. A wide text has 1-16 characters, copied
// into a zeroed 16-byte block; a narrow text is exactly 16 hexadecimal digits (either case), one
// byte per pair. Any other text names no host: the result is the empty identifier, so that a typo
// can never name another host.
WorldWideName textToHostId(const std::string &text, bool wide);
// Whether `textToHostId` accepts the text.
bool isHostIdText(const std::string &text, bool wide);
// One byte from two hexadecimal digits, high nibble first; "a"-"f" count as "A"-"F". Another
// character counts as its code minus 48 (the byte is kept to 8 bits): callers check the digits
// first (`isHostIdText`).
std::uint8_t hexPairToByte(char high, char low);
// The device's identifier text (a zeroed 17-byte buffer whose last byte is always taken as the
// end), converted with `textToHostId`; the empty identifier when the call fails.
WorldWideName readHostIdText(QSysInterface &sys, std::uint16_t handle, bool wide);

#endif
