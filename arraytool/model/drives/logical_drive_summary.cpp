/*
 * Builds a baseline from a live drive and later classifies how the drive has moved away from it.
 * The constructor and updateFromDrive both go through readPresent, so the two sides of every
 * comparison are read the same way. updateFromDrive clears the flags, picks one outcome from the
 * member counts and geometry, then judges access list and cache separately. The baseline values
 * stay as they were, so repeated updates compare against the same starting point.
 */
#include "drives/logical_drive_summary.h"

#include "drives/logical_drive.h"
#include "rules/logical_drive_rules.h"
#include "sharedstorage/acl_factory.h"

#include <cstring>

// readPresent fills this by position, so the field order here must match its initializer list.
struct QLogicalDriveSummary::Present {
  std::uint8_t number;
  std::uint32_t identifier;
  std::uint16_t memberCount;
  std::uint8_t raidLevel, heads, sectors;
  std::uint16_t cylinders;
  QDriveBitmap members, spares;
  std::uint16_t stripeSize, systemModel;
  std::uint32_t startOffset, spacePerDrive;
  ACLEntriesData acl;
  std::uint8_t aclFlag, cacheEnabled, volumeType, sourceDrive;
};

namespace {
bool supportsFirstAccessList(const QLogicalDrive &drive) {
  // Without a context there is no controller to ask, and the factory below dereferences it.
  if (!drive.context())
    return false;
  QACLFactory factory(*drive.context());
  return factory.supportsVlp() && factory.supportsVlp1();
}
} // namespace

QLogicalDriveSummary::QLogicalDriveSummary() = default;

QLogicalDriveSummary::Present QLogicalDriveSummary::readPresent(const QLogicalDrive &drive, bool withAccessList) {
  Present p{drive.getNumber(),
            drive.getIdentifier(),
            drive.getMemberCount(),
            drive.getFaultTolerance(),
            drive.getHeads(),
            drive.getSectors(),
            drive.getCylinders(),
            drive.getDataDrives(),
            drive.getSpareDrives(),
            drive.getStripeSize(),
            drive.getSystemModelCode(),
            drive.getStartOffset(),
            drive.getSpacePerDrive(),
            ACLEntriesData{},
            0,
            static_cast<std::uint8_t>(drive.isCacheEnabled()),
            drive.getVolumeType(),
            NoDrive};
  // Other volume types keep NoDrive, so a source drive is never read for them.
  if (p.volumeType == 1)
    p.sourceDrive = drive.getSourceDrive();
  // When skipped, the list stays empty and the flag 0.
  if (withAccessList) {
    ldfield::AccessList list;
    ldfield::AccessListFlag flag;
    drive.bind(list).bind(flag);
    p.acl = list.get();
    p.aclFlag = flag.get();
  }
  return p;
}

QLogicalDriveSummary::QLogicalDriveSummary(const QLogicalDrive &drive) {
  bool acl = supportsFirstAccessList(drive);
  Present p = readPresent(drive, acl);
  baseline_ = 1;
  label_ = drive.getNumber();
  number_ = p.number;
  identifier_ = p.identifier;
  memberCount_ = p.memberCount;
  raidLevel_ = p.raidLevel;
  heads_ = p.heads;
  sectors_ = p.sectors;
  cylinders_ = p.cylinders;
  members_ = p.members;
  spares_ = p.spares;
  stripeSize_ = p.stripeSize;
  systemModel_ = p.systemModel;
  startOffset_ = p.startOffset;
  spacePerDrive_ = p.spacePerDrive;
  cacheEnabled_ = p.cacheEnabled;
  volumeType_ = p.volumeType;
  sourceDrive_ = p.sourceDrive;
  if (acl) {
    acl_ = p.acl;
    aclFlag_ = p.aclFlag;
  }
  // Copies number_, so it has to come after that assignment.
  stateRecordNumber_ = number_;
  sortKey_ = startOffset_;
}

bool QLogicalDriveSummary::sameAccessList(const ACLEntriesData &a, const ACLEntriesData &b) {
  if (a.count != b.count)
    return false;
  // Each entry takes 17 bytes and at most 64 are compared: count 3 checks 51 bytes, count 70
  // checks 1088. Bytes beyond the count are ignored, and two lists with count 0 are equal.
  std::size_t used = std::size_t(a.count < 64 ? a.count : 64) * 17;
  return std::memcmp(a.entries, b.entries, used) == 0;
}

