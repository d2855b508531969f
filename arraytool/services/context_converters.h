// Context converters: what a service is built over. The factory calls one of three converters
// with its own context (the request's image context) and the focus it was given:
// - image copy: a clone of the image context (script, automatic configuration, save services);
// - focus path: the model objects the focus names, found under the image's working controller;
// - discovery: a new discovery context (discovery and exit services).
#ifndef ZRV_ARRAYTOOL_SERVICES_CONTEXT_CONVERTERS_H
#define ZRV_ARRAYTOOL_SERVICES_CONTEXT_CONVERTERS_H

#include "model/drives/one_path_context.h"
#include "model/commands/glue.h"
#include "services/service_adapters.h"

namespace Service {

using ContextConverter = ContextPtr (*)(const ContextCapsule &factoryContext, const Glue::Focus &focus);

ContextPtr imageCopyContext(const ContextCapsule &factoryContext, const Glue::Focus &focus);
ContextPtr focusPathContext(const ContextCapsule &factoryContext, const Glue::Focus &focus);
ContextPtr discoveryContext(const ContextCapsule &factoryContext, const Glue::Focus &focus);

} // namespace Service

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

#endif
