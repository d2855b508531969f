// Configuration images: one per controller a request has named, kept until shutdown. An image
// holds two private copies of the controller's model (the stored copy as the controller holds it,
// the working copy that services change), transaction levels and the user lock (image_states.h).
// Nothing reaches the controller until `commit`; `refresh` throws the working copy away and reads
// the controller again.
//
// `ImageImpl` is the set of images. For each request with a focus, the service factory asks
// `imageFor`: the set makes the image on first use (a request naming the controller by discovery
// id), lets the requesting user take it (one user at a time per controller, 2564 for another),
// takes the controller's own lock, checks the stamp the page echoed (2563 for a page built from
// another stamp than the image's), moves the stamp on for each request of its owner that may stamp,
// and flashes the drive lights of the focused object. It also answers the three image commands of
// the dialog session: release, override and end of session. At shutdown every owned image stops
// its lights and releases the controller's lock.
//
// `ControllerImageContext` hands an image to the services of one request; it does not own it.
// `KeyToPathContextConverter` finds the model objects a focus names in an image's working copy: the
// service factory builds services over that path, and the set flashes the lights of its drives.
#ifndef ZRV_ARRAYTOOL_SERVICES_CONTROLLER_IMAGE_H
#define ZRV_ARRAYTOOL_SERVICES_CONTROLLER_IMAGE_H

#include "model/drives/one_path_context.h"
#include "services/error_receiver.h"
#include "services/image_source.h"
#include "services/image_states.h"

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Images {

class ControllerImage {
public:
  ControllerImage() = default;
  ControllerImage(const ControllerImage &) = delete;
  ControllerImage &operator=(const ControllerImage &) = delete;
  virtual ~ControllerImage() = default;
  virtual bool isValid() const { return signature_.isValid(); }
  // The working copy, or the top level while a transaction is open.
  virtual QScsiController &currentController() = 0;
  // The automatic configurator of the same level, bound to that level's controller and analysed
  // once for it.
  virtual AutoConfigurator &autoConfigurator() = 0;
  virtual void discard() = 0;
  // Reads the controller again (every level goes); a controller that cannot be configured hands
  // the receiver its blocking error's code.
  virtual void refresh(Error::ErrorReceiver &receiver) = 0;
  // Writes the working copy (every level folded in) to the controller; hands the receiver one
  // error per 290 and 268 the save recorded.
  virtual void commit(Error::ErrorReceiver &receiver) = 0;
  virtual void beginTransaction() = 0;
  virtual void endTransaction() = 0;
  virtual void undoTransaction() = 0;
  // What a save of the current controller would write anew or change, compared with what the
  // controller holds: one text per such array and logical drive, in number order,
  //   "array N drives D[,D...] spares D[,D...]|-"   (an array that is new or whose drives change)
  //   "ld N array A raid C blocks S"                (a logical drive that is new or laid out anew)
  // where N counts from 0, A is the array's number, C the RAID level's choice id, S the size in
  // sectors the controller will hold, and D a drive's place as the views name it: "box.B.Y" (box
  // B, bay Y) or "port.P.T" (port P counted from 1, target T).
  virtual std::vector<std::string> plannedConfiguration() { return {}; }

private:
  CSignature signature_;
};

} // namespace Images

class ConcreteControllerImage : public Images::ControllerImage {
public:
  // Both copies are new copies of the controller; no owner; `Normal`.
  explicit ConcreteControllerImage(const QScsiController &controller);
  ~ConcreteControllerImage() override;

  bool isValid() const override;
  QScsiController &currentController() override { return state_->currentController(); }
  AutoConfigurator &autoConfigurator() override;
  void discard() override;
  void refresh(Error::ErrorReceiver &receiver) override;
  void commit(Error::ErrorReceiver &receiver) override;
  void beginTransaction() override;
  void endTransaction() override;
  void undoTransaction() override;
  std::vector<std::string> plannedConfiguration() override;

