// Numbers for controllers that share one bus slot.
//
// Per slot, numbers 0 and 1 are always taken, so the first number handed out is 2. A number is
// counted once per holder: `allocate` hands out the lowest free number with one holder, `retain`
// adds a holder (a copy of the controller that holds it) and `release` removes one; the number
// becomes free again only when its last holder releases it, so it is never handed out twice.
#ifndef ZRV_ARRAYTOOL_MODEL_PORTS_SUB_SLOT_GENERATOR_H
#define ZRV_ARRAYTOOL_MODEL_PORTS_SUB_SLOT_GENERATOR_H

#include <cstdint>

class SubSlotGenerator {
public:
  explicit SubSlotGenerator(std::uint16_t slot);
  virtual ~SubSlotGenerator() = default;
  virtual bool isValid() const { return true; }

  std::int32_t allocate();
  void retain(std::int32_t number);
  void release(std::int32_t number);
  // Whether the number has a holder (0 and 1 always do).
  bool isUsed(std::int32_t number) const;

private:
  std::uint16_t slot_;
};

#endif
