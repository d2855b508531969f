/*
 * Takes a request from one dialog page to the next: it applies the commands sent by the source
 * page and delivers the target page, or an error page, to the receiver. TopDialogImpl finds the
 * table rows of both pages and hands them to a new DialogSession; the source row supplies the
 * submit service, the target row the pages and their read services. The session runs the first
 * image command, makes a service factory, then runs transaction start, submit and transaction end
 * in that order. One JError passes through these stages: once it holds a code, the remaining
 * stages are skipped and the error page is chosen. The controller keeps the session until another
 * replaces it.
 */
#include "dialog/top_dialog.h"

#include "services/error_receiver.h"

#include <algorithm>

// ---- Dialog table ----

namespace {
namespace Rows {
// The rows' service lists name services by their ServiceId names; pages are named through PageId.
using namespace ServiceId;

// A row with an error page gives that page the common service.
constexpr std::array<int, 6> errorServices(int errorPageId) {
  // Elements not given a value are zero, and listEnd stops at the first zero. So {COMMON} reads as
  // a list of one id, and the array for a row without an error page reads as empty.
  return errorPageId == 0 ? std::array<int, 6>{} : std::array<int, 6>{COMMON};
}

// Each ZRV_DIALOG line of dialog.def becomes one row, in file order, with its trailing arguments
// as the page's service list. The order matters for the first line: it becomes DialogTable[0],
// which stands in for unknown page names. More lines than DialogTableSize do not compile, while
// fewer leave empty rows at the end.
constexpr std::array<DialogRow, DialogTableSize> Table = {{
#define ZRV_DIALOG(row, submit, page, errorPage, ...)                                                            \
  {row, submit, {__VA_ARGS__}, errorServices(PageId::errorPage), PageId::page, PageId::errorPage},
#include "base/dialog.def"
}};
} // namespace Rows
} // namespace

const std::array<DialogRow, DialogTableSize> DialogTable = Rows::Table;

// A target row named here gets an image key with the stamp flag off. Names are compared whole, so
// AM-EA-02 is special while AM-EA-03 is not.
const std::array<std::string_view, SpecialPageCount> SpecialPageList = {
    "AV-00",     "AV-00-DATA", "AV-SAVING",     "BLINK",     "LB-CONFIG",
    "MOREINFOMAIN", "MOREINFO", "MOREINFO-INIT", "CC-00",     "CC-INIT",
    "WARNINGS",  "WARNINGS-INIT", "ZAK-EXIT",    "AM-EA-02",  "AM-EA-02A",
    "AM-EA-02B", "CLI_QTR_CAPTURE_CONFIG",       "CLI_QTR_INPUT_CONFIG", "CLI_QTR_SAVE",
};

// The first row with the name wins. The pointer refers into the static table, so callers may keep
// it; null means no such row.
const DialogRow *findDialogRow(std::string_view name) {
  for (const DialogRow &row : DialogTable)
    if (row.name == name) return &row;
  return nullptr;
}

bool isSpecialPage(std::string_view name) {
  return std::find(SpecialPageList.begin(), SpecialPageList.end(), name) != SpecialPageList.end();
}

DialogRecord::DialogRecord(const DialogRow &row)
    : submitServiceId_(row.submitServiceId), pageServiceIds_(row.pageServiceIds),
      errorServiceIds_(row.errorServiceIds), pageId_(row.pageId), errorPageId_(row.errorPageId) {}

// Lists are zero-terminated unless full: {12, 11, 11, 0, 0, 0} has length 3, and six nonzero ids
// use the whole array. The result points into the array passed in, so it is valid just as long as
// that array.
DialogRecord::Iterator DialogRecord::listEnd(const std::array<int, 6> &ids) {
  return ids.data() + (std::find(ids.begin(), ids.end(), 0) - ids.begin());
}

// The ids here must also stand in the except lists of CommandFilter::submit() and otherCommand().
// Without that, an image command would reach the submit service too, and would count as a reason
// to run the stages.
const std::array<ImageCommandEntry, 4> ImageCommandTable = {{
    {DialogCommand::ImageUnlock, &ImageImpl::release},
    {DialogCommand::ImageOverride, &ImageImpl::override},
    {DialogCommand::ImageExitClientSession, &ImageImpl::exitClientSession},
    {DialogCommand::DismissSaveRecord, &ImageImpl::dismissSaveRecord},
}};

// ---- Filters and appliers ----

