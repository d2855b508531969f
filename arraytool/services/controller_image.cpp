#include "services/controller_image.h"

#include "model/autoconfig/auto_configurator.h"
#include "model/controller/system_controller.h"
#include "model/error.h"
#include "services/save_records.h"

namespace {

// Runs `f` with the controller made current and makes the previously current one current again.
template <class F> auto withCurrent(QScsiController &controller, F f) -> decltype(f()) {
  CurrentControllerGuard guard;
  controller.makeCurrent();
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    guard.restore();
  } else {
    auto result = f();
    guard.restore();
    return result;
  }
}

// Keeps the last error it is handed.
class MyErrorReceiver : public Error::ErrorReceiver {
public:
  explicit MyErrorReceiver(Glue::JError &target) : target_(&target) {}
  void receive(const Glue::JError &error) override { *target_ = error; }

private:
  Glue::JError *target_;
};

} // namespace

ConcreteControllerImage::ConcreteControllerImage(const QScsiController &controller) : data_(std::make_shared<ImageData>()) {
  data_->storedCopy = std::make_shared<QScsiController>(controller);
  data_->workingCopy = std::make_shared<QScsiController>(controller);
  data_->configurator = std::make_shared<AutoConfigurator>();
  data_->userLock = std::make_shared<Images::UserLock>();
  chooseState();
}

// The state goes before the data it points into.
ConcreteControllerImage::~ConcreteControllerImage() { state_.reset(); }

bool ConcreteControllerImage::isValid() const {
  return ControllerImage::isValid() && state_ && state_->isValid();
}

// The configurator analyses its controller once after each binding, when it is first asked for.
AutoConfigurator &ConcreteControllerImage::autoConfigurator() {
  AutoConfigurator &configurator = state_->autoConfigurator();
  if (!configurator.isInitialized() && configurator.controller())
    configurator.reset();
  return configurator;
}

void ConcreteControllerImage::discard() {
  state_->discard();
  chooseState();
}

void ConcreteControllerImage::beginTransaction() {
  state_->beginTransaction();
  chooseState();
}

void ConcreteControllerImage::endTransaction() {
  state_->endTransaction();
  chooseState();
}

void ConcreteControllerImage::undoTransaction() {
  state_->undoTransaction();
  chooseState();
}

void ConcreteControllerImage::refresh(Error::ErrorReceiver &receiver) {
  state_->refresh();
  chooseState();
  QError blocking;
  if (!withCurrent(currentController(), [&] { return currentController().canConfigure(blocking); }))
    receiver.receive(Glue::JError(blocking.code()));
}

// The save is recorded in the state directory before its first command and the record goes only
// when the save ended without an error: a save cut short leaves it behind (save_records.h).
void ConcreteControllerImage::commit(Error::ErrorReceiver &receiver) {
  SaveRecords::SaveInProgress record(*data_->storedCopy, currentController());
  state_->commit();
  chooseState();
  bool failed = false;
  for (const QError &error : currentController().getErrors())
    if (error.code() == QSystemController::Communications || error.code() == QSystemController::SaveFailed) {
      receiver.receive(Glue::JError(error.code()));
      failed = true;
    }
  if (!failed)
    record.completed();
}

void ConcreteControllerImage::RefreshAlways(Glue::JError &error) {
  MyErrorReceiver receiver(error);
  refresh(receiver);
}

std::int32_t ConcreteControllerImage::lockState() {
  return withCurrent(currentController(), [&] { return currentController().refreshLock(); });
}

void ConcreteControllerImage::lockForUser(const Glue::User &user, Glue::JError &error) {
  userLock().lock(user, error);
  if (error.hasError())
    return;
  CurrentControllerGuard guard;
  currentController().makeCurrent();
  const std::int32_t before = currentController().refreshLock();
  currentController().acquireLock();
  // The controller is asked again only when it was read again: otherwise the answer stands.
  QError again;
  bool configurable = currentController().canConfigure(again);
  if (!configurable && again.code() == 298) {
    RefreshAlways(error);
    currentController().makeCurrent();
    again = QError();
    configurable = currentController().canConfigure(again);
  }
  if (configurable) {
    const std::int32_t after = currentController().refreshLock();
    if (after != before && (after == LockHeldHere || before == LockHeldHere))
      RefreshAlways(error);
  } else {
    userLock().unlock(user);
    error = Glue::JError(again.code());
  }
  guard.restore();
}

bool ConcreteControllerImage::isFree() { return userLock().isFree() && lockState() == LockFree; }

bool ConcreteControllerImage::isLockedBy(const Glue::User &user) {
  return userLock().isOwner(user) && lockState() == LockHeldHere;
}

// A lock held by another host (1) counts as held elsewhere as well as an expired one (4).
bool ConcreteControllerImage::isLockedElsewhere() {
  return userLock().isLockedElsewhere() || ::isLockedElsewhere(lockState());
}

void ConcreteControllerImage::override(const Glue::User &user, Glue::JError &error) {
  userLock().setOwner(user);
  CurrentControllerGuard guard;
  currentController().makeCurrent();
  if (!error.hasError()) {
    currentController().refreshLock();
    currentController().reclaimLock();
  }
  QError blocking;
  if (currentController().canConfigure(blocking)) {
    RefreshAlways(error);
  } else {
    userLock().unlock(user);
    error = Glue::JError(blocking.code());
  }
  guard.restore();
}

void ConcreteControllerImage::unlock(const Glue::User &user) {
  userLock().unlock(user);
  if (userLock().isFree()) {
    Glue::JError scratch;
    RefreshAlways(scratch);
  }
  withCurrent(currentController(), [&] { currentController().releaseLock(); });
}

bool ControllerImageContext::visit(PathReceiver &receiver) const {
  if (!image_)
    return false;
  return receiver.setControllerId(image_->currentController().getKey());
}
