/*
 * Decodes the redundancy fields of a controller's sense block into flags, numbers, keys and error
 * codes. Small templates fetch a byte, bit or key at a compile-time offset, and the data-access
 * methods add the decoding on top. Cached getters use what the cache holds; the read-through group
 * asks the controller again and reports success apart from the value. The upper layer stores just
 * a controller pointer and asks that controller for its data-access aspect at each question. Its
 * status check then goes on to the physical drives, using the cache the status came from.
 */
#include "redundancy/redundant_aspects.h"

#include "model/commands/commands.h"
#include "controller/scsi_controller.h"
#include "model/commands/data_atoms.h"

#include <cstring>

namespace {

using Cmd = QCmdSenseRedCtlrParameters;
namespace rb = redundant_block;

// Every accessor reads the block through its own cache and leaves that cache current, so what
// the pairing reads next without a cache (a drive's identify data after the status read) comes
// from the same controller. Atoms no longer do this themselves; the block keeps it on purpose.
QCache *current(QCache *cache) {
  // With a null cache the one that was current before stays current, and the atom is still handed
  // the null pointer.
  if (cache)
    CacheUser::setCurrentCache(cache);
  return cache;
}

template <std::uint16_t OFF> std::uint8_t byteAt(QCache *cache) {
  return QCachedNumericDataAtom<std::uint8_t, Cmd, OFF>(current(cache)).get();
}
template <std::uint16_t OFF, std::uint16_t BIT> bool bitAt(QCache *cache) {
  return QCachedBitfieldDataAtom<unsigned char, Cmd, OFF, BIT, 1>(current(cache)).get() != 0;
}
template <std::uint16_t OFF> RedundantControllerKey keyAt(QCache *cache) {
  STRUCT value = QCachedStructureDataAtom<STRUCT, rb::KeyLength, Cmd, OFF>(current(cache)).get();
  // The key starts zero-filled and the copy is bounded by the shorter side: a 20-byte value fills
  // bytes 0 to 19 and leaves 20 to 31 zero, a longer one is cut at 32. Without the bound, a short
  // value would be read past its end.
  RedundantControllerKey key{};
  std::memcpy(key.data(), value.data(), value.length() < key.size() ? value.length() : key.size());
  return key;
}

// Bytes 112 and 113: 0x00 → 5, 0x80 → 4; other values are not listed and read as 0.
std::uint8_t codeOf(std::uint8_t byte) { return byte == 0x00 ? 5 : byte == 0x80 ? 4 : 0; }
// The pair mode is 0, 1 or 2; other values are not listed and read as 0.
std::uint8_t pairModeOf(std::uint8_t byte) { return byte <= 2 ? byte : 0; }

// A read-through read of the whole byte at OFF: the block is read from the controller again.
template <std::uint16_t OFF> bool readThroughByte(QCache *cache, std::uint8_t &byte) {
  QCachedReadThruNumericDataAtom<std::uint8_t, Cmd, OFF> atom(current(cache));
  std::uint8_t value = 0;
  atom.readThrough(value);
  // Success has to be asked after the read and before the value is used. On failure the caller's
  // byte keeps what it held, so a failed read can't pass for a zero byte.
  if (!atom.takeSucceeded())
    return false;
  byte = value;
  return true;
}
// The offset is fixed to the pair-state byte, so just the bit index varies: 0 for slot
// information, 1 for redundant, 2 for active member, the same indices the cached getters use.
template <std::uint16_t BIT> bool readThroughStateBit(QCache *cache, bool &value) {
  QCachedReadThruBitfieldDataAtom<unsigned char, Cmd, rb::PairState, BIT, 1> atom(current(cache));
  std::uint8_t bit = 0;
  atom.readThrough(bit);
  if (!atom.takeSucceeded())
    return false;
  value = bit != 0;
  return true;
}

} // namespace

// The status is itself the table index: 3 gives 293, 9 gives 302, 10 is the last entry with 303,
// and 11 falls to 304. The table and the bound grow together, because the size is taken from the
// array.
std::int32_t redundantStatusError(std::uint8_t status) {
  return status < std::size(RedundantStatusErrorTable) ? RedundantStatusErrorTable[status]
                                                       : RedundantStatusUnknownReason;
}

