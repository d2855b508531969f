/*
 * Turns a context or a controller into a source of access-control lists. Both constructors end
 * with a cloned context and a controller pointer the factory does not own; the support queries
 * need only the controller, while creating a list needs both.
 */
#include "sharedstorage/acl_factory.h"

#include "controller/scsi_controller.h"
#include "model/commands/scsi_controller_context.h"

QACLFactory::QACLFactory(const ContextCapsule &context) : context_(context.clone()) {
  if (auto *part = dynamic_cast<const ScsiControllerContext *>(context_.get()))
    controller_ = part->controller();
}

// A controller without a context leaves context_ null: the support queries still ask the
// controller, but createAccessControlList() returns none.
QACLFactory::QACLFactory(const QScsiController &controller)
    : context_(controller.context() ? controller.context()->clone() : nullptr), controller_(&controller) {}

QACLFactory::~QACLFactory() = default;

bool QACLFactory::supportsVlp() const {
  QError ignored;
  return controller_ && controller_->checkVlpSupport(ignored);
}
bool QACLFactory::supportsVlp1() const {
  QError ignored;
  return controller_ && controller_->checkVlp1Support(ignored);
}
bool QACLFactory::supportsVlp2() const {
  QError ignored;
  return controller_ && controller_->checkVlp2Support(ignored);
}

std::unique_ptr<AccessControlList> QACLFactory::createAccessControlList() const {
  if (!isValid())
    return nullptr;
  if (supportsVlp2())
    return std::make_unique<Vlp2AccessControlList>(*context_);
  if (supportsVlp1())
    return std::make_unique<Vlp1AccessControlList>(*context_);
  return nullptr;
}
