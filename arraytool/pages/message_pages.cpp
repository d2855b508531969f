/*
 * Answers template tags with JavaScript that describes errors, messages, shared constants and
 * discovered controllers. Small tables map error codes to text names; for the critical page they
 * also decide the template, once when the page is made and again, for the text, when its tag is
 * written. The listing pages write one indexed object per entry and then the count, which scripts
 * use as the loop limit. The isValid checks come before write, because several writes use their
 * main service without testing it for null.
 */
#include "pages/message_pages.h"

#include "pages/error_tag_map.h"
#include "pages/presentation_writer.h"
#include "services/controller_image.h"
#include "services/save_records.h"
#include "services/service_base.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

// The names are views of string literals, so rows own nothing and stay valid for the whole run.
struct CodeText {
  std::int32_t code;
  std::string_view textName;
};

// The row for 516 must stay: the critical page falls back to it when a code is in none of its
// tables. The search is linear, so the ascending order is only for readers.
constexpr CodeText kCriticalMap[] = {
    {261, "PX_TAG_ERR_ARRAY_MEMORY"},
    {262, "PX_TAG_ERR_ARRAY_PARITY"},
    {268, "PX_TAG_ERR_CONTROLLER_SAVE"},
    {276, "PX_TAG_ERR_BAD_FW_FOR_16MB_CACHE"},
    {278, "PX_TAG_LOCK_ERROR"},
    {279, "PX_TAG_LOCK_FREE"},
    {280, "PX_TAG_LOCKED_BY_OTHER_MACHINE"},
    {281, "PX_TAG_LOCK_EXPIRED"},
    {284, "PX_TAG_ERR_INVALID_POWER_SUPPLY_REVISION_NUMBER"},
    {290, "PX_TAG_ERR_CONTROLLER_COMMUNICATIONS"},
    {298, "PX_TAG_ERR_CONTROLLER_REDUNDANT_NOT_EDITABLE"},
    {305, "PX_TAG_ERR_BIG_LOG_DRIVE_CANNOT_EDIT"},
    {312, "PX_TAG_ERR_FIRMWARE_SETTINGS_WRONG"},
    {516, "PX_TAG_ERR_INTERNAL"},
    {518, "PX_TAG_ERR_CONTROLLER_DROPPED"},
    {1027, "PX_TAG_CTRLR_OVERLAPPING_ARRAYS"},
    {1028, "PX_TAG_CTRLR_SPARE_NOT_SPARE"},
    {1044, "PX_TAG_ARRAY_LOG_DRIVES_OVERLAP"},
    {1055, "PX_TAG_LOG_DRIVE_VERSION_MISMATCH"},
    {2563, "PX_TAG_INVALID_TAG"},
    {2564, "PX_TAG_LOCKED_BY_OTHER_USER"},
};
// A row here does two things: it gives the code a text and moves it to the operation failure
// template. The host mode table below works the same way.
constexpr CodeText kOperationFailureMap[] = {
    {1065, "PX_TAG_LOG_DRIVE_INVALID_INCREASE_IN_OFFSET"},
    {1066, "PX_TAG_LOG_DRIVE_INVALID_DECREASE_IN_OFFSET"},
    {1075, "PX_TAG_CTRLR_LOG_DRIVE_TRANSFORMATION_MEMORY_TOO_SMALL"},
    {1104, "PX_TAG_SWITCH_SAVE_ERROR"},
    {2565, "PX_TAG_INVAID_FIRMWARE_IMAGE"}, // the template tables carry this spelling
};
constexpr CodeText kHostModeFailureMap[] = {
    {1093, "PX_TAG_CTRLR_NO_PHYSICAL_DRIVES_ERROR"},
    {1114, "PX_TAG_CTRLR_ALL_PHYSICAL_DRIVES_FAILED_ERROR"},
    {1119, "PX_TAG_CTRLR_HOST_MODE_ATTRIBUTE_LIST_FULL"},
};
// Adding or removing a row stops the build until the count here is changed too, so a row cannot
// get lost unnoticed.
static_assert(std::size(kCriticalMap) == 21 && std::size(kOperationFailureMap) == 5 &&
              std::size(kHostModeFailureMap) == 3);
