// Configuration images, the set of them and the way a focus is found in an image (controller_image.h).
#include "services/controller_image.h"

#include "model/array.h"
#include "model/autoconfig/auto_configurator.h"
#include "model/commands/drive_bitmap.h"
#include "model/commands/drive_blink.h"
#include "model/commands/error.h"
#include "model/controller/scsi_controller.h"
#include "model/controller/system_controller.h"
#include "model/discovery/discovery_engine.h"
#include "model/drives/logical_drive.h"
#include "model/drives/physical_drive.h"
#include "services/error_converter.h"
#include "services/exit_service.h"
#include "services/save_records.h"
#include "services/type_conversion.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <tuple>
#include <utility>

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

KeyToPathContextConverter::KeyToPathContextConverter(const ContextCapsule &source) {
  if (const auto *image = dynamic_cast<const Service::ImageControllerSource *>(&source))
    context_.setController(image->workingController());
}

bool KeyToPathContextConverter::setArrayId(std::int32_t id) {
  QScsiController *controller = context_.controller();
  const auto label = static_cast<std::uint16_t>(id);
  if (controller && controller->arrays().hasLabel(label))
    context_.setArray(controller->arrays().get(label));
  return true;
}

bool KeyToPathContextConverter::setLogicalDriveId(std::int32_t id) {
  QArray *array = context_.array();
  const auto label = static_cast<std::uint16_t>(id);
  if (array && array->logicalDrives().hasLabel(label))
    context_.setLogicalDrive(array->logicalDrives().get(label));
  return true;
}

bool KeyToPathContextConverter::setPhysicalDriveId(std::int32_t id) {
  QScsiController *controller = context_.controller();
  const auto label = static_cast<std::uint16_t>(id);
  QArray *array = context_.array();
  if (!array) {
    if (controller)
      context_.setPhysicalDrive(controller->physicalDrives().get(label));
    return true;
  }
  if (array->physicalDrives().hasLabel(label)) {
    context_.setPhysicalDrive(array->physicalDrives().get(label));
    return true;
  }
  if (array->hasSpares())
    for (QPhysicalDrive &spare : array->spareDrives())
      if (spare.getNumber() == label) {
        context_.setPhysicalDrive(&spare);
        break;
      }
  return true;
}

bool KeyToPathContextConverter::setTapeId(std::int32_t id) {
  QScsiController *controller = context_.controller();
  if (!controller)
    return true;
  const auto number = static_cast<std::uint16_t>(id);
  // The controller hands its tape and switch lists out read-only; the path names its own objects.
  for (auto it = controller->getTapeDevicesBegin(); it != controller->getTapeDevicesEnd(); ++it)
    if (it->getId() == number) {
      context_.setTapeDevice(const_cast<QTapeDevice *>(&*it));
      break;
    }
  return true;
}

bool KeyToPathContextConverter::setSwitchId(std::int32_t id) {
  QScsiController *controller = context_.controller();
  if (!controller)
    return true;
  const auto number = static_cast<std::uint16_t>(id);
  for (auto it = controller->getSwitchesBegin(); it != controller->getSwitchesEnd(); ++it)
    if (it->getId() == number) {
      context_.setSwitch(const_cast<Switch *>(&*it));
      break;
    }
  return true;
}

std::unique_ptr<OnePathContext> KeyToPathContextConverter::result() const {
  return std::unique_ptr<OnePathContext>(context_.clone());
}

// ---- The set of images ----

namespace {

ImageImpl *gImages = nullptr;

// Flashes the drive lights of the deepest object of a model path: the controller's drives, the
// array's, the logical drive's data drives or the one physical drive. Tape and switch
// levels keep the action of the level above.
class Blinker : public PathReceiver {
public:
  explicit Blinker(const OnePathContext &path) : path_(path) {
    action_ = &Blinker::controllerDrives;
    path_.visit(*this);
  }

  bool setControllerId(std::int32_t) override { return select(&Blinker::controllerDrives); }
  bool setArrayId(std::int32_t) override { return select(&Blinker::arrayDrives); }
  bool setLogicalDriveId(std::int32_t) override { return select(&Blinker::logicalDriveDrives); }
  bool setPhysicalDriveId(std::int32_t) override { return select(&Blinker::oneDrive); }
  bool setTapeId(std::int32_t) override { return true; }
  bool setSwitchId(std::int32_t) override { return true; }

