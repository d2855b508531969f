// The set of configuration images: one per controller a request has named, kept until shutdown.
//
// For each request with a focus, the service factory asks `imageFor`: the set makes the image on
// first use (a request naming the controller by discovery id), lets the requesting user take it
// (one user at a time per controller, 2564 for another), takes the controller's own lock, checks
// the stamp the page echoed (2563 for a page built from another stamp than the image's), moves the
// stamp on for each request of its owner that may stamp, and flashes the drive lights of the
// focused object. It also
// answers the three image commands of the dialog session: release, override and end of session.
// At shutdown every owned image stops its lights and releases the controller's lock.
#ifndef ZRV_ARRAYTOOL_SERVICES_IMAGE_IMPL_H
#define ZRV_ARRAYTOOL_SERVICES_IMAGE_IMPL_H

#include "services/controller_image.h"
#include "services/image_source.h"

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <memory>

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