// Codes for which the user may override. Each also needs a row in one of the text tables,
// otherwise it is replaced by 516 before the comparison and never matches.
constexpr std::array<std::int32_t, 3> kOverrideCodes = {281, 2563, 2564};

constexpr CodeText kDiscoveryErrorMap[] = {
    {258, "PX_TAG_ERR_COMMUNICATIONS"},
    {285, "PX_TAG_ERR_TWO_HOST_SAME_LOOP"},
};

// Taking the table by reference keeps its length in the type, so no size is passed. The result
// points into the table, or is null when the code is absent.
template <std::size_t N> const CodeText *find(const CodeText (&map)[N], std::int32_t code) {
  const auto *found = std::find_if(std::begin(map), std::end(map), [code](const CodeText &row) { return row.code == code; });
  return found == std::end(map) ? nullptr : found;
}

// The null test comes first, so an empty handle gives false instead of being dereferenced.
bool signedAndValid(const ServiceHandle &handle) { return handle && handle->hasSignature() && handle->isValid(); }

// The three message types, as the templates compare them.
void writeMessageTypes(OutputCallback &out) {
  out.write(jsAssignNumber("ERROR_MSG", 0));
  out.write(jsAssignNumber("WARNING_MSG", 1));
  out.write(jsAssignNumber("INFO_MSG", 2));
}

// The text of a message whose code has no text of its own; the code is its parameter.
JsPiece internalErrorText() { return JsPiece("Internal Error: <0>"); }

// Gives null both for an empty handle and for a service of another kind; callers treat that as a
// list without errors. The pointer is borrowed, so the handle must outlive it.
const Service::ErrorService *asErrorService(const ServiceHandle &handle) {
  return dynamic_cast<const Service::ErrorService *>(handle.get());
}

// The place of the drive the save's refusal named, as the configuration view names it.
JsExpression lostDriveName() {
  // The place comes from shared save records and not from the error itself, so it is whatever they
  // hold when the tag is written.
  const SaveRecords::DrivePlace &p = SaveRecords::lostDrivePlace();
  // Box 1 and bay 4 give
  // LoadString("PX_TAG_BOX")+"1"+LoadString("PX_TAG_COLON")+LoadString("PX_TAG_BAY")+"4". No piece
  // is ever empty, so the join cannot stop early.
  if (p.inBox)
    return jsConcat(jsLoadString("PX_TAG_BOX"), std::to_string(p.first), jsLoadString("PX_TAG_COLON"),
                    jsLoadString("PX_TAG_BAY"), std::to_string(p.second));
  return jsConcat(jsLoadString("PX_TAG_PORT"), std::to_string(p.first), jsLoadString("PX_TAG_COLON"),
                  jsLoadString("PX_TAG_SCSI_ID"), std::to_string(p.second));
}

} // namespace

// ---- PxErrorCritical ----

std::string_view PxErrorCritical::templateFor(std::int32_t code) {
  // The critical table is not consulted, so unknown codes also get the critical template: 1065
  // selects operation failure, 1093 host mode failure and 9999 critical. The two tables share no
  // code, so their order does not matter.
  if (find(kOperationFailureMap, code)) return ErrorTemplates::operationFailure;
  if (find(kHostModeFailureMap, code)) return ErrorTemplates::hostModeFailure;
  return ErrorTemplates::critical;
}

PxErrorCritical::PxErrorCritical(std::string sourcePage, Target &target, const Glue::JError &error,
                                 ServiceHandle service)
    : sourcePage_(std::move(sourcePage)), error_(error), service_(std::move(service)) {
  // The path is set during construction, so the page must exist before the target's path is used
  // to pick a template.
  target.setPath(std::string(templateFor(error_.code())));
}

bool PxErrorCritical::isValid() const { return Presentation::isValid() && signedAndValid(service_); }

