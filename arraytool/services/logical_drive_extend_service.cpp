/*
 * Tells how far a logical drive can grow, answers questions about its extension check, and writes
 * a new size. Each read or write asks the drive for its own extension aspect, so the drive is the
 * only state that carries over from one call to the next. The four check-based reads go through
 * advice() and differ in which part of its result they look at. setSize checks first and applies
 * only what passes; a refusal goes to the receiver as a converted error.
 */
#include "services/logical_drive_extend_service.h"

#include "model/aspects/logical_drive_extension_aspect.h"
#include "model/controller/scsi_controller.h"
#include "model/drives/logical_drive.h"
#include "model/rules/logical_drive_rules.h"
#include "services/error_converter.h"
#include "services/type_conversion.h"

#include <sstream>

namespace Service {

LogicalDriveExtendService::LogicalDriveExtendService(ContextPtr context) : context_(std::move(context)) {
  const ContextSubjects parts = contextSubjects(*context_);
  controller_ = parts.controller;
  drive_ = parts.drive;
}

LogicalDriveExtendService::~LogicalDriveExtendService() {
  controller_ = nullptr;
  drive_ = nullptr;
}

// A drive is required here as well as a controller, since the reads and the command all work on
// it.
bool LogicalDriveExtendService::isValid() const {
  return signature_.isValid() && controller_ && controller_->isValid() && drive_ && drive_->isValid();
}

std::string LogicalDriveExtendService::focus() { return drive_ ? TypeConversion::focusText(drive_->context()) : ""; }

NumberList LogicalDriveExtendService::sizeChoices() {
  if (!drive_)
    return {};
  auto aspect = drive_->getExtensionAspect();
  if (!aspect)
    return {};
  const unsigned long long present = aspect->getCurrentSize();
  // These are the two ends of a range, not a list of steps: a current size of 1000 with a maximum
  // extension of 500 gives 1000 and 1500.
  return {present, present + aspect->getMaximumExtension()};
}

LogicalDriveExtendService::Advice LogicalDriveExtendService::advice() {
  // The defaults are the answer when there is no drive or no aspect: not passed, a fresh error and
  // version 0.
  Advice advice;
  if (!drive_)
    return advice;
  auto aspect = drive_->getExtensionAspect();
  if (aspect)
    advice.passed = checkLogicalDriveExtension(*aspect, advice.error, advice.version);
  return advice;
}

Option::EnChoice LogicalDriveExtendService::isExtensionImpossible() {
  // A drive without an aspect counts as impossible, because passed keeps its default of false.
  // Only a missing drive gives NO_CHOICE.
  return drive_ ? TypeConversion::boolToYesNo(!advice().passed) : Option::NO_CHOICE;
}

Option::EnChoice LogicalDriveExtendService::isNotExtendable() {
  // Yes for this one code only. A check refused for another reason answers no here, while
  // isExtensionImpossible still answers yes.
  return TypeConversion::boolToYesNo(advice().error.code() == extensionerror::NoExtensionLimit);
}

Option::EnChoice LogicalDriveExtendService::hasExtensionSize() {
  // Must test the same code as extensionSize, so that a yes here goes with a version text there.
  return TypeConversion::boolToYesNo(advice().error.code() == extensionerror::UpgradeFirmwareToVersion);
}

// The firmware version that comes with 793, in a text stream's default notation.
std::string LogicalDriveExtendService::extensionSize() {
  // One call supplies both the code and the version, so the two belong to the same check.
  const Advice found = advice();
  if (found.error.code() != extensionerror::UpgradeFirmwareToVersion)
    return {};
  std::ostringstream text;
  // Default notation drops trailing zeros: 2.10 comes out as 2.1 and 3.0 as 3.
  text << found.version;
  return text.str();
}

void LogicalDriveExtendService::setSize(const unsigned long long &sectors, JErrorReceiver &receiver) {
  if (!controller_ || !drive_)
    return;
  auto aspect = drive_->getExtensionAspect();
  if (!aspect)
    return;
  QError error;
  // The aspect takes the size as two 32-bit halves: 4294967312 sectors, which is 2^32 + 16, gives
  // low 16 and high 1.
  const auto low = static_cast<std::uint32_t>(sectors), high = static_cast<std::uint32_t>(sectors >> 32);
  if (aspect->checkExtension(low, high, error)) {
    // The extension is set before it is applied, on the same aspect that passed the check. Success
    // ends here, with nothing sent to the receiver.
    aspect->setExtension(low, high);
    aspect->applyExtension();
    return;
  }
  receiver.noteParameter(LDRIVE_SIZE, &sectors);
  CurrentScope scope(*controller_);
  receiver.receive(TypeConversion::ErrorConverter(*controller_, error).first());
}

namespace {
using S = LogicalDriveExtendService;
constexpr ReadBinding<S, Option::EnChoice> Choices[] = {
    bindRead<&S::isExtensionImpossible>(S::IS_EXTENSION_IMPOSSIBLE),
    bindRead<&S::isNotExtendable>(S::IS_LDRIVE_NOT_EXTENDABLE),
    bindRead<&S::hasExtensionSize>(S::HAS_EXTENSION_SIZE),
};
constexpr ReadBinding<S, NumberList> NumberLists[] = {bindRead<&S::sizeChoices>(S::LDRIVE_SIZE_CHOICES)};
constexpr ReadBinding<S, std::string> Texts[] = {
    bindRead<&S::extensionSize>(S::EXTENSION_SIZE),
    bindRead<&S::focus>(S::FOCUS),
};
constexpr ReadTable<S> Reads{.choices = Choices, .numberLists = NumberLists, .texts = Texts};
constexpr WriteBinding<S, unsigned long long> WriteNumbers[] = {bindWrite<&S::setSize>(S::LDRIVE_SIZE)};
constexpr WriteTable<S> Writes{.numbers = WriteNumbers};
} // namespace

const ReadTable<LogicalDriveExtendService> *LogicalDriveExtendService::readTable() { return &Reads; }
const WriteTable<LogicalDriveExtendService> *LogicalDriveExtendService::writeTable() { return &Writes; }

} // namespace Service