  // With the path's controller current, sends one LED request when the controller may flash them.
  void blink() {
    QScsiController *controller = path_.controller();
    if (!controller)
      return;
    CurrentScope guard(*controller);
    if (controller->canBlinkDriveTrays()) {
      DriveBlinkRequest request(&controller->cache());
      (this->*action_)(request);
      request.start(duration_);
    }
  }

private:
  using Action = void (Blinker::*)(DriveBlinkRequest &);
  bool select(Action action) {
    action_ = action;
    return true;
  }
  template <class Container> static void addAll(Container &drives, DriveBlinkRequest &request) {
    for (auto it = drives.begin(); it.isValid(); ++it)
      request.addDrive(it->getPort(), it->getTarget());
  }
  void controllerDrives(DriveBlinkRequest &request) { addAll(path_.controller()->physicalDrives(), request); }
  void arrayDrives(DriveBlinkRequest &request) {
    if (QArray *array = path_.array())
      addAll(array->physicalDrives(), request);
  }
  void logicalDriveDrives(DriveBlinkRequest &request) {
    QLogicalDrive *drive = path_.getLogicalDrive();
    if (!drive)
      return;
    const QDriveBitmap members = drive->getDataDrives();
    for (int bus = 0; bus < members.busCount(); ++bus)
      for (int target = 0; target < members.drivesPerBus(); ++target)
        if (members.contains(bus, target))
          request.addDrive(std::uint8_t(bus), std::uint8_t(target));
  }
  void oneDrive(DriveBlinkRequest &request) {
    if (QPhysicalDrive *drive = path_.getPhysicalDrive())
      request.addDrive(drive->getPort(), drive->getTarget());
  }

  OnePathContext path_;
  Action action_;
  std::uint32_t duration_ = ImageImpl::BlinkDuration;
};

} // namespace

void stopIdentification(QScsiController &controller) {
  CurrentScope guard(controller);
  if (controller.canBlinkDriveTrays())
    controller.stopBlinking();
}

ImageImpl &ImageImpl::instance() {
  if (!gImages)
    gImages = new ImageImpl();
  return *gImages;
}

ImageImpl::ImageImpl() { Service::setImageSource(this); }

// Every owned image stops its lights and lets the controller's lock go; the owner stays (the
// empty user owns nothing), so nothing is reread.
ImageImpl::~ImageImpl() {
  for (auto &[key, entry] : images_)
    if (entry.image->hasOwner()) {
      stopIdentification(entry.image->currentController());
      entry.image->unlock(Glue::User());
    }
  images_.clear();
  if (Service::imageSource() == this)
    Service::setImageSource(nullptr);
  if (gImages == this)
    gImages = nullptr;
}

bool ImageImpl::isValid() const {
  if (!signature_.isValid())
    return false;
  for (const auto &[key, entry] : images_)
    if (!entry.image->isValid())
      return false;
  return true;
}

ImageImpl::Entry *ImageImpl::entryByController(std::int32_t key) {
  Entry *found = nullptr;
  for (auto &[id, entry] : images_)
    if (entry.image->currentController().getKey() == key)
      found = &entry;
  return found;
}

const ImageImpl::Entry *ImageImpl::entryOf(const Glue::Focus &focus) const {
  if (focus.hasDiscoveryId()) {
    auto it = images_.find(focus.id(Glue::Focus::Discovery));
    return it == images_.end() ? nullptr : &it->second;
  }
  if (focus.hasControllerId())
    return const_cast<ImageImpl *>(this)->entryByController(focus.controllerId());
  return nullptr;
}

ConcreteControllerImage *ImageImpl::imageOf(const Glue::Focus &focus) const {
  const Entry *entry = entryOf(focus);
  return entry ? entry->image.get() : nullptr;
}

std::unique_ptr<ContextCapsule> ImageImpl::imageFor(const Glue::User &user, const Glue::Focus &focus,
                                                    const Glue::Tag &tag, Glue::JError &error) {
  auto context = std::make_unique<ControllerImageContext>();
  if (focus.hasDiscoveryId()) {
    const std::int32_t id = focus.id(Glue::Focus::Discovery);
    auto it = images_.find(id);
    if (it != images_.end()) {
      lockingStep(it->second.image->currentController().getKey(), user, tag, error, true);
    } else {
      std::unique_ptr<QScsiController> copy = DiscoveryEngine::instance().getController(focus);
      if (!copy) {
        error = Glue::JError(Glue::JError::ControllerDropped);
        return context;
      }
      auto image = std::make_shared<ConcreteControllerImage>(*copy);
      it = images_.emplace(id, Entry{std::move(image), Glue::Tag(true), {}, {}, 0}).first;
      lockingStep(copy->getKey(), user, tag, error, true);
    }
    if (!error.hasError())
      context->setImage(it->second.image.get());
  } else if (focus.hasControllerId()) {
    lockingStep(focus.controllerId(), user, tag, error);
    if (!error.hasError())
      if (Entry *entry = entryByController(focus.controllerId()))
        context->setImage(entry->image.get());
  }
  if (!error.hasError() && context->image())
    identify(*context, focus);
  return context;
}

