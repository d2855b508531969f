// Whether an array may grow by unassigned drives of its controller.
#ifndef ZRV_ARRAYTOOL_MODEL_ASPECTS_ARRAY_EXPANSION_CHECK_H
#define ZRV_ARRAYTOOL_MODEL_ASPECTS_ARRAY_EXPANSION_CHECK_H

#include "model/commands/context_capsule.h"
#include "model/commands/error.h"

namespace expansionerror {
constexpr std::int32_t NoUnassignedDrives = 1086, UnassignedDrivesTooSmall = 1087;
constexpr std::int32_t NoConfiguredLogicalDrives = 1088;
} // namespace expansionerror

// With the context's controller current (the previous one restored), stopping at the first
// failure: the controller's expansion capability (its own errors); each logical drive of the
// array in ascending number, a configured one through the transformation rule and any other
// through the save rule; 1088 when no logical drive is configured; 1086 when every physical drive
// of the controller is an array member or spare; 1087 when a member carries an error or no
// error-free unassigned drive is at least as large as the smallest member
// (`AutoConfigurator::canTakeUnassignedDrive`).
bool checkArrayExpansion(const ContextCapsule &context, QError &error);

#endif
