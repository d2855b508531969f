/*
 * Reads and edits the options of an image's automatic configurator on behalf of the service
 * tables. The option values stay in the configurator; the service holds two borrowed pointers, and
 * the readers convert the configurator's integer codes into choices on each call. Setters convert
 * the other way and run inside change(), which applies the plan straight after the edit. The
 * constant tables at the end tie key and command ids to the methods, grouped by the type of value
 * that is read or written.
 */
#include "services/auto_configuration_service.h"

#include "services/controller_image.h"
#include "services/type_conversion.h"

#include "model/autoconfig/auto_configurator.h"
#include "model/controller/scsi_controller.h"

namespace Service {

namespace {
// Gives one choice per code and keeps the configurator's order, so duplicates would stay
// duplicates and an empty vector gives an empty list.
template <class F> ChoiceList choicesOf(const std::vector<std::int32_t> &values, F toChoice) {
  ChoiceList list;
  for (std::int32_t value : values)
    list.push_back(toChoice(value));
  return list;
}
} // namespace

AutoConfigurationService::AutoConfigurationService(ContextPtr context) {
  // The cast yields null both for an empty context and for a context of another type. In either
  // case the two members keep their null defaults and the readers fall back to empty results.
  const auto *imageContext = dynamic_cast<const ControllerImageContext *>(context.get());
  if (Images::ControllerImage *image = imageContext ? imageContext->image() : nullptr) {
    // Both addresses point into the image and the context is not kept as a member, so the image
    // must outlive this service.
    controller_ = &image->currentController();
    configurator_ = &image->autoConfigurator();
  }
}

AutoConfigurationService::~AutoConfigurationService() {
  // Neither object is owned here, so the pointers are cleared and nothing is deleted.
  controller_ = nullptr;
  configurator_ = nullptr;
}

bool AutoConfigurationService::isValid() const {
  // The readers do not consult this test. Each one checks just the pointer it uses, so focus() can
  // still answer when there is no configurator.
  return signature_.isValid() && controller_ && controller_->isValid() && configurator_;
}

std::string AutoConfigurationService::focus() {
  return controller_ ? TypeConversion::focusOf(*controller_).asText() : std::string();
}

Option::EnChoice AutoConfigurationService::policy() {
  return configurator_ ? TypeConversion::toAutoConfigPolicyChoice(configurator_->getPolicy()) : Option::NO_CHOICE;
}

ChoiceList AutoConfigurationService::policyChoices() {
  if (!configurator_)
    return {};
  // evaluate() supplies both the offered policies and the default one; resetPolicy() takes its
  // value from the same result.
  return choicesOf(configurator_->evaluate().offered, TypeConversion::toAutoConfigPolicyChoice);
}

Option::EnChoice AutoConfigurationService::migrationOption() {
  return configurator_ ? TypeConversion::toMigrationChoice(configurator_->getMigrationOption()) : Option::NO_CHOICE;
}

ChoiceList AutoConfigurationService::migrationChoices() {
  if (!configurator_)
    return {};
  return choicesOf(configurator_->getMigrationChoices().offered, TypeConversion::toMigrationChoice);
}

Option::EnChoice AutoConfigurationService::maxRaid() {
  return configurator_ ? TypeConversion::toRaidChoice(configurator_->getMaxRaid()) : Option::NO_CHOICE;
}

ChoiceList AutoConfigurationService::maxRaidChoices() {
  if (!configurator_)
    return {};
  return choicesOf(configurator_->getRaidChoices(), TypeConversion::toRaidChoice);
}

Option::EnChoice AutoConfigurationService::spare() {
  return configurator_ ? TypeConversion::boolToYesNo(configurator_->getSpareOption()) : Option::NO_CHOICE;
}

Option::EnChoice AutoConfigurationService::spareChoices() {
  // The answer depends on the highest RAID level in force at the time of the call, so it has to be
  // read again after setMaxRaid() or resetMaxRaid().
  return configurator_ ? TypeConversion::boolToYesNo(configurator_->isSpareAvailable(configurator_->getMaxRaid()))
                       : Option::NO_CHOICE;
}

template <class F> void AutoConfigurationService::change(F f) {
  if (!configurator_)
    return;
  // The edit must come before apply(), because the plan is drawn from the options in force.
  // apply() runs even when the new value equals the old one; without a configurator neither step
  // happens.
  f(*configurator_);
  configurator_->apply();
}

void AutoConfigurationService::setPolicy(Option::EnChoice choice, JErrorReceiver &) {
  // Capturing the choice by reference is sound because change() runs the lambda before it returns
  // and does not store it.
  change([&](AutoConfigurator &c) { c.setPolicy(TypeConversion::fromAutoConfigPolicyChoice(choice)); });
}
void AutoConfigurationService::resetPolicy(JErrorReceiver &) {
  // The default is worked out afresh at the moment of the reset, not remembered from an earlier
  // evaluation.
  change([](AutoConfigurator &c) { c.setPolicy(c.evaluate().byDefault); });
}
void AutoConfigurationService::setMigrationOption(Option::EnChoice choice, JErrorReceiver &) {
  change([&](AutoConfigurator &c) { c.setMigrationOption(TypeConversion::fromMigrationChoice(choice)); });
}
void AutoConfigurationService::resetMigrationOption(JErrorReceiver &) {
  change([](AutoConfigurator &c) { c.chooseDefaultMigrationOption(); });
}
// The highest level's setter also sets the spare option to whether the level can take a spare.
void AutoConfigurationService::setMaxRaid(Option::EnChoice choice, JErrorReceiver &) {
  change([&](AutoConfigurator &c) { c.setMaxRaid(TypeConversion::fromRaidChoice(choice)); });
}
void AutoConfigurationService::resetMaxRaid(JErrorReceiver &) {
  change([](AutoConfigurator &c) { c.chooseDefaultMaxRaid(); });
}
void AutoConfigurationService::setSpare(Option::EnChoice choice, JErrorReceiver &) {
  change([&](AutoConfigurator &c) { c.setSpareOption(TypeConversion::fromYesNoChoice(choice) != 0); });
}
void AutoConfigurationService::resetSpare(JErrorReceiver &) {
  change([](AutoConfigurator &c) { c.chooseDefaultSpareOption(); });
}

namespace {
using S = AutoConfigurationService;
constexpr ReadBinding<S, ChoiceList> ChoiceLists[] = {
    bindRead<&S::migrationChoices>(S::AUTO_CONFIG_MIGRATION_CHOICES),
    bindRead<&S::policyChoices>(S::AUTO_CONFIG_POLICY_CHOICES),
    bindRead<&S::maxRaidChoices>(S::AUTO_CONFIG_MAX_RAID_CHOICES),
};
// spareChoices belongs in this table and not among the lists, since it returns a single choice;
// the binding's value type has to match the method's return type.
constexpr ReadBinding<S, Option::EnChoice> Choices[] = {
    bindRead<&S::migrationOption>(S::AUTO_CONFIG_MIGRATION_OPTION),
    bindRead<&S::policy>(S::AUTO_CONFIG_POLICY),
    bindRead<&S::spareChoices>(S::AUTO_CONFIG_SPARE_CHOICES),
    bindRead<&S::maxRaid>(S::AUTO_CONFIG_MAX_RAID),
    bindRead<&S::spare>(S::AUTO_CONFIG_SPARE),
};
constexpr ReadBinding<S, std::string> Texts[] = {bindRead<&S::focus>(S::FOCUS)};
constexpr ReadTable<S> Reads{.choiceLists = ChoiceLists, .choices = Choices, .texts = Texts};

// These are the same four command ids as in WriteChoices below. Whether a command carries a value
// decides between reset and set, so a new option needs an entry in both tables.
constexpr WriteBinding<S, NoValue> NoValues[] = {
    bindWrite<&S::resetPolicy>(S::SET_POLICY),
    bindWrite<&S::resetMigrationOption>(S::SET_MIGRATION_OPTION),
    bindWrite<&S::resetMaxRaid>(S::SET_MAX_RAID),
    bindWrite<&S::resetSpare>(S::SET_SPARE),
};
constexpr WriteBinding<S, Option::EnChoice> WriteChoices[] = {
    bindWrite<&S::setPolicy>(S::SET_POLICY),
    bindWrite<&S::setMigrationOption>(S::SET_MIGRATION_OPTION),
    bindWrite<&S::setMaxRaid>(S::SET_MAX_RAID),
    bindWrite<&S::setSpare>(S::SET_SPARE),
};
constexpr WriteTable<S> Writes{.noValues = NoValues, .choices = WriteChoices};
} // namespace

// The tables have static storage, so the returned pointers stay valid for the whole run and
// callers must not free them.
const ReadTable<AutoConfigurationService> *AutoConfigurationService::readTable() { return &Reads; }
const WriteTable<AutoConfigurationService> *AutoConfigurationService::writeTable() { return &Writes; }

} // namespace Service
