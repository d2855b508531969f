// Bringing an edited array's drive roles and logical-drive records back in line with the array,
// and the smaller whole-array operations: member-set comparison, error tagging, tray blinking and
// change kinds.
#include "array.h"

#include "array_summary.h"
#include "model/commands/drive_blink.h"
#include "model/commands/glue.h"
#include "raid/raid.h"

#include <memory>

namespace {
// Member count minus the data drives the RAID code's level gives for it; a code that names no
// level has no data-drive count, so the caller keeps the stored value.
bool redundancyCount(std::uint8_t code, std::uint16_t members, std::uint16_t &out) {
  std::unique_ptr<Raid> level(createRaid(code));
  if (!level)
    return false;
  std::uint32_t data = level->getDataDriveCount(members);
  // With 4 members and 3 data drives the result is 1. A data count above the member count gives 0
  // instead of wrapping round to a huge unsigned number.
  out = static_cast<std::uint16_t>(data <= members ? members - data : 0);
  return true;
}

// Codes 0, 1, 2, 3 and 5 pass. Code 0 passes as well, so the caller excludes it separately before
// assigning spares.
bool namesLevel(std::uint8_t code) { return code <= 5 && code != 4; }
} // namespace

// Sets the roles of spares and members first, then compares the members with the first logical
// drive, and only then rewrites logical-drive records. The roles are therefore up to date even
// when a later step returns early.
void QArray::rebuildConfiguration(Relayout mode) {
  freePerDrive_ = -1;

  QDriveBitmap spares = emptyDriveBitmap();
  if (hasSpares()) {
    QDriveBitmap used = emptyDriveBitmap();
    for (auto ld = logicalDrives_.begin(); ld.isValid(); ++ld)
      used.unite(ld->getSpareDrives());
    for (auto s = spares_.begin(); s.isValid(); ++s) {
      spares.set(s->getPort(), s->getTarget());
      bool inUse = logicalDrives_.count() != 0 && used.contains(s->getPort(), s->getTarget());
      s->setArrayMember(false);
      s->setSpare(true);
      if (inUse)
        s->setInUse(true);
    }
  }

  QDriveBitmap members = emptyDriveBitmap();
  for (auto m = physicalDrives_.begin(); m.isValid(); ++m) {
    members.set(m->getPort(), m->getTarget());
    m->setArrayMember(true);
    m->setSpare(false);
  }

  // The first logical drive is new and records a data drive that is no longer a member, so the
  // logical drives are dropped instead of being adjusted.
  if (compareMemberSets(members) == 2) {
    logicalDrives_.clear();
    return;
  }
  // A load keeps every logical drive as the controller reports it.
  if (mode == Relayout::OnLoad)
    return;

  // Drives that are not new are rewritten in any case; this flag decides whether new ones are too.
  // One mismatch settles it for all of them, so the scan stops there.
  bool rewriteNew = false;
  for (std::uint16_t i = 0; i < logicalDrives_.labelCount() && !rewriteNew; ++i) {
    QLogicalDrive *ld = logicalDrives_.get(logicalDrives_.labelAt(i));
    if (!ld)
      continue;
    if (ld->getDataDrives().bits() != members.bits() || ld->getSpareDrives().bits() != spares.bits()) {
      rewriteNew = true;
    } else if (ld->isNew()) {
      // The summary is brought up to date before it is asked for changes, or it would answer for
      // an earlier state.
      ld->summary().updateFromDrive(*ld);
      rewriteNew = ld->summary().hasChanges();
    }
  }

  // Logical drives lie one behind the other on each member. If the first two take 100 and 50 per
  // drive, the third starts at 150. Drives left untouched still add their space.
  std::uint32_t offset = 0;
  for (std::uint16_t i = 0; i < logicalDrives_.labelCount(); ++i) {
    QLogicalDrive *ld = logicalDrives_.get(logicalDrives_.labelAt(i));
    if (!ld)
      continue;
    if (!ld->isNew() || rewriteNew) {
      std::uint8_t n = ld->getNumber();
      auto count = static_cast<std::uint16_t>(members.count());
      ld->setDataDrives(members);
      ldfield::MemberCount(n, cache_).write(count);
      ldfield::StartOffset(n, cache_).write(offset);
      std::uint8_t code = ld->getFaultTolerance();
      std::uint16_t redundancy = 0;
      if (redundancyCount(code, count, redundancy))
        QLogicalDriveDataAtom<std::uint16_t, QCmdSetLogDrvConfig, 14>(n, cache_).write(redundancy);
      // An array without spares clears the map. Otherwise code 0, or a code that names no level,
      // leaves the drive's spare map as it was.
      if (!hasSpares())
        ld->setSpareDrives(emptyDriveBitmap());
      else if (code != 0 && namesLevel(code))
        ld->setSpareDrives(spares);
    }
    offset += ld->getSpacePerDrive();
  }
}

int QArray::compareMemberSets(QDriveBitmap members) {
  QLogicalDrive *first = firstLogicalDrive();
  if (!first || !first->isNew())
    return 0;
  if (members.isEmpty())
    members = memberDrives();
  std::uint64_t recorded = first->getSummaryDataDrives().bits();
  int answer = 0;
  if (members.bits() & ~recorded)
    answer = 1;
  // This overrides a 1 set above. Members {0, 1, 2} against recorded {0, 1} give 1; against {0, 1,
  // 3} they give 2, because 3 is gone. Equal sets give 0.
  if (recorded & ~members.bits())
    answer = 2;
  return answer;
}

void QArray::tagErrors(QError focus) {
  // The focus is a by-value copy, so adding the array number does not reach the caller, while
  // members and logical drives get the extended one.
  focus.addArray(number_);
  errors_.addFocus(focus);
  for (auto m = physicalDrives_.begin(); m.isValid(); ++m)
    m->reportErrors(focus);
  for (auto ld = logicalDrives_.begin(); ld.isValid(); ++ld)
    ld->addFocusToErrors(focus);
}

void QArray::blinkDrives(std::uint32_t duration) {
  DriveBlinkRequest request(cache_);
  // Drives with errors are left out, and one request starts all the rest together.
  for (auto m = physicalDrives_.begin(); m.isValid(); ++m)
    if (m->hasNoErrors())
      request.addDrive(m->getPort(), m->getTarget());
  for (auto s = spares_.begin(); s.isValid(); ++s)
    if (s->hasNoErrors())
      request.addDrive(s->getPort(), s->getTarget());
  request.start(duration);
}

Glue::Focus QArray::focus() const {
  Glue::Focus focus;
  if (context_) {
    std::unique_ptr<ContextCapsule> copy(context_->clone());
    copy->visit(focus);
  }
  return focus;
}

void QArray::collectChanges(std::list<int> &kinds) {
  if (!summary_)
    return;
  // The flags are only as recent as the last update, so it must come first. Kinds are appended in
  // ascending order: a gained member and a deleted logical drive add 2, then 3.
  summary_->update(*this);
  if (!summary_->isFound())
    return;
  if (summary_->getFlag1())
    kinds.push_back(1);
  if (summary_->getFlag2() || summary_->getFlag3() || summary_->getFlag9())
    kinds.push_back(2);
  if (summary_->getFlag6())
    kinds.push_back(3);
  if (summary_->getFlag8())
    kinds.push_back(4);
}
