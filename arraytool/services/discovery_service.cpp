/*
 * Runs controller discovery through one shared engine and answers questions about a single
 * discovered controller. controllerChoices gives a focus text for each controller the engine
 * holds, and setFocus turns such a text into the copy kept in focused_, which the per-controller
 * getters read. Getters whose facts may depend on the current controller go through withFocused,
 * while the slot tests ask the copy directly. A new discovery does not touch focused_, so the
 * getters keep describing the old copy until setFocus is called again.
 */
#include "services/discovery_service.h"

#include "model/commands/commands.h"
#include "model/controller/scsi_controller.h"
#include "model/commands/data_atoms.h"
#include "model/discovery/discovery_engine.h"
#include "services/focussable_id_service_states.h"
#include "services/type_conversion.h"
#include "model/commands/values.h"

#include <cstring>

namespace Service {

namespace {
constexpr Option::EnChoice Normal = static_cast<Option::EnChoice>(88);
constexpr std::uint32_t SerialNumberBus = 4;
using property::upToZero;
} // namespace

DiscoveryService::DiscoveryService(ContextPtr context)
    : engine_(&DiscoveryEngine::instance()), context_(std::move(context)) {}

// The focused copy is owned and is destroyed here; the engine is the shared instance, so only the
// pointer to it is cleared.
DiscoveryService::~DiscoveryService() {
  focused_.reset();
  engine_ = nullptr;
}

bool DiscoveryService::isValid() const {
  // A focus is not required: the service is valid before setFocus has been called. The null tests
  // must stay ahead of the calls they guard.
  return signature_.isValid() && engine_ && engine_->isValid() && context_ && context_->isValid();
}

void DiscoveryService::setFocus(const std::string &focusText) {
  // The assignment destroys the previous copy, so no reference to it may be kept across this call.
  // A text that matches nothing therefore also loses the earlier focus.
  focused_ = engine_->getController(Glue::Focus(focusText));
}

// The text comes from the context given at construction, so setFocus does not change it. The FOCUS
// key is bound to focus(), not to this method.
std::string DiscoveryService::getFocus() const {
  Glue::Focus focus;
  if (context_)
    context_->visit(focus);
  return focus.asText();
}

ErrorIterator DiscoveryService::errorsBegin() const { return engine_->errorsBegin(); }
ErrorIterator DiscoveryService::errorsEnd() const { return engine_->errorsEnd(); }

// R appears in no argument, so each caller must name it. Without a focus the result is
// value-initialised: an empty string, or the choice whose value is zero.
template <class R, class F> R DiscoveryService::withFocused(F read) {
  if (!focused_)
    return R{};
  CurrentScope scope(*focused_);
  return read(*focused_);
}

Option::EnChoice DiscoveryService::controllerName() {
  return withFocused<Option::EnChoice>([](QScsiController &c) { return property::controllerName(c); });
}

Option::EnChoice DiscoveryService::hasBoxName() {
  return withFocused<Option::EnChoice>([](QScsiController &c) {
    // The preset is the answer if the call leaves the flag untouched, so an unanswered question
    // reads as no.
    bool supported = false;
    c.settings().supportsControllerName(supported);
    return TypeConversion::boolToYesNo(supported);
  });
}

Option::EnChoice DiscoveryService::hasSerialNumber() {
  // The answer depends on the bus alone: a device bus of 4 gives yes and 3 gives no. serialNumber
  // does not consult it.
  return withFocused<Option::EnChoice>(
      [](QScsiController &c) { return TypeConversion::boolToYesNo(c.getDeviceBus() == SerialNumberBus); });
}

Option::EnChoice DiscoveryService::isFcal() {
  return withFocused<Option::EnChoice>(
      [](QScsiController &c) { return TypeConversion::boolToYesNo(c.hasWorldWideName()); });
}

Option::EnChoice DiscoveryService::isRedundant() {
  return withFocused<Option::EnChoice>([](QScsiController &c) { return property::isRedundant(c); });
}

Option::EnChoice DiscoveryService::status() {
  // The controller is not examined; having a focus is enough to get this answer.
  return withFocused<Option::EnChoice>([](QScsiController &) { return Normal; });
}

Option::EnChoice DiscoveryService::isSlotEmbedded() {
  return focused_ ? TypeConversion::boolToYesNo(focused_->behaviour().isEmbedded()) : Option::NO_CHOICE;
}

Option::EnChoice DiscoveryService::isSlotUnknown() {
  return focused_ ? TypeConversion::boolToYesNo(focused_->behaviour().isLocationUnknown()) : Option::NO_CHOICE;
}

Option::EnChoice DiscoveryService::hasSlot() {
  return focused_ ? property::hasSlot(*focused_) : Option::NO_CHOICE;
}

// Needs no focus. The texts follow the engine's order and are in the form setFocus accepts.
TextList DiscoveryService::controllerChoices() {
  TextList texts;
  for (auto entry = engine_->begin(); entry != engine_->end(); ++entry)
    texts.push_back(Glue::Focus::makeControllerFocus(*entry).asText());
  return texts;
}

std::string DiscoveryService::boxName() {
  return withFocused<std::string>([](QScsiController &c) {
    STRING name(32);
    c.settings().getControllerName(name);
    return upToZero(name);
  });
}

std::string DiscoveryService::serialNumber() {
  return withFocused<std::string>([](QScsiController &) {
    // The atom is handed no controller, so it depends on the scope opened by withFocused; outside
    // it, the read could concern another controller.
    return upToZero(QCachedStringDataAtom<STRING, 32, QCmdSenseSubsystemInfo, 44>().get());
  });
}

std::string DiscoveryService::slot() {
  return withFocused<std::string>([](QScsiController &c) {
    // The slot number is tested first, so a controller without one gives an empty text.
    return c.behaviour().hasSlotNumber() ? TypeConversion::slotText(c) : std::string();
  });
}

std::string DiscoveryService::worldWideId() {
  return withFocused<std::string>([](QScsiController &c) { return property::worldWideId(c); });
}

// The receiver is left unused; what went wrong is read afterwards through errorsBegin and
// errorsEnd.
void DiscoveryService::discover(JErrorReceiver &) { engine_->discover(); }

namespace {
using S = DiscoveryService;
constexpr ReadBinding<S, Option::EnChoice> Choices[] = {
    bindRead<&S::controllerName>(S::CONTROLLER_NAME), bindRead<&S::hasBoxName>(S::HAS_BOXNAME),
    bindRead<&S::hasSerialNumber>(S::HAS_SERIAL_NUMBER), bindRead<&S::isFcal>(S::IS_FCAL),
    bindRead<&S::isRedundant>(S::IS_REDUNDANT),         bindRead<&S::status>(S::STATUS),
    bindRead<&S::hasSlot>(S::HAS_SLOT),                 bindRead<&S::isSlotEmbedded>(S::IS_SLOT_EMBEDDED),
    bindRead<&S::isSlotUnknown>(S::IS_SLOT_UNKNOWN),
};
constexpr ReadBinding<S, TextList> TextLists[] = {
    bindRead<&S::controllerChoices>(S::DISCOVERY_CONTROLLER_CHOICES),
    bindRead<&S::hbaChoices>(S::DISCOVERY_HBA_CHOICES),
};
constexpr ReadBinding<S, std::string> Texts[] = {
    bindRead<&S::boxName>(S::BOXNAME), bindRead<&S::serialNumber>(S::SERIAL_NUMBER), bindRead<&S::slot>(S::SLOT),
    bindRead<&S::worldWideId>(S::WW_ID), bindRead<&S::focus>(S::FOCUS),
};
constexpr ReadTable<S> Reads{.choices = Choices, .textLists = TextLists, .texts = Texts};
// The command carries no value, so it is bound under NoValue and the method takes just the
// receiver.
constexpr WriteBinding<S, NoValue> NoValues[] = {bindWrite<&S::discover>(S::DISCOVER)};
constexpr WriteTable<S> Writes{.noValues = NoValues};
} // namespace

const ReadTable<DiscoveryService> *DiscoveryService::readTable() { return &Reads; }
const WriteTable<DiscoveryService> *DiscoveryService::writeTable() { return &Writes; }

} // namespace Service