void ImageImpl::lockingStep(std::int32_t key, const Glue::User &user, const Glue::Tag &tag, Glue::JError &error,
                            bool opening) {
  // Moving to another controller lets the user's previous image go when the page's tag is its tag.
  for (auto &[id, entry] : images_) {
    const std::int32_t other = entry.image->currentController().getKey();
    if (other != key && entry.image->isLockedBy(user)) {
      Glue::Focus otherFocus;
      otherFocus.setControllerId(other);
      Glue::JError scratch;
      release(user, otherFocus, tag, scratch);
    }
  }
  Entry *entry = entryByController(key);
  if (!entry) {
    error = Glue::JError(Glue::JError::ControllerDropped);
    return;
  }
  if (entry->image->hasOwner() && !entry->image->isLockedBy(user))
    releaseEndedHold(*entry);
  const bool held = entry->image->isLockedBy(user);
  entry->image->lockForUser(user, error);
  if (error.hasError())
    return;
  noteHolder(*entry, !held);
  if (!(entry->tag == tag) && !entry->tag.isFresh()) {
    if (!opening || !caller_.choosing) {
      error = Glue::JError(Glue::JError::TagMismatch);
      return;
    }
    // The user opens the controller again (a new login of the same account, or the entry page
    // opened again after leaving a page some other way): the pages of the earlier visit go out of
    // date and the working copy, with any changes not saved, is shown again.
    entry->tag = Glue::Tag(true);
  }
  if (!tag.stamps() || !entry->image->isLockedBy(user))
    return;
  // Every stamping request moves the stamp on, so a page's form is taken once: a reloaded,
  // replayed or resubmitted form, or one of an older page, carries a stamp the image has left.
  // The first stamp of an ownership takes a time after every earlier first stamp, so no stamp of
  // an earlier ownership comes back.
  if (entry->tag.isFresh())
    entry->tag.touch(nextStampTime());
  else
    entry->tag.touch();
}

void ImageImpl::releaseEndedHold(Entry &entry) {
  if (entry.session.empty() || !caller_.isLive || caller_.isLive(entry.session))
    return;
  const Glue::User owner = entry.image->userLock().owner();
  stopIdentification(entry.image->currentController());
  entry.tag = Glue::Tag(true);
  entry.account.clear();
  entry.session.clear();
  entry.image->unlock(owner);
}

void ImageImpl::noteHolder(Entry &entry, bool newHold) {
  if (newHold) {
    entry.since = std::time(nullptr);
    entry.account = caller_.account;
    entry.session = caller_.session;
  } else if (!caller_.session.empty()) {
    // The latest session of the holder's account speaks for the hold.
    entry.account = caller_.account;
    entry.session = caller_.session;
  }
}

ImageImpl::Holder ImageImpl::holderOf(const Glue::Focus &focus) {
  Entry *entry = entryOf(focus);
  Holder holder;
  if (!entry || !entry->image->hasOwner())
    return holder;
  holder.account = entry->account;
  holder.since = entry->since;
  QScsiController &controller = entry->image->currentController();
  CurrentScope guard(controller);
  controller.hasConfigurationChanged(holder.hasUnsavedChanges);
  guard.restore();
  return holder;
}

std::time_t ImageImpl::nextStampTime() {
  lastStampTime_ = std::max(std::time(nullptr), lastStampTime_ + 1);
  return lastStampTime_;
}

void ImageImpl::identify(ControllerImageContext &context, const Glue::Focus &focus) {
  KeyToPathContextConverter converter(context);
  focus.visit(converter);
  Blinker(*converter.result()).blink();
}

Glue::Tag ImageImpl::tagFor(const Glue::Focus &focus) const {
  const Entry *entry = entryOf(focus);
  return entry ? entry->tag : Glue::Tag(true);
}

void ImageImpl::release(const Glue::User &user, const Glue::Focus &focus, const Glue::Tag &tag, Glue::JError &) {
  Entry *entry = entryOf(focus);
  if (!entry || !entry->image->isLockedBy(user) || !(entry->tag == tag))
    return;
  stopIdentification(entry->image->currentController());
  entry->tag = Glue::Tag(true);
  entry->image->unlock(user);
  if (!entry->image->hasOwner()) {
    entry->account.clear();
    entry->session.clear();
  }
}

void ImageImpl::dismissSaveRecord(const Glue::User &user, const Glue::Focus &focus, const Glue::Tag &tag,
                                  Glue::JError &) {
  Entry *entry = entryOf(focus);
  if (!entry || !entry->image->isLockedBy(user) || !(entry->tag == tag))
    return;
  SaveRecords::dismiss(entry->image->currentController());
}

void ImageImpl::override(const Glue::User &user, const Glue::Focus &focus, const Glue::Tag &, Glue::JError &error) {
  Entry *entry = entryOf(focus);
  if (!entry)
    return;
  entry->image->override(user, error);
  if (error.hasError())
    return;
  if (entry->image->isLockedBy(user)) {
    entry->tag = Glue::Tag(true);
    noteHolder(*entry, true);
  }
}

void ImageImpl::exitClientSession(const Glue::User &user, const Glue::Focus &focus, const Glue::Tag &tag,
                                  Glue::JError &error) {
  if (focus.hasControllerId() || focus.hasDiscoveryId())
    release(user, focus, tag, error);
  Service::writeExitMarker();
}
