// The redundant-controller parameter block of a controller that can run as one member of a
// redundant pair, and what the model makes of it.
//
// The block is the 512-byte answer of `QCmdSenseRedCtlrParameters` (kind 9); the model only reads
// it. `RedundantControllerDataAccessAspect` reads its fields over one controller's cache: each
// accessor builds the field's data atom over that cache, which makes the cache current and leaves
// it so. Cached accessors read the block the cache holds (loading it on first use); the read-through
// ones (`read...`) first read the whole block from the controller again and report whether that
// worked, setting the value only when it did. A block that cannot be read yields false flags, zero
// numbers, zero-filled keys and status 0.
//
// `RedundantControllerAspect` gives the block its meaning for the controller it belongs to: the pair
// flags, and the status check that turns the status byte into a `QError` (291-304), naming for 302
// every working drive that cannot take part in redundancy.
#ifndef ZRV_ARRAYTOOL_MODEL_REDUNDANCY_REDUNDANT_ASPECTS_H
#define ZRV_ARRAYTOOL_MODEL_REDUNDANCY_REDUNDANT_ASPECTS_H

#include "model/commands/command_cache.h"
#include "model/commands/context_capsule.h"
#include "model/commands/error.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class QScsiController;

// Offsets of the fields read from the block.
namespace redundant_block {
constexpr std::uint16_t Capability = 0, PairMode = 1, PairState = 2, Status = 3, Flags4 = 4, Flags8 = 8,
                        PartnerKey = 16, OwnKey = 48, PairText = 80, Code112 = 112, Code113 = 113, SlotA = 120,
                        SlotB = 121, Byte122 = 122, Byte123 = 123;
constexpr int KeyLength = 32, TextLength = 32;
} // namespace redundant_block

// A controller's identifier in the block (32 bytes, compared byte for byte; all zeros included).
using RedundantControllerKey = std::array<std::uint8_t, redundant_block::KeyLength>;

// The redundancy status byte's QError: 0 none, 1-10 → 291-297, 297, 302, 303; 11-255 → 304.
constexpr std::int32_t RedundantStatusErrorTable[11] = {0, 291, 292, 293, 294, 295, 296, 297, 297, 302, 303};
constexpr std::int32_t RedundantStatusUnknownReason = 304;
std::int32_t redundantStatusError(std::uint8_t status);

// The statuses the redundant-pair decision adds to a controller, by index: 298, not editable.
constexpr std::int32_t RedundantStatusCodeTable[1] = {298};

// Drives with this error are skipped when the drives unfit for redundancy are listed.
constexpr std::int32_t ErrPhysicalDriveFailed = 274;
// Statuses the pairing reads: the link between the controllers is not established; a drive that
// cannot take part in redundancy.
constexpr std::int32_t ErrRedundantLinkMissing = 293, ErrRedundantInvalidDrive = 302;

class RedundantControllerDataAccessAspect {
public:
  explicit RedundantControllerDataAccessAspect(QCache *cache) : cache_(cache) {}
  virtual ~RedundantControllerDataAccessAspect() = default;
  // A cache is held and it is valid.
  virtual bool isValid() const { return cache_ && cache_->isValid(); }
  QCache *cache() const { return cache_; }

  bool getCapabilityFlag0() const;
  bool getCapabilityFlag1() const;
  // 0, 1 or 2; another byte reads as 0.
  std::uint8_t getPairMode() const;
  bool isSlotInfoValid() const;
  bool isRedundant() const;
  bool isActiveMember() const;
  std::int32_t getStatusError() const;
  bool getFlag4Bit0() const;
  bool getFlag4Bit1() const;
  // True when the bit is clear.
  bool getInvertedFlag8Bit0() const;
  bool getInvertedFlag8Bit1() const;
  RedundantControllerKey getPartnerKey() const;
  RedundantControllerKey getOwnKey() const;
  std::string getPairText() const;
  // 0x00 reads as 5, 0x80 as 4, another byte as 0.
  std::uint8_t getCode112() const;
  std::uint8_t getCode113() const;
  std::uint8_t getSlotA() const;
  std::uint8_t getSlotB() const;
  std::uint8_t getByte122() const;
  std::uint8_t getByte123() const;

  void readPairMode(std::uint8_t &value, bool &ok) const;
  void readSlotInfoValid(bool &value, bool &ok) const;
  void readRedundant(bool &value, bool &ok) const;
  void readActiveMember(bool &value, bool &ok) const;
  void readStatusError(std::int32_t &value, bool &ok) const;

private:
  QCache *cache_;
};

class IControllerIdentityReceiver;

class RedundantControllerAspect {
public:
  explicit RedundantControllerAspect(QScsiController &controller) : controller_(&controller) {}
  bool isValid() const;
  QScsiController *controller() const { return controller_; }

  bool getCapabilityFlag0() const;
  bool getCapabilityFlag1() const;
  bool isRedundant() const;
  bool isActiveMember() const;
  // The pair mode is 1 or 2.
  bool hasPairMode() const;
  // Replaces `out` by the status byte's error; for 302 it names every drive, not failed, whose
  // identify data marks it unfit for redundancy (byte 106 bit 5), and then the controller. True
  // when `out` carries an error.
  bool checkStatus(QError &out) const;
  // What the partner published during pairing.
  void reportPartnerIdentity(IControllerIdentityReceiver &receiver) const;

private:
  void addDrivesInvalidForRedundancy(QError &out) const;

  QScsiController *controller_;
};

#endif