  // Takes the image for the user (2564 when another user owns it) and the controller's lock;
  // rereads the copies when the lock was just gained or lost; a controller that cannot be
  // configured frees the image again and stores its blocking error.
  virtual void lockForUser(const Glue::User &user, Glue::JError &error);
  // No owner and the controller's lock free.
  virtual bool isFree();
  // The user owns the image and the controller is locked for this host.
  virtual bool isLockedBy(const Glue::User &user);
  // The controller's lock is expired (or another host holds it).
  virtual bool isLockedElsewhere();
  // The user takes the image whoever held it, and the controller's lock is reclaimed.
  virtual void override(const Glue::User &user, Glue::JError &error);
  // The owner frees the image (throwing unsaved changes away) and the controller's lock.
  virtual void unlock(const Glue::User &user);

  // `refresh`, every error stored into `error` (the last one wins).
  void RefreshAlways(Glue::JError &error);
  bool hasOwner() const { return !data_->userLock->isFree(); }
  Images::UserLock &userLock() { return state_->userLock(); }
  bool inTransaction() const { return !data_->controllerStack.empty(); }
  std::size_t transactionDepth() const { return data_->controllerStack.size(); }
  const QScsiController &storedCopy() const { return *data_->storedCopy; }
  const QScsiController &workingCopy() const { return *data_->workingCopy; }

private:
  void chooseState() { state_ = ImageState::choose(*data_); }
  std::int32_t lockState();
  // A drive the save is to write on (a member or spare it adds, a member of an array whose
  // logical drives it lays out) that has failed or gone since the copies were read: the error
  // `SaveRecords::DriveLostBeforeSave` naming the first such drive; no error when there is none.
  Glue::JError driveLostSinceRead();

  std::shared_ptr<ImageData> data_;
  std::shared_ptr<ImageState> state_;
};

// The image of one request, for the services built over it (the image is not owned; a context
// made without an image names no controller).
class ControllerImageContext : public ContextCapsule, public Service::ImageControllerSource {
public:
  explicit ControllerImageContext(Images::ControllerImage *image = nullptr) : image_(image) {}
  ControllerImageContext(const ControllerImageContext &) = default;
  ControllerImageContext &operator=(const ControllerImageContext &) = default;
  ~ControllerImageContext() override { image_ = nullptr; }

  ControllerImageContext *clone() const override { return new ControllerImageContext(*this); }
  bool isValid() const override { return ContextCapsule::isValid() && (!image_ || image_->isValid()); }
  // The controller level of the image's current controller.
  bool visit(PathReceiver &receiver) const override;
  QScsiController *workingController() const override { return image_ ? &image_->currentController() : nullptr; }

  Images::ControllerImage *image() const { return image_; }
  void setImage(Images::ControllerImage *image) { image_ = image; }

private:
  Images::ControllerImage *image_;
};

// Turns a focus into the path of model objects it names. The controller is always the image's
// working controller, whatever id the focus gives; each deeper level is looked up under the object
// found for the level above (ids compared as 16-bit numbers). A level whose object does not exist
// leaves its part empty, and the levels under it find nothing.
class KeyToPathContextConverter : public PathReceiver {
public:
  // The source must be an image context (`Service::ImageControllerSource`); any other source, or
  // one without an image, gives a converter that is not valid and finds nothing.
  explicit KeyToPathContextConverter(const ContextCapsule &source);

  bool isValid() const override { return PathReceiver::isValid() && context_.controller() != nullptr; }
  bool setDiscoveryId(std::int32_t) override { return true; }
  bool setControllerId(std::int32_t) override { return true; }
  bool setArrayId(std::int32_t id) override;
  bool setLogicalDriveId(std::int32_t id) override;
  bool setPhysicalDriveId(std::int32_t id) override;
  bool setTapeId(std::int32_t id) override;
  bool setSwitchId(std::int32_t id) override;

  // A copy of the path built so far.
  std::unique_ptr<OnePathContext> result() const;

private:
  OnePathContext context_;
};

