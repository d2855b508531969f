// The controller capability table: per controller type code and command kind, the data length
// that the controller's firmware carries for the command, by firmware version. A data length of 0
// means the command is not supported.
//
// Each value of a list applies to firmware versions below its own version text, so a list reads
// "from the previous version text on, up to this one"; the value paired with "999.99" applies from
// the version before it upwards. Versions are compared as numbers (the "C" locale's reading of the
// leading decimal number, double precision).
#ifndef ZRV_ARRAYTOOL_MODEL_CAPABILITIES_CAPABILITY_TABLE_H
#define ZRV_ARRAYTOOL_MODEL_CAPABILITIES_CAPABILITY_TABLE_H

#include "model/commands/command.h"
#include "model/commands/command_capability_set.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

struct VersionedValue {
  const char *version;
  std::uint16_t length;
};

// The codes a row applies to, as a bit per type code (0-23).
using TypeCodeMask = std::uint32_t;

constexpr TypeCodeMask codeBit(int code) { return TypeCodeMask(1) << code; }
constexpr TypeCodeMask codeRange(int first, int last) {
  TypeCodeMask mask = 0;
  for (int c = first; c <= last; ++c)
    mask |= codeBit(c);
  return mask;
}

// One command kind's values for a set of type codes; the list ends with the "999.99" value.
struct CapabilityRow {
  int kind;
  TypeCodeMask codes;
  VersionedValue values[4];
  int valueCount;
};

// The table in the order it is written: the kinds every record of codes 2-23 holds, then the other
// kinds by code group, then the two kinds of record 0 (every controller's values).
extern const CapabilityRow kControllerCapabilityTable[];
extern const std::size_t kControllerCapabilityTableSize;

class QCommandCapabilitySet : public ICommandCapabilitySet {
public:
  QCommandCapabilitySet() = default;
  explicit QCommandCapabilitySet(std::map<int, int> lengths) : lengths_(std::move(lengths)) {}
  QCommandCapabilitySet(const QCommandCapabilitySet &) = default;
  ~QCommandCapabilitySet() override = default;

  bool isSupported(const QCommand &command) const { return isKindSupported(command.kind()); }
  bool isKindSupported(int kind) const {
    auto it = lengths_.find(kind);
    return it != lengths_.end() && it->second != 0;
  }
  // The kind is present and offset + length - 1 <= its data length (signed arithmetic).
  bool isRangeSupported(std::uint16_t offset, std::uint16_t length, const QCommand &command) const;
  bool isRangeSupported(std::uint16_t, std::uint16_t, std::uint16_t offset, std::uint16_t length,
                        const QCommand &command) const {
    return isRangeSupported(offset, length, command);
  }
  bool isValid() const override { return true; }
  ICommandCapabilitySet *clone() const override { return new QCommandCapabilitySet(*this); }

  // The data length of a kind; -1 when the set has no entry for it.
  int dataLength(int kind) const {
    auto it = lengths_.find(kind);
    return it == lengths_.end() ? -1 : it->second;
  }
  const std::map<int, int> &lengths() const { return lengths_; }

private:
  std::map<int, int> lengths_;
};

class ControllerCommandCapabilityMap {
public:
  virtual ~ControllerCommandCapabilityMap() = default;
  virtual bool isValid() const { return true; }

  // The set for a type code, a firmware text and the kinds that loaded: the code's own values,
  // then the values every controller gets.
  static QCommandCapabilitySet lookup(int code, const std::string &firmware, const std::set<int> &loaded);
};

#endif