// ---- the block's fields ----

bool RedundantControllerDataAccessAspect::getCapabilityFlag0() const { return bitAt<rb::Capability, 0>(cache_); }
bool RedundantControllerDataAccessAspect::getCapabilityFlag1() const { return bitAt<rb::Capability, 1>(cache_); }
std::uint8_t RedundantControllerDataAccessAspect::getPairMode() const { return pairModeOf(byteAt<rb::PairMode>(cache_)); }
bool RedundantControllerDataAccessAspect::isSlotInfoValid() const { return bitAt<rb::PairState, 0>(cache_); }
bool RedundantControllerDataAccessAspect::isRedundant() const { return bitAt<rb::PairState, 1>(cache_); }
bool RedundantControllerDataAccessAspect::isActiveMember() const { return bitAt<rb::PairState, 2>(cache_); }
// A result of 0 means either no error or a block that could not be read; `readStatusError` tells
// the two apart through `ok`.
std::int32_t RedundantControllerDataAccessAspect::getStatusError() const {
  return redundantStatusError(byteAt<rb::Status>(cache_));
}
bool RedundantControllerDataAccessAspect::getFlag4Bit0() const { return bitAt<rb::Flags4, 0>(cache_); }
bool RedundantControllerDataAccessAspect::getFlag4Bit1() const { return bitAt<rb::Flags4, 1>(cache_); }
// Because of the inversion a zero byte gives true here, while the two flags of byte 4 give false
// for it.
bool RedundantControllerDataAccessAspect::getInvertedFlag8Bit0() const { return !bitAt<rb::Flags8, 0>(cache_); }
bool RedundantControllerDataAccessAspect::getInvertedFlag8Bit1() const { return !bitAt<rb::Flags8, 1>(cache_); }
RedundantControllerKey RedundantControllerDataAccessAspect::getPartnerKey() const { return keyAt<rb::PartnerKey>(cache_); }
RedundantControllerKey RedundantControllerDataAccessAspect::getOwnKey() const { return keyAt<rb::OwnKey>(cache_); }
std::string RedundantControllerDataAccessAspect::getPairText() const {
  // The field may fill all 32 bytes without a terminator, so the length is found with a bounded
  // scan: the text ends at the first NUL or after 32 bytes.
  STRING text = QCachedStringDataAtom<STRING, rb::TextLength, Cmd, rb::PairText>(current(cache_)).get();
  return std::string(text.c_str(), strnlen(text.c_str(), rb::TextLength));
}
std::uint8_t RedundantControllerDataAccessAspect::getCode112() const { return codeOf(byteAt<rb::Code112>(cache_)); }
std::uint8_t RedundantControllerDataAccessAspect::getCode113() const { return codeOf(byteAt<rb::Code113>(cache_)); }
std::uint8_t RedundantControllerDataAccessAspect::getSlotA() const { return byteAt<rb::SlotA>(cache_); }
std::uint8_t RedundantControllerDataAccessAspect::getSlotB() const { return byteAt<rb::SlotB>(cache_); }
std::uint8_t RedundantControllerDataAccessAspect::getByte122() const { return byteAt<rb::Byte122>(cache_); }
std::uint8_t RedundantControllerDataAccessAspect::getByte123() const { return byteAt<rb::Byte123>(cache_); }

// The raw byte goes into a local first, so `value` changes after a successful read and not
// otherwise. A byte of 7 that was read properly gives `ok` true and `value` 0.
void RedundantControllerDataAccessAspect::readPairMode(std::uint8_t &value, bool &ok) const {
  std::uint8_t byte = 0;
  ok = readThroughByte<rb::PairMode>(cache_, byte);
  if (ok)
    value = pairModeOf(byte);
}
void RedundantControllerDataAccessAspect::readSlotInfoValid(bool &value, bool &ok) const {
  ok = readThroughStateBit<0>(cache_, value);
}
void RedundantControllerDataAccessAspect::readRedundant(bool &value, bool &ok) const {
  ok = readThroughStateBit<1>(cache_, value);
}
void RedundantControllerDataAccessAspect::readActiveMember(bool &value, bool &ok) const {
  ok = readThroughStateBit<2>(cache_, value);
}
// The translation to an error code waits for `ok`: translating the local's initial 0 after a
// failed read would report "no error".
void RedundantControllerDataAccessAspect::readStatusError(std::int32_t &value, bool &ok) const {
  std::uint8_t byte = 0;
  ok = readThroughByte<rb::Status>(cache_, byte);
  if (ok)
    value = redundantStatusError(byte);
}

