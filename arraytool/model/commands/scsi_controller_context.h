// The controller part of a model object's composite context: names the controller the object
// belongs to. A composite context that is also a `CacheContext` names its cache too.
#ifndef ZRV_ARRAYTOOL_MODEL_SCSI_CONTROLLER_CONTEXT_H
#define ZRV_ARRAYTOOL_MODEL_SCSI_CONTROLLER_CONTEXT_H

class QScsiController;

class ScsiControllerContext {
public:
  ScsiControllerContext() = default;
  ScsiControllerContext(const ScsiControllerContext &) = default;
  ScsiControllerContext &operator=(const ScsiControllerContext &) = default;
  virtual ~ScsiControllerContext() { controller_ = nullptr; }
  virtual bool isValid() const { return true; }
  virtual ScsiControllerContext *clone() const = 0;

  bool hasController() const { return controller_ != nullptr; }
  void setController(QScsiController *controller) { controller_ = controller; }
  QScsiController *controller() const { return controller_; }

private:
  QScsiController *controller_ = nullptr;
};

#endif
