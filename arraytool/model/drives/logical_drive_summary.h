// How one logical drive stands on the controller: its baseline values, taken when the drive is
// read from the controller, and eight change flags that comparing the drive's present values with
// the baseline sets. A drive created in the model carries an empty summary (no baseline).
#ifndef ZRV_ARRAYTOOL_MODEL_DRIVES_LOGICAL_DRIVE_SUMMARY_H
#define ZRV_ARRAYTOOL_MODEL_DRIVES_LOGICAL_DRIVE_SUMMARY_H

#include "model/commands/container.h"
#include "model/commands/drive_bitmap.h"
#include "model/commands/shared_storage_records.h"

#include <cstdint>

class QLogicalDrive;

// The baseline is filled only by the constructor that takes a drive. updateFromDrive rewrites the
// flags and the sort key, or the label and state record number when there is no baseline, so the
// value getters keep answering with the old state. To accept the present state as the new
// baseline, assign a summary freshly built from the drive.
class QLogicalDriveSummary {
public:
  // Single bits of one byte, so they combine: Comparable, AclChanged and CacheChanged together
  // give 0xC1. updateFromDrive sets at most one of Recreate, Created, Transform, Deleted and
  // Modified.
  enum Flag : std::uint8_t {
    Comparable = 0x01,
    Recreate = 0x02,
    Created = 0x04,
    Transform = 0x08,
    Deleted = 0x10,
    Modified = 0x20,
    AclChanged = 0x40,
    CacheChanged = 0x80,
  };
  // Marks both a missing source drive and an unset state record number; it lies outside the drive
  // numbers 0 to 31.
  static constexpr std::uint8_t NoDrive = 186;
  // Equal to the container capacity below, so one past the last usable label, 31.
  static constexpr std::uint16_t NoLabel = 32;
  // The largest 32-bit value, so a summary without an offset sorts behind those with a smaller
  // key.
  static constexpr std::uint32_t NoSortKey = 0xFFFFFFFFu;

  QLogicalDriveSummary();
  explicit QLogicalDriveSummary(const QLogicalDrive &drive);
  QLogicalDriveSummary(const QLogicalDriveSummary &) = default;
  QLogicalDriveSummary &operator=(const QLogicalDriveSummary &) = default;

  bool isComparable() const { return flags_ & Comparable; }
  bool isRecreate() const { return flags_ & Recreate; }
  bool isCreated() const { return flags_ & Created; }
  bool isTransform() const { return flags_ & Transform; }
  bool isDeleted() const { return flags_ & Deleted; }
  bool isModified() const { return flags_ & Modified; }
  bool isAclChanged() const { return flags_ & AclChanged; }
  bool isCacheChanged() const { return flags_ & CacheChanged; }
  void setComparable(bool on) { setFlag(Comparable, on); }
  void setRecreate(bool on) { setFlag(Recreate, on); }
  void setCreated(bool on) { setFlag(Created, on); }
  void setTransform(bool on) { setFlag(Transform, on); }
  void setDeleted(bool on) { setFlag(Deleted, on); }
  void setModified(bool on) { setFlag(Modified, on); }
  void setAclChanged(bool on) { setFlag(AclChanged, on); }
  void setCacheChanged(bool on) { setFlag(CacheChanged, on); }
  std::uint8_t flags() const { return flags_; }
  // The mask leaves out Comparable, which is no change in itself: flags 0x01 answer false, 0x21
  // true.
  bool hasChanges() const { return (flags_ & 0xFE) != 0; }
  void clearFlags() { flags_ = 0; }

  // Set from the drive even when there is no baseline, whereas getNumber then still answers 0.
  std::uint16_t getLabel() const { return label_; }
  void setLabel(std::uint16_t label) { label_ = label; }
  std::uint8_t getStateRecordNumber() const { return stateRecordNumber_; }
  void setStateRecordNumber(std::uint8_t number) { stateRecordNumber_ = number; }
  std::uint32_t getSortKey() const { return sortKey_; }
  void setSortKey(std::uint32_t key) { sortKey_ = key; }
  bool hasBaseline() const { return baseline_ != 0; }
  // Changes the marker only, not the values. Setting 0 makes the next updateFromDrive report the
  // drive as Created.
  void setBaseline(std::uint8_t baseline) { baseline_ = baseline; }
  // Equal keys put neither first. updateFromDrive can change a key, so a sorted sequence may need
  // sorting again afterwards.
  static bool isBefore(const QLogicalDriveSummary &a, const QLogicalDriveSummary &b) { return a.sortKey_ < b.sortKey_; }