void PxErrorCritical::write(const int &tagId, OutputCallback &out) {
  if (tagId == FocusKey) return writeFocusTag(service_, out);
  if (tagId == TagKey) return writeUserTag(service_, out);
  if (tagId != ErrorInfoKey) return;
  const std::int32_t code = error_.code();
  // Handled before the tables because this object takes the drive's place as an extra argument.
  // The early return also skips the override and lock variables.
  if (code == SaveRecords::DriveLostBeforeSave) {
    // The save refused: its text names the drive.
    PresentationWriter writer(out);
    writer.writeObject("option", jsLoadString("PX_TAG_ERR_DRIVE_LOST_BEFORE_SAVE"), lostDriveName(),
                       std::to_string(code));
    // The source page is held without its extension, which is added here.
    out.write(jsAssignString("sourcePage", sourcePage_ + ".htm"));
    out.write(jsAssignBoolean("canOverride", false));
    return;
  }
  const CodeText *entry = find(kCriticalMap, code);
  if (!entry) entry = find(kOperationFailureMap, code);
  if (!entry) entry = find(kHostModeFailureMap, code);
  // With 9999 no table has a row, so effective becomes 516 and the text is the internal error's,
  // while the parameter still shows 9999. With 1093 the row is found and effective stays 1093.
  const std::int32_t effective = entry ? code : InternalError;
  // After this line entry is non-null only because the critical table contains 516.
  if (!entry) entry = find(kCriticalMap, InternalError);
  PresentationWriter writer(out);
  // The parameter shows the real code, also where the text is the internal error's.
  writer.writeObject("option", jsLoadString(entry->textName), std::to_string(code));
  out.write(jsAssignString("sourcePage", sourcePage_ + ".htm"));
  // False is written first in all cases; for an override code a second statement follows, and the
  // later assignment wins in the script.
  out.write(jsAssignBoolean("canOverride", false));
  if (std::find(kOverrideCodes.begin(), kOverrideCodes.end(), effective) != kOverrideCodes.end())
    out.write(jsAssignBoolean("canOverride", true));
  // These three variables exist only for this code, so a script must not read them for other
  // errors.
  if (code == Glue::JError::LockedByOtherUser) {
    // Who holds the controller, since when (seconds since 1970, shown in the browser's time) and
    // whether Override would throw away changes of theirs.
    const ImageImpl::Holder holder =
        ImageImpl::instance().holderOf(Glue::Focus(service_ ? service_->getText(FocusKey) : std::string()));
    out.write(jsAssignString("lockHolder", holder.account));
    out.write(jsAssignNumber("lockedSince", static_cast<long long>(holder.since)));
    out.write(jsAssignBoolean("holderHasChanges", holder.hasUnsavedChanges));
  }
}

// ---- PxError ----

PxError::PxError(ServiceHandle common, ServiceHandle focus, ServiceHandle errors, ServiceHandle ids)
    : commonService_(std::move(common)), focusService_(std::move(focus)), errorService_(std::move(errors)),
      idService_(std::move(ids)) {}

// The error and id services are not required here. Without an error service the page is still
// valid and reports zero choices.
bool PxError::isValid() const {
  return Presentation::isValid() && signedAndValid(commonService_) && signedAndValid(focusService_);
}

void PxError::write(const int &tagId, OutputCallback &out) {
  if (tagId == FocusKey) return writeFocusTag(focusService_, out);
  if (tagId == TagKey) return writeUserTag(commonService_, out);
  if (tagId != ErrorInfoKey) return;
  writeMessageTypes(out);
  // Declared outside the branch because it is both the element index and, after the loop, the
  // number of choices.
  std::uint16_t i = 0;
  if (const Service::ErrorService *errors = asErrorService(errorService_)) {
    for (auto it = errors->errorsBegin(); it != errors->errorsEnd(); ++it, ++i) {
      PresentationWriter writer(out);
      const std::string name = jsIndex("option", i);
      const std::string code = std::to_string(it->code());
      // Zero is ERROR_MSG. Only the branch for tagged codes changes it, so entries with their own
      // message and entries without a text are shown as errors.
      std::int32_t messageType = 0;
      // The element object comes first, always: the entry's own message where it has one, the
      // labelled item of the failing object, the code's text alone where the entry names no object,
      // or the internal-error object where the code has no text.
      if (const std::string own = errors->messageText(*it); !own.empty()) {
        writer.writeObject(name, own, code);
      } else if (hasErrorTag(it->code())) {
        const ErrorTag tag = errorTagFor(it->code());
        messageType = tag.messageType;
        const Glue::Focus focus(it->text());
        // One id of any of the four kinds is enough to treat the entry's text as an item that can
        // be labelled.
        if (focus.hasControllerId() || focus.hasArrayId() || focus.hasLogicalDriveId() || focus.hasPhysicalDriveId())
          writer.writeLabelledItem(tag.expression, name, it->text(), idService_);
        else
          writer.writeObject(name, tag.expression, code);
      } else {
        writer.writeObject(name, internalErrorText(), code);
      }
      // Setting a property on a missing element would raise a script error, so this must follow
      // the object. The code is written as a quoted text, the message type as a number.
      out.write(jsAssignString(name + ".errorCode", code));
      out.write(jsAssignNumber(name + ".messageType", messageType));
    }
  }
  out.write(jsAssignNumber("numChoices", i));
}

