#include "services/controller_image.h"

#include "model/array.h"
#include "model/autoconfig/auto_configurator.h"
#include "model/commands/error.h"
#include "model/controller/system_controller.h"
#include "model/drives/logical_drive.h"
#include "model/drives/physical_drive.h"
#include "services/error_converter.h"
#include "services/save_records.h"
#include "services/type_conversion.h"

#include <map>
#include <set>
#include <tuple>
#include <utility>
#include "model/controller/scsi_controller.h"

namespace {

// Runs `f` with the controller made current and makes the previously current one current again.
template <class F> auto withCurrent(QScsiController &controller, F f) -> decltype(f()) {
  CurrentScope guard(controller);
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

using Place = std::pair<int, int>; // a drive's port and target

std::set<Place> placesOf(QContainer<QPhysicalDrive> &drives) {
  std::set<Place> places;
  for (const QPhysicalDrive &d : drives)
    places.insert({d.getPort(), d.getTarget()});
  return places;
}

// An array as the stored copy holds it: its members, its spares and how each of its logical drives
// is laid out (level, stripe, start and size).
struct HeldArray {
  using Layout = std::tuple<int, unsigned long long, unsigned long long, unsigned long long>;
  std::set<Place> members, spares;
  std::map<int, Layout> layouts;
};

HeldArray::Layout layoutOf(const QLogicalDrive &ld) {
  return {int(ld.getFaultTolerance()), ld.getStripeSize(), ld.getStartOffset(), ld.getSize()};
}

// The drives a save of `working` over `stored` is to write on: every drive of an array that is
// new; the members and spares an array gains; and every member of an array in which a logical
// drive is new or laid out anew. A drive whose array keeps its layout (a cache, spare or setting
// change elsewhere) is not among them.
std::set<Place> drivesToWrite(QScsiController &working, QScsiController &stored) {
  std::map<int, HeldArray> held;
  withCurrent(stored, [&] {
    for (auto a = stored.arrays().begin(); a.isValid(); ++a) {
      HeldArray &entry = held[a->number()];
      entry.members = placesOf(a->physicalDrives());
      entry.spares = placesOf(a->spareDrives());
      for (QLogicalDrive &ld : a->logicalDrives())
        entry.layouts[ld.getNumber()] = layoutOf(ld);
    }
  });
  std::set<Place> places;
  withCurrent(working, [&] {
    for (auto a = working.arrays().begin(); a.isValid(); ++a) {
      auto old = held.find(a->number());
      const HeldArray *was = old == held.end() ? nullptr : &old->second;
      bool laidOut = !was;
      for (QLogicalDrive &ld : a->logicalDrives())
        if (was) {
          auto layout = was->layouts.find(ld.getNumber());
          laidOut = laidOut || layout == was->layouts.end() || layout->second != layoutOf(ld);
        }
      for (const Place &p : placesOf(a->physicalDrives()))
        if (laidOut || !was->members.count(p))
          places.insert(p);
      for (const Place &p : placesOf(a->spareDrives()))
        if (!was || !was->spares.count(p))
          places.insert(p);
    }
  });
  return places;
}

// A drive's place as the views name it: its box and bay where the controller locates it in a box,
// else its port (counted from 1) and target. The controller is current.
SaveRecords::DrivePlace viewPlace(QPhysicalDrive &d) {
  const std::uint8_t box = d.readBox();
  std::uint8_t bay = 255;
  d.getBay(bay);
  const bool inBox = box != 255 && bay != 255 && pdfield::BoxLocated(d.getPort(), box, d.getCache()).get() != 0;
  return inBox ? SaveRecords::DrivePlace{true, box, bay} : SaveRecords::DrivePlace{false, d.getPort() + 1, d.getTarget()};
}

// The places of the drives, "box.B.Y" or "port.P.T", joined by commas; "-" for none.
std::string placeList(QContainer<QPhysicalDrive> &drives) {
  std::string text;
  for (QPhysicalDrive &d : drives) {
    const SaveRecords::DrivePlace p = viewPlace(d);
    text += (text.empty() ? "" : ",") + std::string(p.inBox ? "box." : "port.") + std::to_string(p.first) + "." +
            std::to_string(p.second);
  }
  return text.empty() ? "-" : text;
}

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
  if (Glue::JError lost = driveLostSinceRead(); lost.hasError()) {
    receiver.receive(lost);
    return;
  }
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

// The controller is read again (on a scratch copy with buffers of its own: the image's copies
// keep what they read, also when the controller does not answer) and each drive the save is to
// write on is looked up in it by its port and target.
Glue::JError ConcreteControllerImage::driveLostSinceRead() {
  const std::set<Place> places = drivesToWrite(currentController(), *data_->storedCopy);
  if (places.empty())
    return {};
  QSystemController now(*data_->storedCopy);
  if (now.hasCache())
    now.cache().detachHeld();
  now.reread();
  std::set<Place> serving;
  bool read = false;
  withCurrent(now, [&] {
    for (const QPhysicalDrive &d : now.physicalDrives()) {
      read = true;
      if (!d.hasFailed())
        serving.insert({d.getPort(), d.getTarget()});
    }
  });
  // A controller that did not answer the new reading names no drive as gone: the save goes on and
  // reports what the controller does (a save cut short keeps its record).
  for (const QError &error : now.getErrors())
    if (error.code() == QSystemController::Communications)
      read = false;
  if (!read)
    return {};
  QScsiController &working = currentController();
  return withCurrent(working, [&] {
    for (QPhysicalDrive &d : working.physicalDrives())
      if (places.count({d.getPort(), d.getTarget()}) && !serving.count({d.getPort(), d.getTarget()})) {
        Glue::JError lost(SaveRecords::DriveLostBeforeSave);
        lost.setPhysicalDriveContext(Service::TypeConversion::focusText(d.getPath().get()));
        SaveRecords::lostDrivePlace() = viewPlace(d);
        return lost;
      }
    return Glue::JError();
  });
}

std::vector<std::string> ConcreteControllerImage::plannedConfiguration() {
  std::map<int, HeldArray> held;
  withCurrent(*data_->storedCopy, [&] {
    for (auto a = data_->storedCopy->arrays().begin(); a.isValid(); ++a) {
      HeldArray &entry = held[a->number()];
      entry.members = placesOf(a->physicalDrives());
      entry.spares = placesOf(a->spareDrives());
      for (QLogicalDrive &ld : a->logicalDrives())
        entry.layouts[ld.getNumber()] = layoutOf(ld);
    }
  });
  QScsiController &working = currentController();
  std::vector<std::string> arrays;
  std::map<int, std::string> drives; // by logical drive number
  withCurrent(working, [&] {
    for (auto a = working.arrays().begin(); a.isValid(); ++a) {
      auto old = held.find(a->number());
      const HeldArray *was = old == held.end() ? nullptr : &old->second;
      if (!was || was->members != placesOf(a->physicalDrives()) || was->spares != placesOf(a->spareDrives()))
        arrays.push_back("array " + std::to_string(a->number()) + " drives " + placeList(a->physicalDrives()) +
                         " spares " + placeList(a->spareDrives()));
      for (QLogicalDrive &ld : a->logicalDrives()) {
        if (was) {
          auto layout = was->layouts.find(ld.getNumber());
          if (layout != was->layouts.end() && layout->second == layoutOf(ld))
            continue;
        }
        drives[ld.getNumber()] = "ld " + std::to_string(ld.getNumber()) + " array " + std::to_string(a->number()) +
                                 " raid " +
                                 std::to_string(int(Service::TypeConversion::toRaidChoice(ld.getFaultTolerance()))) +
                                 " blocks " + std::to_string(ld.getSize());
      }
    }
  });
  for (auto &[number, text] : drives)
    arrays.push_back(std::move(text));
  return arrays;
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
  CurrentScope guard(currentController());
  const std::int32_t before = currentController().refreshLock();
  currentController().acquireLock();
  // The controller is asked again only when it was read again: otherwise the answer stands.
  QError again;
  bool configurable = currentController().canConfigure(again);
  if (!configurable && again.code() == 298) {
    RefreshAlways(error);
    guard.select(currentController());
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
  CurrentScope guard(currentController());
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
