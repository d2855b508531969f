// What the service framework needs of the configuration images, which implement these two
// interfaces: the image set hands out a request's image context and its current tag, and an
// image context names the working copy of its controller.
#ifndef ZRV_ARRAYTOOL_SERVICES_IMAGE_SOURCE_H
#define ZRV_ARRAYTOOL_SERVICES_IMAGE_SOURCE_H

#include "model/commands/context_capsule.h"
#include "model/commands/glue.h"
#include "services/glue_values.h"

#include <memory>

class QScsiController;

namespace Service {

class ImageSource {
public:
  virtual ~ImageSource() = default;
  // A new image context for the request; may set the error (518, 2563, 2564).
  virtual std::unique_ptr<ContextCapsule> imageFor(const Glue::User &user, const Glue::Focus &focus,
                                                   const Glue::Tag &tag, Glue::JError &error) = 0;
  // The tag of the image the focus leads to; a fresh tag when it leads to none.
  virtual Glue::Tag tagFor(const Glue::Focus &focus) const = 0;
};

// The process-wide image set that `makeServiceFactory` asks (the image set registers itself).
void setImageSource(ImageSource *source);
ImageSource *imageSource();

class ImageControllerSource {
public:
  virtual ~ImageControllerSource() = default;
  // The working copy of the image's controller; null when the context holds no image.
  virtual QScsiController *workingController() const = 0;
};

} // namespace Service

#endif