// ---- PxData ----

PxData::PxData(ServiceHandle common) : commonService_(std::move(common)) {}

bool PxData::isValid() const { return Presentation::isValid() && signedAndValid(commonService_); }

void PxData::write(const int &tagId, OutputCallback &out) {
  // The constants are tied to the user tag, so a template gets them only where that tag stands;
  // the focus tag is not answered here.
  if (tagId != TagKey) return;
  writeUserTag(commonService_, out);
  PresentationWriter writer(out);
  writer.writeItemTypeName();
  writer.writeStatusConstants(); // UNKNOWN is written again here: scripts see the status 173
  writeMessageTypes(out);
  out.write(jsAssignString("serverOS", "Win32"));
}

// ---- PxCommon ----

PxCommon::PxCommon(ServiceHandle common, ServiceHandle row)
    : commonService_(std::move(common)), rowService_(std::move(row)) {}

// Both services are required because the user tag reads one, and the focus and save tags read the
// other.
bool PxCommon::isValid() const {
  return Presentation::isValid() && signedAndValid(commonService_) && signedAndValid(rowService_);
}

// A save step asks IS_SAVE_POSSIBLE of its row's save service: the arrays and logical drives the
// save would write, with the sizes the controller will hold.
void PxCommon::write(const int &tagId, OutputCallback &out) {
  if (tagId == FocusKey) writeFocusTag(rowService_, out);
  else if (tagId == TagKey) writeUserTag(commonService_, out);
  else if (tagId == KeyId::IS_SAVE_POSSIBLE) writePlannedConfiguration(rowService_, out);
}

// ---- PxCC00 ----

PxCC00::PxCC00(ServiceHandle discovery, ServiceHandle discoveryErrors)
    : discoveryService_(std::move(discovery)), discoveryErrors_(std::move(discoveryErrors)) {}

// The discovery service must be present, since write calls it without a null test.
bool PxCC00::isValid() const {
  return Presentation::isValid() && signedAndValid(discoveryService_) && signedAndValid(discoveryErrors_);
}

void PxCC00::write(const int &tagId, OutputCallback &out) {
  if (tagId != ControllerChoicesKey) return;
  std::uint16_t i = 0;
  if (const Service::ErrorService *errors = asErrorService(discoveryErrors_)) {
    PresentationWriter writer(out);
    for (auto it = errors->errorsBegin(); it != errors->errorsEnd(); ++it, ++i) {
      // Every counted entry gets its object, so the script never reads an unset error[i].
      const CodeText *entry = find(kDiscoveryErrorMap, it->code());
      // Code 258 gets its own text and a code outside the small table gets the internal error
      // text; both pass the real code as parameter. Both branches must be a JsPiece for the
      // conditional to have one type.
      writer.writeObject(jsIndex("error", i), entry ? JsPiece(jsLoadString(entry->textName)) : internalErrorText(),
                         std::to_string(it->code()));
    }
  }
  // Written outside the branch, so the script finds a zero count even without an error service.
  out.write(jsAssignNumber("numErrors", i));
  PresentationWriter writer(out);
  std::int32_t j = 0;
  for (const std::string &focus : discoveryService_->getTextList(ControllerChoicesKey))
    writer.writeController(jsIndex("option", static_cast<std::uint32_t>(j++)), focus, discoveryService_);
  // j has already moved past the last element: three controllers fill option[0] to option[2] and
  // give 3 here.
  out.write(jsAssignNumber("numChoices", j));
}
