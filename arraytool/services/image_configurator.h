// The automatic configurator an image keeps beside each copy of its controller (the working copy
// and every transaction level). It follows its controller: a level's configurator is given the
// level's controller when the level is pushed, the working copy's one at refresh, discard and when
// a level is folded in. It is analysed at most once per controller it is given.
#ifndef ZRV_ARRAYTOOL_SERVICES_IMAGE_CONFIGURATOR_H
#define ZRV_ARRAYTOOL_SERVICES_IMAGE_CONFIGURATOR_H

#include "signature.h"

class QScsiController;

namespace Images {

class ImageConfigurator {
public:
  ImageConfigurator() = default;
  ImageConfigurator(const ImageConfigurator &) = default;
  ImageConfigurator &operator=(const ImageConfigurator &) = default;
  virtual ~ImageConfigurator() = default;

  bool isValid() const { return signature_.isValid(); }
  void setController(QScsiController &controller) {
    controller_ = &controller;
    analysed_ = false;
  }
  QScsiController *controller() const { return controller_; }
  // Analyses the controller once after each `setController`.
  void analyseIfNeeded() {
    if (controller_ && !analysed_)
      analysed_ = true;
  }
  bool isAnalysed() const { return analysed_; }

private:
  CSignature signature_;
  QScsiController *controller_ = nullptr;
  bool analysed_ = false;
};

} // namespace Images

#endif