// The set of images.
class ImageImpl : public Glue::LIFOReleaseable, public Service::ImageSource {
public:
  // Who sends the request being served, as the web path knows it: the account, the session cookie
  // and a way to ask the web server whether a session is still live. Requests of the command line
  // and the script replicator have none, and holds taken without a session never end by it.
  struct Caller {
    std::string account;
    std::string session;
    std::function<bool(const std::string &session)> isLive;
    // The request comes from the controller choice: opening a controller there takes back a hold
    // of the same user made from pages now out of date, instead of refusing the request.
    bool choosing = false;
  };
  // Who holds an image: the account, when it took the hold, and whether its working copy has
  // changes not saved. Empty account: nobody, or a holder of no session.
  struct Holder {
    std::string account;
    std::time_t since = 0;
    bool hasUnsavedChanges = false;
  };

  // The drive-light duration a request sends (the controller gets it times 10).
  static constexpr std::uint32_t BlinkDuration = 900;

  // The process-wide set, made on first use; it is also the image source of the service factory.
  static ImageImpl &instance();
  ~ImageImpl() override;

  std::unique_ptr<ContextCapsule> imageFor(const Glue::User &user, const Glue::Focus &focus, const Glue::Tag &tag,
                                           Glue::JError &error) override;
  Glue::Tag tagFor(const Glue::Focus &focus) const override;
  // IMAGE_UNLOCK: the owner, with the image's tag, frees the image (unsaved changes go).
  void release(const Glue::User &user, const Glue::Focus &focus, const Glue::Tag &tag, Glue::JError &error);
  // IMAGE_OVERRIDE: the user takes the image whoever owns it; its tag becomes fresh.
  void override(const Glue::User &user, const Glue::Focus &focus, const Glue::Tag &tag, Glue::JError &error);
  // DISMISS_SAVE_RECORD: the owner, with the image's tag, removes the record of a save of the
  // controller that did not end (save_records.h), which its message list shows until then.
  void dismissSaveRecord(const Glue::User &user, const Glue::Focus &focus, const Glue::Tag &tag, Glue::JError &error);
  // IMAGE_EXIT_CLIENT_SESSION: releases as `release` does, then writes the exit marker.
  void exitClientSession(const Glue::User &user, const Glue::Focus &focus, const Glue::Tag &tag, Glue::JError &error);
  bool isValid() const;
  // The caller of the requests that follow, until the next call (an empty caller for none).
  void setCaller(Caller caller) { caller_ = std::move(caller); }
  // Who holds the image the focus leads to.
  Holder holderOf(const Glue::Focus &focus);

  // The image a focus leads to: by discovery id when it has one, else by controller id.
  ConcreteControllerImage *imageOf(const Glue::Focus &focus) const;
  std::size_t imageCount() const { return images_.size(); }

private:
  struct Entry {
    std::shared_ptr<ConcreteControllerImage> image;
    Glue::Tag tag;
    // The holder's account and session cookie as the caller gave them, and when the hold began.
    std::string account, session;
    std::time_t since = 0;
  };
  ImageImpl();
  // `opening`: the request names the controller by discovery id; from the controller choice it
  // takes back a hold of the same user made from a page now out of date.
  void lockingStep(std::int32_t key, const Glue::User &user, const Glue::Tag &tag, Glue::JError &error,
                   bool opening = false);
  // Lets the hold go when the caller's web server says its holder's session has ended (logged
  // out, or idle past the session time-out): its unsaved changes go, as with a release.
  void releaseEndedHold(Entry &entry);
  void noteHolder(Entry &entry, bool newHold);
  Entry *entryByController(std::int32_t key);
  const Entry *entryOf(const Glue::Focus &focus) const;
  Entry *entryOf(const Glue::Focus &focus) { return const_cast<Entry *>(std::as_const(*this).entryOf(focus)); }
  void identify(ControllerImageContext &context, const Glue::Focus &focus);
  // The time of a first stamp: now, or one second after the last first stamp when that is later.
  std::time_t nextStampTime();

  CSignature signature_;
  std::map<std::int32_t, Entry> images_;
  std::time_t lastStampTime_ = 0;
  Caller caller_;
};

// Stops the drive lights of the controller, when it may flash them.
void stopIdentification(QScsiController &controller);

#endif
