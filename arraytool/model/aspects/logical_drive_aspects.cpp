// The logical drive's aspects and its extension, migration and modify checks, all on the drive's
// own context.
#include "drives/logical_drive.h"

#include "aspects/logical_drive_extension_aspect.h"
#include "aspects/logical_drive_migration_aspect.h"
#include "drives/logical_drive_checks.h"

namespace {

// A drive without a context gives an empty handle, so callers must test the handle before using
// it.
template <class A> ReferenceCountHandle<A> newAspect(QLogicalDrive &drive, const ContextCapsule *context) {
  if (!context)
    return {};
  // Each call constructs a new aspect, so a plan set on an earlier one is not carried over.
  return drive.holdAspect(new A(*context));
}

} // namespace

ReferenceCountHandle<LogicalDriveExtensionAspect> QLogicalDrive::getExtensionAspect() {
  return newAspect<LogicalDriveExtensionAspect>(*this, context_.get());
}

ReferenceCountHandle<LogicalDriveRaidAndStripeSizeMigrationAspect> QLogicalDrive::getMigrationAspect() {
  return newAspect<LogicalDriveRaidAndStripeSizeMigrationAspect>(*this, context_.get());
}

ReferenceCountHandle<ModifyLogicalDriveAspect> QLogicalDrive::getModifyAspect() {
  return newAspect<ModifyLogicalDriveAspect>(*this, context_.get());
}

// Without a context the answer is false and `error` stays untouched, so a refusal need not carry a
// code.
bool QLogicalDrive::checkExtension(QError &error) const {
  return context_ && checkExtensionAllowed(*context_, error);
}

bool QLogicalDrive::checkMigration(QError &error) const {
  return context_ && checkMigrationAllowed(*context_, error);
}

// The leading `::` is needed: inside the class the bare name finds this one-argument member, not
// the free function.
bool QLogicalDrive::checkModify(QError &error) const { return context_ && ::checkModify(*context_, error); }