bool CommandFilter::accepts(const Glue::SetCommand &command) const {
  const std::int32_t id = command.commandId();
  const auto listed = [id](const std::vector<std::int32_t> &ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  // A nonempty only-list decides alone and the except-list is then ignored. With both lists empty
  // every command passes.
  return onlyIds_.empty() ? !listed(exceptIds_) : listed(onlyIds_);
}

// The filter is built on the first call and shared from then on, so the returned reference stays
// valid for later callers; the other three filters work the same way.
const CommandFilter &CommandFilter::transactionStart() {
  static const CommandFilter filter({DialogCommand::BeginTransaction}, {});
  return filter;
}

// Refuses the commands that the transaction stages and the image step handle, so that none of them
// is applied a second time by the source page's own service.
const CommandFilter &CommandFilter::submit() {
  static const CommandFilter filter({}, {DialogCommand::BeginTransaction, DialogCommand::EndTransaction,
                                         DialogCommand::UndoTransaction, DialogCommand::ImageUnlock,
                                         DialogCommand::ImageOverride, DialogCommand::ImageExitClientSession,
                                         DialogCommand::DismissSaveRecord});
  return filter;
}

// Ending and undoing share this stage; if a request carries both, they are applied in request
// order.
const CommandFilter &CommandFilter::transactionEnd() {
  static const CommandFilter filter({DialogCommand::EndTransaction, DialogCommand::UndoTransaction}, {});
  return filter;
}

// Transaction commands pass this filter although submit() refuses them, because they too need the
// factory and the stages.
const CommandFilter &CommandFilter::otherCommand() {
  static const CommandFilter filter(
      {}, {DialogCommand::ImageUnlock, DialogCommand::ImageOverride, DialogCommand::ImageExitClientSession,
           DialogCommand::DismissSaveRecord});
  return filter;
}

// The error is checked before each command, so after the first failure the caller's loop goes on
// but applies nothing more.
void CommandApplier::operator()(const Glue::SetCommand &command) const {
  // A missing service has nothing to apply to; the factory has reported why.
  if (service_ && !receiver_->hasError()) command.apply(*service_, *receiver_);
}

// ---- Environment ----

void DialogEnvironment::runImageOperation(const ImageCommandEntry &entry, const Glue::User &user,
                                          const Glue::Focus &focus, const Glue::Tag &tag, Glue::JError &error) {
  (ImageImpl::instance().*entry.operation)(user, focus, tag, error);
}

// runStages dereferences the returned factory even when error is set, because the error page's
// services come from it. An override therefore has to return a factory on failure too.
std::unique_ptr<Service::ServiceFactory> DialogEnvironment::makeFactory(const Glue::User &user,
                                                                        const Glue::Focus &focus,
                                                                        const Glue::Tag &tag, Glue::JError &error) {
  return Service::makeServiceFactory(user, focus, tag, error);
}

// ---- Session ----

DialogSession::DialogSession(std::unique_ptr<Glue::Request> request, bool outsideSpecialList,
                             OutputCallbackSource &receiver, std::string sourcePageName, Target &target,
                             const DialogRecord &fromRecord, const DialogRecord &toRecord,
                             DialogEnvironment &environment)
    : outsideSpecialList_(outsideSpecialList), request_(std::move(request)), receiver_(&receiver),
      sourcePageName_(std::move(sourcePageName)), target_(&target), fromRecord_(fromRecord), toRecord_(toRecord),
      environment_(&environment) {}

// The image operation comes before the factory is made, so the stages work with the image as that
// operation left it. runStages starts with its own fresh error, so a failed image operation does
// not stop them.
void DialogSession::run() {
  if (hasImageCommand()) runImageCommand();
  runStages();
}

namespace {

// Serves both as a test and as a lookup: null means that the command is not an image command.
const ImageCommandEntry *imageCommandOf(const Glue::SetCommand &command) {
  for (const ImageCommandEntry &entry : ImageCommandTable)
    if (entry.commandId == command.commandId()) return &entry;
  return nullptr;
}

} // namespace

bool DialogSession::hasImageCommand() const {
  return std::any_of(request_->commandsBegin(), request_->commandsEnd(),
                     [](const auto &command) { return imageCommandOf(*command) != nullptr; });
}

// Request order decides, not table order: for ImageOverride followed by ImageUnlock the override
// runs and the unlock is dropped.
void DialogSession::runImageCommand() {
  // Only the first image command runs; what it reports goes nowhere.
  for (auto it = request_->commandsBegin(); it != request_->commandsEnd(); ++it) {
    if (const ImageCommandEntry *entry = imageCommandOf(**it)) {
      Glue::JError scratch;
      environment_->runImageOperation(*entry, request_->user(), request_->focus(), request_->tag(), scratch);
      return;
    }
  }
}

bool DialogSession::hasOtherCommand() const {
  return std::any_of(request_->commandsBegin(), request_->commandsEnd(),
                     [](const auto &command) { return CommandFilter::otherCommand().accepts(*command); });
}

// Ends early when there is nothing to apply and nothing to show. A request to CC-INIT with just
// ImageUnlock stops here without making a factory, while one ordinary command is enough to run the
// stages even though no page follows.
void DialogSession::runStages() {
  if (!hasOtherCommand() && toRecord_.pageServicesBegin() == toRecord_.pageServicesEnd() &&
      toRecord_.getPageId() == 0 && toRecord_.getErrorPageId() == 0)
    return;

  // Shared by all stages below; a code set while making the factory already skips the three
  // command stages.
  Glue::JError error;
  // The key is read back from its text with the special-page flag: only a request for an
  // ordinary page lets the image issue its stamp.
  const Glue::Tag key = Glue::Tag::fromText(request_->tag().asText(), outsideSpecialList_);
  std::unique_ptr<Service::ServiceFactory> factory =
      environment_->makeFactory(request_->user(), request_->focus(), key, error);

  runTransactionStage(CommandFilter::transactionStart(), *factory, error);
  // The levels this request opened (a transaction start reports nothing, so all of them).
  const long opened = error.code() != 0 ? 0
                                        : std::count_if(request_->commandsBegin(), request_->commandsEnd(),
                                                        [](const auto &command) {
                                                          return CommandFilter::transactionStart().accepts(*command);
                                                        });
  // The opened count is fixed before this call. If the submit fails after two BeginTransaction
  // commands, two levels are undone below; if the start itself failed, the count is zero and
  // nothing is undone.
  runSubmitService(*factory, error);
  // Runs after the submit so that the submitted changes lie inside the transaction when it is
  // closed or undone.
  runTransactionStage(CommandFilter::transactionEnd(), *factory, error);
  // A failed step leaves the working copy as it was before the request: the levels it opened go,
  // and what its submit service changed in them before the failure goes with them.
  if (error.code() != 0 && opened > 0) undoOpenedLevels(*factory, opened);

  // Stays null if the row has no page for this outcome or the presentation factory refuses to
  // build one; the receiver is then not called at all.
  PresentationPtr page;
  if (error.code() == 0 && toRecord_.getPageId() != 0)
    page = createPage(*factory);
  else if (error.code() != 0 && toRecord_.getErrorPageId() != 0)
    page = createErrorPage(*factory, error);
  // Ownership passes to the receiver, so the page can outlive this session.
  if (page) receiver_->setSink(std::shared_ptr<OutputCallbackSink>(std::move(page)));
}

void DialogSession::applyCommands(const CommandFilter &filter, std::shared_ptr<Service::SetService> service,
                                  Glue::JError &error) {
  // Commands report through this receiver into the caller's error, which is how a failed command
  // stops the later stages.
  DialogErrorReceiver receiver(error);
  const CommandApplier applier(std::move(service), receiver);
  // One pass over the whole request for each stage, keeping request order within it. For commands
  // 25, 13, 26 the start stage applies 13 and the submit stage then applies 25 and 26.
  for (auto it = request_->commandsBegin(); it != request_->commandsEnd(); ++it)
    if (filter.accepts(**it)) applier(**it);
}

// Unlike the submit stage, this one fetches its service after finding a command for it, so a
// request without transaction commands leaves the save service alone here.
void DialogSession::runTransactionStage(const CommandFilter &filter, Service::ServiceFactory &factory,
                                        Glue::JError &error) {
  if (error.code() != 0) return;
  if (std::none_of(request_->commandsBegin(), request_->commandsEnd(),
                   [&filter](const auto &command) { return filter.accepts(*command); }))
    return;
  applyCommands(filter, factory.setService(ServiceId::CONTROLLER_SAVE, request_->focus(), error), error);
}

void DialogSession::runSubmitService(Service::ServiceFactory &factory, Glue::JError &error) {
  // Taken from the source row, since the commands come from that page's form. Zero means that the
  // page has no submit service, and its ordinary commands are then not applied.
  const int id = fromRecord_.getSubmitServiceId();
  if (error.code() != 0 || id == 0) return;
  // Fetched even when no command passes the filter.
  applyCommands(CommandFilter::submit(), factory.setService(id, request_->focus(), error), error);
}

// Reports go to a scratch error, so the failure that led here still chooses the error page and is
// the one it shows. The undo command is applied directly instead of through CommandApplier, so
// every level gets its undo even if an earlier one reports an error.
void DialogSession::undoOpenedLevels(Service::ServiceFactory &factory, long levels) {
  Glue::JError scratch;
  const std::shared_ptr<Service::SetService> save = factory.setService(ServiceId::CONTROLLER_SAVE, request_->focus(), scratch);
  if (!save) return;
  DialogErrorReceiver receiver(scratch);
  const Glue::SetNoParametersCommand undo(DialogCommand::UndoTransaction);
  for (long i = 0; i < levels; ++i) undo.apply(*save, receiver);
}

std::vector<ServiceHandle> DialogSession::collectServices(Service::ServiceFactory &factory,
                                                          DialogRecord::Iterator begin, DialogRecord::Iterator end) {
  // One scratch error for the whole list: the page always gets one handle per listed id.
  Glue::JError scratch;
  std::vector<ServiceHandle> handles;
  // Handles keep the order of the row's list, and an id listed twice is fetched twice: {12, 12}
  // gives two calls and two entries.
  for (auto it = begin; it != end; ++it) handles.push_back(factory.getService(*it, request_->focus(), scratch));
  return handles;
}

PresentationPtr DialogSession::createPage(Service::ServiceFactory &factory) {
  const std::vector<ServiceHandle> handles =
      collectServices(factory, toRecord_.pageServicesBegin(), toRecord_.pageServicesEnd());
  // The handle array lives just until this function returns, so the page has to take its own
  // copies. The call may also redirect the target, as page 26 does.
  return PresentationFactory().createPresentation(sourcePageName_, *target_, toRecord_.getPageId(), handles.data(),
                                                  handles.data() + handles.size());
}

// Uses the error services of the target row, not of the source row, and passes the error on so
// that the page can show it.
PresentationPtr DialogSession::createErrorPage(Service::ServiceFactory &factory, const Glue::JError &error) {
  const std::vector<ServiceHandle> handles =
      collectServices(factory, toRecord_.errorServicesBegin(), toRecord_.errorServicesEnd());
  return PresentationFactory().createPresentation(sourcePageName_, *target_, error, toRecord_.getErrorPageId(),
                                                  handles.data(), handles.data() + handles.size());
}

// ---- Controller ----

TopDialogImpl::TopDialogImpl() : environment_(&defaultEnvironment_) {}

// Drops the session before any member is destroyed, because it holds a pointer to an environment
// that may be the member defaultEnvironment_.
TopDialogImpl::~TopDialogImpl() { session_.reset(); }

TopDialogImpl &TopDialogImpl::instance() {
  static TopDialogImpl impl;
  return impl;
}

// The environment is not owned and must outlive its use here; null restores the default. A session
// that already exists keeps the environment it was created with.
void TopDialogImpl::setEnvironment(DialogEnvironment *environment) {
  environment_ = environment != nullptr ? environment : &defaultEnvironment_;
}

int TopDialogImpl::process(std::unique_ptr<Glue::Request> request, OutputCallbackSource &receiver, Target &target) {
  if (!request) return 0;
  // An empty or unknown name stands for row 0.
  const auto lookUp = [](const std::string &name, bool &unknown) -> const DialogRow & {
    const DialogRow *row = findDialogRecord(name);
    // An empty name counts as unknown even if a row with an empty name is found.
    unknown = name.empty() || row == nullptr;
    return row != nullptr ? *row : DialogTable[0];
  };
  bool fromUnknown = false;
  bool toUnknown = false;
  const DialogRow &fromRow = lookUp(request->sourcePage(), fromUnknown);
  const DialogRow &toRow = lookUp(request->targetPage(), toUnknown);
  // One unknown name is allowed, with row 0 taking its place. If both are unknown, the request is
  // destroyed on return and the previous session stays.
  if (fromUnknown && toUnknown) return 0;

  // Asks with the row's name rather than the requested one, so an unknown target is judged as row
  // 0.
  const bool outsideSpecialList = !isSpecialPage(toRow.name);
  // The page names have to be read before this point, because the request moves into the session.
  // The assignment also releases the previous session, and with it that session's request unless
  // someone else still holds the session.
  session_ = std::make_shared<DialogSession>(std::move(request), outsideSpecialList, receiver,
                                             std::string(fromRow.name), target, DialogRecord(fromRow),
                                             DialogRecord(toRow), *environment_);
  session_->run();
  return 0;
}

int TopDialog::process(std::unique_ptr<Glue::Request> request, OutputCallbackSource &receiver, Target &target) {
  return TopDialogImpl::instance().process(std::move(request), receiver, target);
}
