// The stripe size of a new logical drive that the automatic configuration adds to an array: the
// stripe size the array's logical drives of the same RAID level already share, else the RAID
// table's default for the level. Every question asks the controller for a fresh model RAID table.
#ifndef ZRV_ARRAYTOOL_MODEL_AUTOCONFIG_STRIPE_SIZE_SUGGESTER_H
#define ZRV_ARRAYTOOL_MODEL_AUTOCONFIG_STRIPE_SIZE_SUGGESTER_H

#include <cstdint>

class QArray;
class QScsiController;

class StripeSizeSuggester {
public:
  explicit StripeSizeSuggester(QScsiController *controller = nullptr) : controller_(controller) {}
  StripeSizeSuggester(const StripeSizeSuggester &) = default;
  StripeSizeSuggester &operator=(const StripeSizeSuggester &) = default;
  virtual ~StripeSizeSuggester() { controller_ = nullptr; }

  // The controller is set and valid.
  virtual bool isValid() const;
  // Both refer to the same controller.
  virtual bool operator==(const StripeSizeSuggester &other) const { return controller_ == other.controller_; }
  // The table's default stripe size of the level (sectors); 0 when the table lacks the level.
  virtual std::uint16_t defaultStripeSize(std::int32_t level) const;
  // The one stripe size that the array's logical drives of `level` share (in the array's label
  // order); otherwise, none or several, the table default of the level.
  virtual std::uint16_t suggest(std::int32_t level, const QArray &array) const;

  // Not 0 and listed for the level in a fresh table.
  bool isSupportedStripeSize(std::uint16_t stripe, std::int32_t level) const;

  QScsiController *controller() const { return controller_; }

private:
  QScsiController *controller_ = nullptr;
};

#endif
