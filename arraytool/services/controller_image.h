// Configuration images: one per controller a request has named. An image holds two private copies
// of the controller's model (the stored copy as the controller holds it, the working copy that
// services change), transaction levels and the user lock (image_states.h). Nothing reaches the
// controller until `commit`; `refresh` throws the working copy away and reads the controller again.
//
// `ControllerImageContext` hands an image to the services of one request; it does not own it.
#ifndef ZRV_ARRAYTOOL_SERVICES_CONTROLLER_IMAGE_H
#define ZRV_ARRAYTOOL_SERVICES_CONTROLLER_IMAGE_H

#include "services/error_receiver.h"
#include "services/image_source.h"
#include "services/image_states.h"

#include <memory>
#include <string>
#include <type_traits>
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

#endif
