// The dialog controller: every posted form of the web front end and every step of a configuration
// script ends in `TopDialog::process`. It looks up the dialog rows of the page the request comes
// from and of the page it asks for, and a dialog session then runs, in a fixed order: the first
// image command, the early end, the service factory, the transaction start, the submit service,
// the transaction end, and last the page (or, on error, the error page) of the asked-for row,
// which it hands with ownership to the caller's `OutputCallbackSource`. A request that fails after
// it opened transaction levels undoes them, so a failed step changes nothing. Nothing is written here:
// the caller sends its template afterwards and the page fills the tags.
//
// The controller and its last session are process-wide, unlocked state: callers serialise (the
// web entry holds its request mutex; the replicator runs one request at a time).
#ifndef ZRV_ARRAYTOOL_DIALOG_TOP_DIALOG_H
#define ZRV_ARRAYTOOL_DIALOG_TOP_DIALOG_H

#include "base/vocabulary.h"
#include "base/dialog_ids.h"
#include "services/controller_image.h"
#include "base/target.h"
#include "services/output_callback.h"
#include "pages/presentation.h"
#include "dialog/presentation_factory.h"
#include "services/request.h"
#include "services/service_factory.h"
#include "model/commands/signature.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---- Dialog table ----

// The dialog table: for every page of the web dialog and the three script steps, which set service
// processes a form posted from the page, which read services and page answer it, and which error
// page stands in when the request failed. Beside it, the special pages: asking for one of them
// never makes a configuration image issue a new stamp.
//
// Names are matched whole and exactly (same length, same bytes: case matters, nothing trimmed).
//
// One row (written in base/dialog.def). A service-id list ends at its first 0 or after its sixth
// entry.
struct DialogRow {
  std::string_view name;
  int submitServiceId;                // set service of a form posted from the page; 0 none
  std::array<int, 6> pageServiceIds;  // read services the page takes, in its order
  std::array<int, 6> errorServiceIds; // read services of the error page
  int pageId;                         // presentation page id; 0 none
  int errorPageId;                    // error page id (CRITICAL_ERROR web, SCRIPT_ERROR script); 0 none
};

inline constexpr std::size_t DialogTableSize = DialogIds::DialogRowCount;
inline constexpr std::size_t SpecialPageCount = 19;

// Row 0 has the empty name and stands in for an empty or unknown page name.
extern const std::array<DialogRow, DialogTableSize> DialogTable;
extern const std::array<std::string_view, SpecialPageCount> SpecialPageList;

// The row whose name equals `name`; null when no row has it. The empty name finds row 0.
const DialogRow *findDialogRow(std::string_view name);
// Whether one of the special pages has exactly this name.
bool isSpecialPage(std::string_view name);

// The dialog controller's copy of a row, without its name.
class DialogRecord {
public:
  using Iterator = const int *;

  explicit DialogRecord(const DialogRow &row);
  DialogRecord(const DialogRecord &) = default;
  DialogRecord &operator=(const DialogRecord &) = default;

  bool isValid() const { return signature_.isValid(); }
  int getSubmitServiceId() const { return submitServiceId_; }
  Iterator pageServicesBegin() const { return pageServiceIds_.data(); }
  // The first 0 of the list, or its end when all six ids are set.
  Iterator pageServicesEnd() const { return listEnd(pageServiceIds_); }
  Iterator errorServicesBegin() const { return errorServiceIds_.data(); }
  Iterator errorServicesEnd() const { return listEnd(errorServiceIds_); }
  int getPageId() const { return pageId_; }
  int getErrorPageId() const { return errorPageId_; }

private:
  static Iterator listEnd(const std::array<int, 6> &ids);

  CSignature signature_;
  int submitServiceId_;
  std::array<int, 6> pageServiceIds_;
  std::array<int, 6> errorServiceIds_;
  int pageId_;
  int errorPageId_;
};

// ---- Dialog session ----

// The command ids the session treats apart.
namespace DialogCommand {
inline constexpr std::int32_t BeginTransaction = CommandId::BEGIN_TRANSACTION;
inline constexpr std::int32_t EndTransaction = CommandId::END_TRANSACTION;
inline constexpr std::int32_t UndoTransaction = CommandId::UNDO_TRANSACTION;
inline constexpr std::int32_t ImageExitClientSession = CommandId::IMAGE_EXIT_CLIENT_SESSION;
inline constexpr std::int32_t ImageUnlock = CommandId::IMAGE_UNLOCK;
inline constexpr std::int32_t ImageOverride = CommandId::IMAGE_OVERRIDE;
inline constexpr std::int32_t DismissSaveRecord = CommandId::DISMISS_SAVE_RECORD;
} // namespace DialogCommand

using ImageOperation = void (ImageImpl::*)(const Glue::User &, const Glue::Focus &, const Glue::Tag &,
                                           Glue::JError &);
struct ImageCommandEntry {
  std::int32_t commandId;
  ImageOperation operation;
};
// IMAGE_UNLOCK releases, IMAGE_OVERRIDE takes the image over, IMAGE_EXIT_CLIENT_SESSION releases
// and marks the session's end, DISMISS_SAVE_RECORD removes the record of an interrupted save.
extern const std::array<ImageCommandEntry, 4> ImageCommandTable;

