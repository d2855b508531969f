// The service side of the logical-drive receivers: what a creation aspect may offer for a new
// logical drive (`ServiceCapabilityReceiver`) and what it plans (`ServiceParameterReceiver`), kept
// in the form services answer them: choice ids, 64-bit numbers and lists. Sizes are kept in 64
// bits; the 64-bit entry points take drives of 2^32 sectors or more without cutting them.
#ifndef ZRV_ARRAYTOOL_SERVICES_SERVICE_RECEIVERS_H
#define ZRV_ARRAYTOOL_SERVICES_SERVICE_RECEIVERS_H

#include "model/drives/logical_drive_checks.h"
#include "services/service_values.h"
#include "model/commands/signature.h"

#include <cstdint>
#include <list>
#include <set>
#include <vector>

namespace Service {

class ServiceCapabilityReceiver : public LogicalDriveCapabilityReceiver {
public:
  virtual bool isValid() const { return signature_.isValid(); }
  void setRaidLevels(const std::vector<const Raid *> &levels) override;
  void setCachePresent(bool possible) override { cachePossible_ = possible ? 1 : 0; }
  void setStripeSelectable(bool on) override { stripeSelectable_ = on ? 1 : 0; }
  void setQuendalPossible(bool on) override { quendalPossible_ = on ? 1 : 0; }
  void setAccessControlSupported(bool on) override { accessControlSupported_ = on ? 1 : 0; }
  void setSourceVolumes(const std::set<std::uint16_t> &volumes) override;

  ChoiceList raidChoices() const { return raidChoices_; }
  Option::EnChoice stripeSelectable() const;
  ChoiceList quendalChoices() const { return enableDisableOrNone(quendalPossible_); }
  ChoiceList cacheChoices() const { return enableDisableOrNone(cachePossible_); }
  NumberList sourceVolumes() const { return sourceVolumes_; }

private:
  static ChoiceList enableDisableOrNone(int flag);

  CSignature signature_;
  ChoiceList raidChoices_;
  int cachePossible_ = 0;
  int stripeSelectable_ = 0;
  int quendalPossible_ = 1;
  int accessControlSupported_ = 0;
  NumberList sourceVolumes_;
};

class ServiceParameterReceiver : public LogicalDriveParameterReceiver {
public:
  static constexpr unsigned long long SmallestDrive = 32640; // sectors
  static constexpr int QuendalOn = 0xFE00;
  static constexpr unsigned long long NoSourceVolume = 255;

  bool isValid() const override { return LogicalDriveParameterReceiver::isValid() && signature_.isValid(); }
  void setRaid(const Raid &level) override;
  void setStripeSize(std::uint16_t size) override { stripeSize_ = size; }
  void setStripeSizes(const std::set<std::uint16_t> &sizes) override;
  void setSystemModelCode(int code) override { systemModelCode_ = code; }
  void setSize(std::uint32_t size) override { size_ = size; }
  void setMaximumSize(std::uint32_t size) override { maximumSize_ = size; }
  // The 64-bit forms of the two sizes.
  void setSize64(std::uint64_t size) { size_ = size; }
  void setMaximum64(std::uint64_t size) { maximumSize_ = size; }
  void setCacheEnabled(bool on) override { cache_ = on ? Option::YES : Option::NO; }
  void setSourceVolume(std::uint8_t number) override { sourceVolume_ = number; }

  Option::EnChoice raid() const { return raid_; }
  unsigned long long stripeSize() const { return stripeSize_; }
  NumberList stripeSizes() const { return stripeSizes_; }
  // Exactly two numbers: the smallest logical drive and the maximum size.
  NumberList sizeChoices() const { return {SmallestDrive, maximumSize_}; }
  unsigned long long size() const { return size_; }
  unsigned long long maximumSize() const { return maximumSize_; }
  Option::EnChoice quendal() const { return systemModelCode_ == QuendalOn ? Option::YES : Option::NO; }
  Option::EnChoice cache() const { return cache_; }
  bool isResourceVolume() const { return sourceVolume_ != NoSourceVolume; }
  unsigned long long sourceVolume() const { return sourceVolume_; }

private:
  CSignature signature_;
  Option::EnChoice raid_;
  unsigned long long stripeSize_ = 0;
  NumberList stripeSizes_;
  unsigned long long maximumSize_ = 0;
  unsigned long long size_ = 0;
  int systemModelCode_ = QuendalOn;
  Option::EnChoice cache_ = Option::YES;
  unsigned long long sourceVolume_ = NoSourceVolume;

public:
  ServiceParameterReceiver();
};

} // namespace Service

#endif
