// The array's creation factory and precheck: both run on the array's own context (its controller,
// itself), so they see the configuration the array belongs to.
#include "array.h"

#include "creation/create_logical_drive_aspect.h"
#include "drives/one_path_context.h"

namespace {
// The array's context, or for an array made without one a context that names the array alone.
template <class F> auto onContext(const QArray &array, const ContextCapsule *context, F f) {
  if (context)
    return f(*context);
  OnePathContext own;
  own.setArray(const_cast<QArray *>(&array));
  return f(static_cast<const ContextCapsule &>(own));
}
} // namespace

ReferenceCountHandle<CreateLogicalDriveAspect> QArray::createLogicalDriveAspect() {
  CreateLogicalDriveAspect *aspect =
      onContext(*this, context(), [](const ContextCapsule &c) { return new CreateLogicalDriveAspect(c); });
  return holdAspect(aspect);
}

bool QArray::canCreateLogicalDrive(QError &error) const {
  return onContext(*this, context(), [&](const ContextCapsule &c) { return CreateLogicalDriveAspect::canCreate(c, error); });
}
