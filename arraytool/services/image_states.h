// What a configuration image holds and what depends on whether a transaction is open.
//
// `ImageData` is the image's record: the stored copy of the controller (as last read from or
// written to it), the working copy that services change, a stack of snapshot levels (a controller
// copy and a configurator copy per level), the working copy's configurator and the user lock.
// The image delegates to a state object, `Normal` (no level open) or `Transaction` (at least one):
// which copy services see, and what refresh, discard, commit and the three transaction steps do.
// `Images::UserLock` records which user owns the image (the empty user: nobody).
#ifndef ZRV_ARRAYTOOL_SERVICES_IMAGE_STATES_H
#define ZRV_ARRAYTOOL_SERVICES_IMAGE_STATES_H

#include "model/commands/glue.h"
#include "services/glue_values.h"
#include "model/commands/signature.h"

#include <deque>
#include <memory>

class AutoConfigurator;
class QScsiController;

namespace Images {

class UserLock {
public:
  UserLock() = default;
  UserLock(const UserLock &) = default;
  UserLock &operator=(const UserLock &) = default;
  virtual ~UserLock() = default;
  virtual bool isValid() const { return signature_.isValid() && owner_.isValid(); }
  // The owner becomes the user when the image is free or already the user's; otherwise 2564.
  // The empty user never becomes the owner.
  virtual void lock(const Glue::User &user, Glue::JError &error);
  virtual bool isFree() const { return owner_.name().empty(); }
  virtual bool isOwner(const Glue::User &user) const { return owner_ == user; }
  // Always false: the image adds the controller's lock state.
  virtual bool isLockedElsewhere() const { return false; }
  // The user takes the image whoever held it.
  virtual void setOwner(const Glue::User &user) { owner_ = user; }
  // Only the owner can free the image.
  virtual void unlock(const Glue::User &user);
  const Glue::User &owner() const { return owner_; }

private:
  CSignature signature_;
  Glue::User owner_;
};

} // namespace Images

struct ImageData {
  std::shared_ptr<QScsiController> storedCopy;
  std::shared_ptr<QScsiController> workingCopy;
  std::deque<std::shared_ptr<QScsiController>> controllerStack;
  std::shared_ptr<AutoConfigurator> configurator;
  std::deque<std::shared_ptr<AutoConfigurator>> configuratorStack;
  std::shared_ptr<Images::UserLock> userLock;
};

class ImageState {
public:
  explicit ImageState(ImageData &data) : data_(&data) {}
  ImageState(const ImageState &) = delete;
  ImageState &operator=(const ImageState &) = delete;
  virtual ~ImageState() = default;
  // Both copies present and valid, a configurator, a valid user lock.
  virtual bool isValid() const;
  virtual QScsiController &currentController() = 0;
  virtual AutoConfigurator &autoConfigurator() = 0;
  virtual Images::UserLock &userLock() { return *data_->userLock; }
  virtual void refresh() {}
  virtual void discard() {}
  virtual void commit() {}
  virtual void undoTransaction() {}
  virtual void endTransaction() {}
  virtual void beginTransaction() {}

  // A `Normal` state when no level is open, else a `Transaction`.
  static std::unique_ptr<ImageState> choose(ImageData &data);

protected:
  ImageData &data() const { return *data_; }
  // The steps the states share.
  void refreshSteps();
  void discardSteps();
  void commitSteps();
  // Pushes a level copied from `source` and its configurator.
  void pushLevel(const QScsiController &source, const AutoConfigurator &configurator);
  void clearStacks();

private:
  ImageData *data_;
};

class Normal : public ImageState {
public:
  using ImageState::ImageState;
  QScsiController &currentController() override { return *data().workingCopy; }
  AutoConfigurator &autoConfigurator() override { return *data().configurator; }
  void refresh() override { refreshSteps(); }
  void discard() override { discardSteps(); }
  void commit() override { commitSteps(); }
  void beginTransaction() override { pushLevel(*data().workingCopy, *data().configurator); }
};

class Transaction : public ImageState {
public:
  using ImageState::ImageState;
  QScsiController &currentController() override { return *data().controllerStack.back(); }
  AutoConfigurator &autoConfigurator() override { return *data().configuratorStack.back(); }
  void refresh() override;
  void discard() override;
  // Folds every level into the working copy, then writes it.
  void commit() override;
  void undoTransaction() override;
  void endTransaction() override;
  void beginTransaction() override { pushLevel(*data().controllerStack.back(), *data().configuratorStack.back()); }
};

#endif
