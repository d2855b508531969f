/*
 * Serves the reads and commands of one request on its controller image. The constructor takes the
 * image out of the context and every method goes through that pointer: without an image, reads
 * answer NO or an empty value and commands do nothing. Inside a transaction the reads describe the
 * top level, since they ask the image for its current controller each time. The tables at the end
 * bind each key or command id to its method.
 */
#include "services/controller_save_service.h"

#include "model/controller/scsi_controller.h"
#include "services/type_conversion.h"

namespace Service {

ControllerSaveService::ControllerSaveService(ContextPtr context) : context_(std::move(context)) {
  // The parameter has already been moved from here, so the cast has to look at the member.
  if (auto *imageContext = dynamic_cast<ControllerImageContext *>(context_.get()))
    image_ = imageContext->image();
}

ControllerSaveService::~ControllerSaveService() { image_ = nullptr; }

namespace {
// Runs f while the controller is the process-wide current one. The result is held by value before
// the guard restores the previous state, so f must finish its reading inside the call.
template <class F> auto onCurrent(QScsiController &controller, F f) {
  CurrentScope guard(controller);
  auto result = f(controller);
  guard.restore();
  return result;
}
} // namespace

Option::EnChoice ControllerSaveService::isSavePossible() {
  if (!image_)
    return Option::NO;
  return onCurrent(image_->currentController(), [](QScsiController &c) {
    bool changed = false;
    c.hasConfigurationChanged(changed);
    return TypeConversion::boolToYesNo(changed);
  });
}

Option::EnChoice ControllerSaveService::hasDefinedLogicalDrives() {
  if (!image_)
    return Option::NO;
  return onCurrent(image_->currentController(),
                   [](QScsiController &c) { return TypeConversion::boolToYesNo(c.hasAnyLogicalDrive()); });
}

std::string ControllerSaveService::focus() {
  return image_ ? TypeConversion::focusOf(image_->currentController()).asText() : std::string();
}

TextList ControllerSaveService::plannedConfiguration() {
  if (!image_)
    return {};
  const std::vector<std::string> planned = image_->plannedConfiguration();
  return TextList(planned.begin(), planned.end());
}

void ControllerSaveService::save(JErrorReceiver &receiver) {
  if (!image_)
    return;
  // The commit has to come first, because the refresh throws the working copy away and with it
  // whatever was not yet written. The refresh runs even when the commit reported errors, so the
  // image then shows what the controller really holds.
  image_->commit(receiver);
  image_->refresh(receiver);
}

void ControllerSaveService::refresh(JErrorReceiver &receiver) {
  if (image_)
    image_->refresh(receiver);
}

void ControllerSaveService::reset(JErrorReceiver &) {
  if (image_)
    image_->discard();
}

void ControllerSaveService::beginTransaction(JErrorReceiver &) {
  if (image_)
    image_->beginTransaction();
}

void ControllerSaveService::endTransaction(JErrorReceiver &) {
  if (image_)
    image_->endTransaction();
}

void ControllerSaveService::undoTransaction(JErrorReceiver &) {
  if (image_)
    image_->undoTransaction();
}

namespace {
using S = ControllerSaveService;
// A method is reachable by id only through a row here, in the array that matches its result type.
constexpr ReadBinding<S, Option::EnChoice> Choices[] = {
    bindRead<&S::isSavePossible>(S::IS_SAVE_POSSIBLE),
    bindRead<&S::hasDefinedLogicalDrives>(S::HAS_DEFINED_LDRIVES),
};
constexpr ReadBinding<S, std::string> Texts[] = {bindRead<&S::focus>(S::FOCUS)};
constexpr ReadBinding<S, TextList> TextLists[] = {bindRead<&S::plannedConfiguration>(S::PLANNED_CONFIGURATION)};
constexpr ReadTable<S> Reads{.choices = Choices, .textLists = TextLists, .texts = Texts};
constexpr WriteBinding<S, NoValue> NoValues[] = {
    bindWrite<&S::save>(S::SAVE),
    bindWrite<&S::refresh>(S::REFRESH),
    bindWrite<&S::reset>(S::RESET),
    bindWrite<&S::beginTransaction>(S::BEGIN_TRANSACTION),
    bindWrite<&S::endTransaction>(S::END_TRANSACTION),
    bindWrite<&S::undoTransaction>(S::UNDO_TRANSACTION),
};
constexpr WriteTable<S> Writes{.noValues = NoValues};
} // namespace

const ReadTable<ControllerSaveService> *ControllerSaveService::readTable() { return &Reads; }
const WriteTable<ControllerSaveService> *ControllerSaveService::writeTable() { return &Writes; }

} // namespace Service
