#include "services/image_states.h"

#include "model/autoconfig/auto_configurator.h"
#include "model/controller/system_controller.h"
#include "model/discovery/discovery_engine.h"

namespace Images {

void UserLock::lock(const Glue::User &user, Glue::JError &error) {
  if (isFree() || isOwner(user))
    owner_ = user;
  else
    error = Glue::JError(Glue::JError::LockedByOtherUser);
}

void UserLock::unlock(const Glue::User &user) {
  if (isOwner(user))
    owner_ = Glue::User();
}

} // namespace Images

bool ImageState::isValid() const {
  const ImageData &d = *data_;
  return d.storedCopy && d.storedCopy->isValid() && d.workingCopy && d.workingCopy->isValid() && d.configurator &&
         d.userLock && d.userLock->isValid();
}

std::unique_ptr<ImageState> ImageState::choose(ImageData &data) {
  if (data.controllerStack.empty())
    return std::make_unique<Normal>(data);
  return std::make_unique<Transaction>(data);
}

// The working copy reads the controller again; a controller whose status set holds code 1 also
// brings the discovery engine's copy (and its redundant partner's) up to date first and takes the
// engine's copy. The stored copy then equals the working copy.
void ImageState::refreshSteps() {
  ImageData &d = *data_;
  QSystemController reloaded(*d.workingCopy);
  reloaded.reread();
  if (reloaded.getStatusErrors().containsCode(1)) {
    DiscoveryEngine &engine = DiscoveryEngine::instance();
    if (engine.isRedundantPartner(reloaded)) {
      QSystemController partner(engine.getRedundantPartner(reloaded));
      partner.reread();
      engine.updateControllers(reloaded, partner);
    } else {
      engine.updateController(reloaded);
    }
    if (std::unique_ptr<QScsiController> held = engine.getController(reloaded))
      static_cast<QScsiController &>(reloaded) = *held;
  }
  *d.workingCopy = reloaded;
  *d.storedCopy = *d.workingCopy;
  d.configurator->setController(d.workingCopy.get());
}

void ImageState::discardSteps() {
  ImageData &d = *data_;
  *d.workingCopy = *d.storedCopy;
  d.configurator->setController(d.workingCopy.get());
}

// Writes the differences between the working copy and the stored copy; the controller's errors of
// the save (290, 268) stay in the working copy's error list for the image to report.
void ImageState::commitSteps() {
  ImageData &d = *data_;
  QSystemController saved(*d.workingCopy);
  saved.save(*d.storedCopy);
  *d.workingCopy = saved;
  *d.storedCopy = *d.workingCopy;
}

// A level pushed on the working copy starts the configurator afresh on it; a level pushed on
// another level (the next step of the same wizard) keeps what the configurator planned from.
void ImageState::pushLevel(const QScsiController &source, const AutoConfigurator &configurator) {
  auto controller = std::make_shared<QScsiController>(source);
  auto levelConfigurator = std::make_shared<AutoConfigurator>(configurator);
  if (data_->controllerStack.empty())
    levelConfigurator->setController(controller.get());
  else
    levelConfigurator->followLevel(controller.get(), configurator);
  data_->controllerStack.push_back(controller);
  data_->configuratorStack.push_back(levelConfigurator);
}

void ImageState::clearStacks() {
  data_->controllerStack = {};
  data_->configuratorStack = {};
}

void Transaction::refresh() {
  clearStacks();
  refreshSteps();
}

void Transaction::discard() {
  clearStacks();
  discardSteps();
}

void Transaction::commit() {
  while (!data().controllerStack.empty())
    endTransaction();
  commitSteps();
}

void Transaction::undoTransaction() {
  data().controllerStack.pop_back();
  data().configuratorStack.pop_back();
}

// The top level's changes go into the level below (or the working copy); the inner copies go.
void Transaction::endTransaction() {
  ImageData &d = data();
  std::shared_ptr<QScsiController> controller = d.controllerStack.back();
  std::shared_ptr<AutoConfigurator> configurator = d.configuratorStack.back();
  d.controllerStack.pop_back();
  d.configuratorStack.pop_back();
  if (d.controllerStack.empty()) {
    *d.workingCopy = *controller;
    *d.configurator = *configurator;
    d.configurator->setController(d.workingCopy.get());
  } else {
    *d.controllerStack.back() = *controller;
    *d.configuratorStack.back() = *configurator;
    d.configuratorStack.back()->followLevel(d.controllerStack.back().get(), *configurator);
  }
}