// Which commands a stage takes: with `onlyIds` set, exactly those; else every command not in
// `exceptIds`.
class CommandFilter {
public:
  CommandFilter(std::initializer_list<std::int32_t> onlyIds, std::initializer_list<std::int32_t> exceptIds)
      : onlyIds_(onlyIds), exceptIds_(exceptIds) {}
  bool accepts(const Glue::SetCommand &command) const;

  static const CommandFilter &transactionStart();
  static const CommandFilter &submit();
  static const CommandFilter &transactionEnd();
  static const CommandFilter &otherCommand();

private:
  std::vector<std::int32_t> onlyIds_;
  std::vector<std::int32_t> exceptIds_;
};

// Applies commands to one set service until its receiver has received an error.
class CommandApplier {
public:
  CommandApplier(std::shared_ptr<Service::SetService> service, Service::JErrorReceiver &receiver)
      : service_(std::move(service)), receiver_(&receiver) {}
  void operator()(const Glue::SetCommand &command) const;

private:
  std::shared_ptr<Service::SetService> service_;
  Service::JErrorReceiver *receiver_;
};

// What the session asks of the configuration images and the service framework. The default runs
// the process-wide image set and `makeServiceFactory`; tests put a recording one in its place.
class DialogEnvironment {
public:
  virtual ~DialogEnvironment() = default;
  virtual void runImageOperation(const ImageCommandEntry &entry, const Glue::User &user, const Glue::Focus &focus,
                                 const Glue::Tag &tag, Glue::JError &error);
  virtual std::unique_ptr<Service::ServiceFactory> makeFactory(const Glue::User &user, const Glue::Focus &focus,
                                                               const Glue::Tag &tag, Glue::JError &error);
};

// The run of one request. Made, run once, then kept (with its request) until the next request
// replaces it.
class DialogSession {
public:
  DialogSession(std::unique_ptr<Glue::Request> request, bool outsideSpecialList, OutputCallbackSource &receiver,
                std::string sourcePageName, Target &target, const DialogRecord &fromRecord,
                const DialogRecord &toRecord, DialogEnvironment &environment);
  DialogSession(const DialogSession &) = delete;
  DialogSession &operator=(const DialogSession &) = delete;

  bool isValid() const { return signature_.isValid(); }
  void run();

  const Glue::Request &request() const { return *request_; }
  bool outsideSpecialList() const { return outsideSpecialList_; }
  const std::string &sourcePageName() const { return sourcePageName_; }

private:
  bool hasImageCommand() const;
  void runImageCommand();
  void runStages();
  bool hasOtherCommand() const;
  void runTransactionStage(const CommandFilter &filter, Service::ServiceFactory &factory, Glue::JError &error);
  void runSubmitService(Service::ServiceFactory &factory, Glue::JError &error);
  void applyCommands(const CommandFilter &filter, std::shared_ptr<Service::SetService> service, Glue::JError &error);
  void undoOpenedLevels(Service::ServiceFactory &factory, long levels);
  PresentationPtr createPage(Service::ServiceFactory &factory);
  PresentationPtr createErrorPage(Service::ServiceFactory &factory, const Glue::JError &error);
  std::vector<ServiceHandle> collectServices(Service::ServiceFactory &factory, DialogRecord::Iterator begin,
                                             DialogRecord::Iterator end);

  CSignature signature_;
  bool outsideSpecialList_;
  std::unique_ptr<Glue::Request> request_;
  OutputCallbackSource *receiver_;
  std::string sourcePageName_;
  Target *target_;
  DialogRecord fromRecord_;
  DialogRecord toRecord_;
  DialogEnvironment *environment_;
};

// The process-wide controller.
class TopDialogImpl {
public:
  static TopDialogImpl &instance();
  ~TopDialogImpl();

  // Looks both page names up, makes and keeps a session and runs it. Always 0.
  int process(std::unique_ptr<Glue::Request> request, OutputCallbackSource &receiver, Target &target);
  // The row of the name; null when no row has it.
  static const DialogRow *findDialogRecord(const std::string &name) { return findDialogRow(name); }

  bool isValid() const { return signature_.isValid(); }
  // The last session made; empty until the first request that names a known page.
  const std::shared_ptr<DialogSession> &session() const { return session_; }
  // Puts another environment in place of the default one (null restores the default).
  void setEnvironment(DialogEnvironment *environment);

private:
  TopDialogImpl();

  CSignature signature_;
  std::shared_ptr<DialogSession> session_;
  DialogEnvironment defaultEnvironment_;
  DialogEnvironment *environment_;
};

// A front end's handle on the controller; it has no data.
class TopDialog {
public:
  TopDialog() = default;
  virtual ~TopDialog() = default;
  // Runs the request (taken over; deleted when done) and hands its page, if any, to `receiver`
  // with ownership; `target` is the path of the template that answers. Always 0.
  int process(std::unique_ptr<Glue::Request> request, OutputCallbackSource &receiver, Target &target);
};

#endif