  void markDisappeared();
  void updateFromDrive(const QLogicalDrive &drive);

  // The baseline values.
  std::uint8_t getNumber() const { return number_; }
  std::uint32_t getIdentifier() const { return identifier_; }
  std::uint16_t getMemberCount() const { return memberCount_; }
  std::uint8_t getFaultTolerance() const { return raidLevel_; }
  std::uint8_t getHeads() const { return heads_; }
  std::uint8_t getSectors() const { return sectors_; }
  std::uint16_t getCylinders() const { return cylinders_; }
  const QDriveBitmap &getDataDrives() const { return members_; }
  std::uint16_t getStripeSize() const { return stripeSize_; }
  const QDriveBitmap &getSpareDrives() const { return spares_; }
  std::uint16_t getSystemModelCode() const { return systemModel_; }
  std::uint32_t getStartOffset() const { return startOffset_; }
  std::uint32_t getSpacePerDrive() const { return spacePerDrive_; }
  const ACLEntriesData &getAclEntries() const { return acl_; }
  std::uint8_t getAclFlag() const { return aclFlag_; }
  bool isCacheEnabled() const { return cacheEnabled_ != 0; }
  std::uint8_t getVolumeType() const { return volumeType_; }
  std::uint8_t getSourceDrive() const { return sourceDrive_; }

private:
  // The drive's present values, read the way the baseline was.
  struct Present;
  // Present is incomplete in this header, which is enough for a declaration; callers need the
  // definition in the source file.
  static Present readPresent(const QLogicalDrive &drive, bool withAccessList);
  // Touches just the given bit: clearing Modified in 0x21 leaves 0x01.
  void setFlag(Flag flag, bool on) { flags_ = on ? (flags_ | flag) : (flags_ & ~flag); }
  static bool sameAccessList(const ACLEntriesData &a, const ACLEntriesData &b);

  std::uint8_t number_ = 0;
  std::uint32_t identifier_ = 0;
  std::uint16_t memberCount_ = 0;
  std::uint8_t raidLevel_ = 0;
  std::uint8_t heads_ = 0;
  std::uint8_t sectors_ = 0;
  std::uint16_t cylinders_ = 0;
  QDriveBitmap members_{0, 0};
  std::uint16_t stripeSize_ = 0;
  QDriveBitmap spares_{0, 0};
  std::uint16_t systemModel_ = 0;
  std::uint32_t startOffset_ = 0;
  std::uint32_t spacePerDrive_ = 0;
  ACLEntriesData acl_{};
  std::uint8_t aclFlag_ = 0;
  std::uint8_t cacheEnabled_ = 0;
  std::uint8_t volumeType_ = 0;
  std::uint8_t sourceDrive_ = NoDrive;
  std::uint16_t label_ = NoLabel;
  std::uint8_t stateRecordNumber_ = NoDrive;
  std::uint32_t sortKey_ = NoSortKey;
  // Kept apart from the values because a baseline with zero members is legitimate and has its own
  // cases in updateFromDrive.
  std::uint8_t baseline_ = 0;
  std::uint8_t flags_ = 0;
};

template <> struct ContainerTraits<QLogicalDriveSummary> {
  static constexpr std::uint16_t Capacity = 32;
  // Uses the label, since number_ stays 0 in summaries without a baseline and several created
  // drives would otherwise share a number.
  static std::uint16_t number(const QLogicalDriveSummary &summary) { return summary.getLabel(); }
  static bool less(const QLogicalDriveSummary &a, const QLogicalDriveSummary &b) {
    return QLogicalDriveSummary::isBefore(a, b);
  }
};

#endif
