/*
 * Works out, for one type code and firmware version, the data length of each loaded command. Small
 * constexpr helpers build the usual row shapes of the static table. A lookup turns the firmware
 * text into a number, walks the table for the controller's own code and again for record 0, and
 * collects one length per kind. The resulting set answers later questions from that map without
 * going back to the table.
 */
#include "capabilities/capability_table.h"

#include "model/commands/firmware_version.h"

namespace {
constexpr TypeCodeMask AllCodes = codeRange(2, 23);
constexpr TypeCodeMask codes(std::initializer_list<int> list) {
  TypeCodeMask mask = 0;
  for (int c : list)
    mask |= codeBit(c);
  return mask;
}
constexpr CapabilityRow flat(int kind, TypeCodeMask mask, std::uint16_t length) {
  return {kind, mask, {{"0.00", length}, {"999.99", length}}, 2};
}
// The first value counts only for versions below 0.00, so code 5 with firmware 2.18 gets 109 for
// kind 1, not 53.
constexpr CapabilityRow two(int kind, TypeCodeMask mask, std::uint16_t first, std::uint16_t last) {
  return {kind, mask, {{"0.00", first}, {"999.99", last}}, 2};
}
// The middle value applies below `version` and the last from it on: for kind 5 and code 6,
// firmware 1.40 gives 120 and firmware 1.94 gives 125.
constexpr CapabilityRow three(int kind, TypeCodeMask mask, std::uint16_t first, const char *version,
                              std::uint16_t middle, std::uint16_t last) {
  return {kind, mask, {{"0.00", first}, {version, middle}, {"999.99", last}}, 3};
}
} // namespace

// No two rows share both a kind and a code; if they did, applyRecord would keep the later one. A
// length of 0 and a missing row both mean unsupported but read differently: for code 2, dataLength
// gives 0 for kind 3 and -1 for kind 10.
const CapabilityRow kControllerCapabilityTable[] = {
    // Kinds with the same values for every code 2-23.
    flat(6, AllCodes, 221),
    flat(7, AllCodes, 9),
    flat(8, AllCodes, 9),
    flat(12, AllCodes, 10),
    flat(13, AllCodes, 4),
    flat(26, AllCodes, 25),
    flat(27, AllCodes, 512),
    flat(29, AllCodes, 229),
    flat(30, AllCodes, 229),
    flat(31, AllCodes, 229),
    flat(37, AllCodes, 212),
    flat(38, AllCodes, 128),
    flat(39, AllCodes, 212),
    flat(40, AllCodes, 512),
    flat(41, AllCodes, 512),
    // Identify controller (1).
    two(1, codes({2, 3}), 44, 104),
    two(1, codes({4, 7}), 104, 109),
    two(1, codes({5, 16, 18, 23}), 53, 109),
    flat(1, codes({6, 8, 9, 12, 14, 15, 17}), 104),
    flat(1, codes({10, 11}), 109),
    flat(1, codes({13}) | codeRange(19, 22), 129),
    // Drive-tray LEDs (2).
    three(2, codes({2, 3}), 0, "1.50", 264, 264),
    flat(2, codeRange(4, 23), 264),
    // Lock management (3).
    flat(3, codeRange(2, 4) | codeRange(6, 15) | codes({17}) | codeRange(19, 22), 0),
    flat(3, codes({5, 16, 18, 23}), 5),
    // Subsystem information (4).
    flat(4, codes({2, 3, 6, 7, 8, 9, 12, 14, 15, 17, 19, 20}), 0),
    flat(4, codes({4, 10, 11, 13, 21, 22}), 108),
    flat(4, codes({5, 16, 18, 23}), 404),
    // Controller parameters (5).
    {5, codes({2, 3}), {{"0.00", 12}, {"2.08", 120}, {"2.74", 125}, {"999.99", 126}}, 4},
    flat(5, codes({4, 5, 10, 11, 13, 16, 18, 21, 22, 23}), 126),
    three(5, codes({6, 8}), 115, "1.94", 120, 125),
    flat(5, codes({7, 9, 12, 14, 15, 17, 19, 20}), 125),
    // Redundant-controller parameters (9).
    three(9, codes({4}), 0, "3.14", 124, 124),
    three(9, codes({5}), 0, "2.18", 124, 124),
    flat(9, codes({11, 16, 18, 23}), 124),
    // Expansion configuration (10).
    flat(10, codes({9, 12, 14, 15}) | codeRange(19, 22), 40),
    // Surface status (11).
    three(11, codes({2, 3, 5, 6}), 270, "2.00", 718, 1390),
    flat(11, codes({4}) | codeRange(7, 23), 1390),
    // Connection-name map (14), initiator list (15), second access list (17).
    three(14, codes({5}), 0, "2.50", 2048, 2048),
    flat(14, codes({16, 23}), 2048),
    three(14, codes({18}), 0, "1.51", 2048, 2048),
    three(15, codes({5}), 0, "2.50", 2040, 2040),
    flat(15, codes({16, 23}), 2040),
    three(15, codes({18}), 0, "1.51", 2040, 2040),
    flat(17, codes({16, 23}), 4460),
    three(17, codes({18}), 0, "1.51", 4460, 4460),
    // Reorder (19), SCSI inquiry (20), host modes (24), host attributes (25).
    flat(19, codes({13}), 32),
    flat(20, codes({5, 13}) | codeRange(16, 23), 256),
    three(24, codes({16}), 0, "2.15", 2197, 2197),
    three(25, codes({16}), 0, "2.15", 4322, 4322),
    // Logical-drive status (28).
    two(28, codes({2, 3, 6, 8}), 539, 988),
    flat(28, codes({4, 7}) | codeRange(9, 17) | codeRange(19, 22), 988),
    flat(28, codes({5}), 539),
    three(28, codes({18}), 988, "1.58", 1002, 1002),
    flat(28, codes({23}), 1002),
    // First access list (32).
    three(32, codes({5}), 0, "2.50", 1090, 1090),
    // Identify physical drive (36).
    three(36, codes({2, 3}), 104, "1.86", 105, 106),
    flat(36, codes({4, 5, 7, 10, 11, 13, 16}) | codeRange(18, 23), 116),
    two(36, codes({6, 8}), 105, 106),
    flat(36, codes({9, 12, 14, 15, 17}), 106),
    // Special inquiry (42).
    flat(42, codes({9, 14, 15, 17}) | codeRange(19, 23), 120),
    {42, codes({13}), {{"1.59", 120}, {"999.99", 120}}, 2},
    {42, codes({18}), {{"1.30", 120}, {"999.99", 120}}, 2},
    // Bus parameters (43).
    flat(43, codes({16, 18, 23}), 316),
    // Record 0: every controller.
    flat(23, codeBit(0), 512),
    flat(34, codeBit(0), 26),
};

