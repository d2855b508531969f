#include "services/image_impl.h"

#include "model/array.h"
#include "services/service_factory.h"
#include "model/controller/scsi_controller.h"
#include "model/discovery/discovery_engine.h"
#include "model/commands/drive_bitmap.h"
#include "model/commands/drive_blink.h"
#include "model/drives/logical_drive.h"
#include "model/drives/physical_drive.h"
#include "services/exit_service.h"
#include "services/save_records.h"

#include <algorithm>
#include <ctime>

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
