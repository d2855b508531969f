// The page base class. A page fills the tags of its HTML template: each tag reaches the page by
// name through `handleTag`, which turns the name into a key id of the string dictionary and calls
// the page's own `write` with it. The page writes the tag's text through the output it is given
// for that call and keeps nothing of the output.
#ifndef ZRV_ARRAYTOOL_PAGES_PRESENTATION_H
#define ZRV_ARRAYTOOL_PAGES_PRESENTATION_H

#include "base/vocabulary.h"
#include "services/output_callback.h"
#include "services/service_base.h"

#include <memory>
#include <string>

// A shared handle of a read-side service: pages keep one per page service, in their dialog row's
// order; the last handle released destroys the service.
using ServiceHandle = std::shared_ptr<Service::GetService>;

class Presentation : public OutputCallbackSink {
public:
  // The key ids that nearly every page handles.
  static constexpr int FocusKey = KeyId::FOCUS;
  static constexpr int TagKey = KeyId::TAG;

  Presentation() = default;
  // A copy is a fresh base: there is nothing of the base to copy.
  Presentation(const Presentation &) : OutputCallbackSink() {}
  Presentation &operator=(const Presentation &) = delete;
  ~Presentation() override = default;

  // Looks the name up exactly (no case folding, no trimming); an unlisted name becomes key 245
  // (UNKNOWN_COMMAND), which no page handles. Writes nothing itself.
  void handleTag(const std::string &tagName, OutputCallback &out) override;
  bool isValid() const override { return OutputCallbackSink::isValid(); }
  // The page's text for the key id; nothing for an id the page does not handle.
  virtual void write(const int &tagId, OutputCallback &out) = 0;

  // userTag = "<the service's text of key 234, the request's image tag>";
  static void writeUserTag(ServiceHandle handle, OutputCallback &out);
  // focusTag = "<the service's text of key 80, the request's focus>";
  static void writeFocusTag(ServiceHandle handle, OutputCallback &out);
};

#endif