// ---- the meaning layer ----

namespace {
// Runs `read` on the controller's data-access aspect, held for the call.
template <class F> auto withBlock(QScsiController *controller, F read) {
  // The aspect lives in this local until `read` has returned, and the result is returned by value.
  // A lambda must therefore not hand out pointers into the aspect itself; the cache pointer it
  // gives out belongs elsewhere. The controller pointer must not be null.
  auto aspect = controller->getRedundantControllerDataAccessAspect();
  return read(*aspect);
}
} // namespace

bool RedundantControllerAspect::isValid() const { return controller_ && controller_->isValid(); }

bool RedundantControllerAspect::getCapabilityFlag0() const {
  return withBlock(controller_, [](RedundantControllerDataAccessAspect &a) { return a.getCapabilityFlag0(); });
}
bool RedundantControllerAspect::getCapabilityFlag1() const {
  return withBlock(controller_, [](RedundantControllerDataAccessAspect &a) { return a.getCapabilityFlag1(); });
}
bool RedundantControllerAspect::isRedundant() const {
  return withBlock(controller_, [](RedundantControllerDataAccessAspect &a) { return a.isRedundant(); });
}
bool RedundantControllerAspect::isActiveMember() const {
  return withBlock(controller_, [](RedundantControllerDataAccessAspect &a) { return a.isActiveMember(); });
}
// Unlisted bytes have already been folded to 0 by the getter, so a raw 5 answers false just as 0
// does.
bool RedundantControllerAspect::hasPairMode() const {
  std::uint8_t mode = withBlock(controller_, [](RedundantControllerDataAccessAspect &a) { return a.getPairMode(); });
  return mode == 1 || mode == 2;
}

// Status byte 3 gives 293 and returns true with no drives named; byte 9 gives 302 and starts the
// drive search; byte 0 leaves an error with code 0 and returns false.
bool RedundantControllerAspect::checkStatus(QError &out) const {
  std::int32_t code =
      withBlock(controller_, [](RedundantControllerDataAccessAspect &a) { return a.getStatusError(); });
  out = QError(code);
  if (out.code() == ErrRedundantInvalidDrive)
    addDrivesInvalidForRedundancy(out);
  return out.code() != 0;
}

// The drives' identify data is read from the cache the status was read from (which that read
// has also left current).
void RedundantControllerAspect::addDrivesInvalidForRedundancy(QError &out) const {
  QCache *cache = withBlock(controller_, [](RedundantControllerDataAccessAspect &a) { return a.cache(); });
  bool added = false;
  QContainer<QPhysicalDrive> &drives = controller_->physicalDrives();
  for (std::uint16_t n = 0; n < 64; ++n) {
    QPhysicalDrive *drive = drives.get(n);
    // Empty slots and failed drives drop out before the identify atom is built, so no identify
    // data is looked up for them.
    if (!drive || drive->errorList().containsCode(ErrPhysicalDriveFailed))
      continue;
    QPhysicalDriveBitfieldDataAtom<unsigned char, QCmdIdPhysicalDrive, 106, 5, 1> invalid(drive->getPort(),
                                                                                         drive->getTarget(), cache);
    if (invalid.get() != 0) {
      out.addPhysicalDrive(drive->getNumber());
      added = true;
    }
  }
  // The controller is named just when a drive was. A 302 for which no drive carries the mark keeps
  // its code but gains neither drive nor controller here.
  if (added)
    out.addController(controller_->getKey());
}

void RedundantControllerAspect::reportPartnerIdentity(IControllerIdentityReceiver &receiver) const {
  controller_->reportRedundantControllerIdentity(receiver);
}
