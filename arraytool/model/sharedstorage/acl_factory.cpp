#include "sharedstorage/acl_factory.h"

#include "controller/scsi_controller.h"

QACLFactory::QACLFactory(const ContextCapsule &context) {
  if (auto *part = dynamic_cast<const ScsiControllerContext *>(&context))
    controller_ = part->controller();
}

bool QACLFactory::supportsVlp1() const { return controller_ && controller_->behaviour().supportsVlp1(); }
bool QACLFactory::supportsVlp2() const { return controller_ && controller_->behaviour().supportsVlp2(); }

std::unique_ptr<AccessControlList> QACLFactory::createAccessControlList() const { return nullptr; }