// Counted here because the header declares the array without a bound, so sizeof cannot be used on
// it elsewhere.
const std::size_t kControllerCapabilityTableSize = sizeof kControllerCapabilityTable / sizeof *kControllerCapabilityTable;

bool QCommandCapabilitySet::isRangeSupported(std::uint16_t offset, std::uint16_t length, const QCommand &command) const {
  // A kind without an entry supports no range. The sum is taken in int, so offset 65535 with
  // length 2 comes to 65536 instead of wrapping to 0 in 16 bits.
  auto it = lengths_.find(command.kind());
  return it != lengths_.end() && int(offset) + int(length) - 1 <= it->second;
}

namespace {
// Step A: the rows of one record whose kind loaded; the first value above the firmware applies
// (the last one when none is above it).
void applyRecord(std::map<int, int> &lengths, int code, double firmware, const std::set<int> &loaded) {
  for (std::size_t i = 0; i < kControllerCapabilityTableSize; ++i) {
    const CapabilityRow &row = kControllerCapabilityTable[i];
    if (!(row.codes & codeBit(code)) || !loaded.count(row.kind))
      continue;
    int chosen = row.valueCount - 1;
    // The versions of a row must ascend, since the first one above the firmware ends the search.
    // In the kind 5 row of code 2, firmware 2.10 passes 0.00 and 2.08 and stops at 2.74, giving
    // 125; firmware 2.74 itself goes on to 999.99 and gets 126.
    for (int v = 0; v < row.valueCount; ++v)
      if (firmwareNumber(row.values[v].version) > firmware) {
        chosen = v;
        break;
      }
    lengths[row.kind] = row.values[chosen].length;
  }
}
} // namespace

QCommandCapabilitySet ControllerCommandCapabilityMap::lookup(int code, const std::string &firmware,
                                                             const std::set<int> &loaded) {
  std::map<int, int> lengths;
  double version = firmwareNumber(firmware);
  // Code 0 would only repeat record 0, and a shift by 32 or more is undefined for the 32-bit mask.
  // Codes 1 and 24 to 31 pass this test but match no row.
  if (code > 0 && code < 32)
    applyRecord(lengths, code, version, loaded);
  applyRecord(lengths, 0, version, loaded);
  return QCommandCapabilitySet(std::move(lengths));
}