void QLogicalDriveSummary::markDisappeared() {
  clearFlags();
  // With a baseline the flags become 0x11; without one they stay 0, so a drive that was never on
  // the controller leaves no change behind.
  if (hasBaseline()) {
    setComparable(true);
    setDeleted(true);
  }
}

void QLogicalDriveSummary::updateFromDrive(const QLogicalDrive &drive) {
  clearFlags();
  setComparable(true);
  bool acl = supportsFirstAccessList(drive);
  // A drive without a baseline is Created on every update, because nothing here records one. Its
  // access list is compared with the default acl_, and the sort key is left alone.
  if (!hasBaseline()) {
    label_ = drive.getNumber();
    stateRecordNumber_ = drive.getNumber();
    setCreated(true);
    if (acl) {
      Present p = readPresent(drive, true);
      setAclChanged(!sameAccessList(p.acl, acl_) || p.aclFlag != aclFlag_);
    }
    return;
  }

  Present p = readPresent(drive, acl);
  // Only the sort key follows the present offset; startOffset_ keeps the baseline so a move is
  // still detected below.
  sortKey_ = p.startOffset;
  if (p.memberCount == 0 && memberCount_ != 0) {
    setDeleted(true);
  } else if (p.memberCount != 0 && memberCount_ == 0) {
    setCreated(true);
  } else if (p.memberCount == 0 && memberCount_ == 0) {
    setComparable(false);
  } else if (p.number != number_) {
    setComparable(false);
  } else {
    // Catches a swap that keeps the count: members 0, 1, 2 becoming 0, 1, 3 still number three,
    // but drive 2 is left in the difference.
    bool memberRemoved = !(members_ - p.members).isEmpty();
    if (p.memberCount < memberCount_ || memberRemoved || p.volumeType != volumeType_ ||
        (volumeType_ == 1 && p.sourceDrive != sourceDrive_)) {
      setRecreate(true);
    } else if (p.heads == heads_ && p.sectors == sectors_ && p.cylinders == cylinders_ && p.members == members_ &&
               p.stripeSize == stripeSize_ && p.raidLevel == raidLevel_ && p.startOffset == startOffset_ &&
               p.spacePerDrive == spacePerDrive_) {
      // Layout is unchanged here, so spares and system model are the only differences that count
      // as Modified.
      if (p.spares != spares_ || p.systemModel != systemModel_)
        setModified(true);
    } else {
      // The order decides the flag: checkSave is asked only after checkTransformation returned
      // false. The errors are dropped because only the answers matter.
      QError ignored;
      if (drive.checkTransformation(ignored))
        setTransform(true);
      else if (drive.checkSave(ignored))
        setRecreate(true);
      else
        setModified(true);
    }
  }

  // Reached by all outcomes above. Without access list support p.acl is blank and would differ
  // from a filled baseline, hence the acl condition.
  setAclChanged(acl && !isDeleted() && (!sameAccessList(p.acl, acl_) || p.aclFlag != aclFlag_));
  setCacheChanged(p.cacheEnabled != cacheEnabled_);

  // Last comparison for differences no flag has reported yet, such as a higher member count with
  // an equal member map.
  if (isComparable() && !isCreated() && !isDeleted() && !isTransform() && !isRecreate() && !isAclChanged() &&
      !isCacheChanged()) {
    bool differs = p.memberCount != memberCount_ || p.raidLevel != raidLevel_ || p.heads != heads_ ||
                   p.sectors != sectors_ || p.cylinders != cylinders_ || p.members != members_ ||
                   p.stripeSize != stripeSize_ || p.spares != spares_ || p.systemModel != systemModel_ ||
                   p.startOffset != startOffset_ || p.spacePerDrive != spacePerDrive_ ||
                   !sameAccessList(p.acl, acl_) || p.aclFlag != aclFlag_ || p.cacheEnabled != cacheEnabled_ ||
                   p.volumeType != volumeType_;
    if (differs)
      setModified(true);
  }
}
