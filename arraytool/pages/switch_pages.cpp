/*
 * Writes the switch wizard's data as JavaScript assignments and choice lists for the templates to
 * use. A request enters through writeData, which picks a writer by tag id; the writer reads the
 * switch's values from a service handle and sends them to the output. The handle positions follow
 * the constructor arguments, counted from zero. The variable names written here are what the
 * template scripts read, so renaming one means changing the templates too.
 */
#include "pages/switch_pages.h"

#include "base/vocabulary.h"
#include "pages/presentation_writer.h"

namespace {

namespace Key {
constexpr int IpAddress = KeyId::IP_ADDRESS;
constexpr int IpGatewayAddress = KeyId::IP_GATEWAY_ADDRESS;
constexpr int IpSubnetMask = KeyId::IP_SUBNET_MASK;
constexpr int ConfigurableSwitchChoices = KeyId::CONFIGURABLE_SWITCH_CHOICES;
constexpr int LinkState = KeyId::LINK_STATE;
constexpr int MaxCommunityStringLength = KeyId::MAX_COMMUNITY_STRING_LENGTH;
constexpr int Name = KeyId::NAME;
constexpr int ReadCommunityString = KeyId::READ_COMMUNITY_STRING;
constexpr int Slot = KeyId::SLOT;
constexpr int SwitchConfigurationTasks = KeyId::SWITCH_CONFIGURATION_TASKS;
constexpr int SwitchConfiguration = KeyId::SWITCH_CONFIGURATION;
constexpr int WriteCommunityString = KeyId::WRITE_COMMUNITY_STRING;
} // namespace Key

namespace Command {
constexpr int NewFocus = CommandId::NEW_FOCUS;
constexpr int NoCommand = CommandId::NO_COMMAND;
} // namespace Command

constexpr int ActiveLink = 1; // ACTIVE

// name = new Array(); then one quoted number per address byte. The gateway and mask elements keep
// the blank before "[" that the templates were written against (the same element in JavaScript).
void writeAddress(OutputCallback &out, const char *array, const char *elementBase, const Service::NumberList &bytes) {
  // Written even when the list is empty, so the script still finds an array, one of length 0.
  out.write(jsNewArray(array));
  // Counts the elements from 0: the bytes 10, 0, 0, 1 fill the elements 0 to 3 in that order. The
  // service's list sets the length; nothing here requires four bytes.
  std::uint32_t i = 0;
  for (const unsigned long long byte : bytes)
    out.write(jsAssignQuotedNumber(jsIndex(elementBase, i++), static_cast<long long>(byte)));
}

} // namespace

// Built once, on first use. The links are script statements rather than template names, so they
// rely on the page having beginTransactionForm, mainMenuForm and completeIpString. The utility's
// name is not a dictionary lookup but an expression that reads the script variable message, which
// must be in scope where the expression is evaluated.
const ChoiceTable &SwitchTaskTable() {
  static const ChoiceTable table = {
      {ChoiceId::SWITCH_CONFIG,
       ChoiceText{jsLoadString("PX_TAG_SW_YELMO_CONFIG"), jsLoadString("PX_TAG_SW_YELMO_CONFIG_DESC"),
                  "javascript: document.beginTransactionForm.submit(); return false;"}},
      {ChoiceId::SWITCH_UTILITY,
       ChoiceText{JsExpression("eval(\"message\")"), jsLoadString("PX_TAG_SW_UTILITY_TEXT_DESC"),
                  "javascript: OpenSwitchUtilityWindow( completeIpString ); document.mainMenuForm.submit(); return false;"}},
  };
  return table;
}

// ---- PxSW01 ----

PxSW01::PxSW01(ServiceHandle common, ServiceHandle tasks, ServiceHandle taskData, ServiceHandle switches)
    : WizardPage({std::move(common), std::move(tasks), std::move(taskData), std::move(switches)}) {}

void PxSW01::writeData(int tagId, OutputCallback &out) {
  if (tagId == Key::ConfigurableSwitchChoices) writeSwitchChoices(out);
}

// The list of switches comes from the task data at position 2, while position 3 is the service
// handed over for writing the single items. Swapping the two would ask the wrong service for the
// list.
void PxSW01::writeSwitchChoices(OutputCallback &out) {
  ChoiceDisplay display(out);
  writeSelectionList(display, Command::NewFocus, handle(3), handle(2)->getTextList(Key::ConfigurableSwitchChoices));
}

// ---- PxSW02 ----

PxSW02::PxSW02(ServiceHandle common, ServiceHandle switchFocus, ServiceHandle switchData)
    : WizardPage({std::move(common), std::move(switchFocus), std::move(switchData)}) {}

// The two tags are independent: each writer reads the link state for itself, so a template may ask
// for either one alone or for both in any order.
void PxSW02::writeData(int tagId, OutputCallback &out) {
  if (tagId == Key::SwitchConfigurationTasks)
    writeSwitchTasks(out);
  else if (tagId == Key::SwitchConfiguration)
    writeSwitchSettings(out);
}

void PxSW02::writeSwitchTasks(OutputCallback &out) {
  const ServiceHandle &switchData = handle(2);
  // Only the link state 1 counts as active; any other answer, 0 included, gives false.
  out.write(jsAssignBoolean("isActive", switchData->getChoice(Key::LinkState) == ActiveLink));
  const Service::ChoiceList tasks = switchData->getChoiceList(Key::SwitchConfigurationTasks);
  // The service's list is copied into the list type the table writer takes, keeping its order.
  // Calling front() on an empty list is undefined, so an empty list passes NO_CHOICE instead.
  ChoiceDisplay display(out);
  // The first task is the one marked.
  writeTableChoices(display, Command::NoCommand, SwitchTaskTable(), ChoiceIdList(tasks.begin(), tasks.end()),
                    tasks.empty() ? Option::NO_CHOICE : tasks.front());
}

// Writes the settings as separate variables. The link state goes out here as a dictionary text for
// display, whereas writeSwitchTasks writes the same test as the boolean isActive.
void PxSW02::writeSwitchSettings(OutputCallback &out) {
  const ServiceHandle &switchData = handle(2);
  const bool active = switchData->getChoice(Key::LinkState) == ActiveLink;
  out.write(jsAssignString("linkState", jsLoadString(active ? "PX_TAG_ACTIVE" : "PX_TAG_INACTIVE")));
  PresentationWriter(out).writeObject("switchPosition", jsLoadString("PX_TAG_SWITCH_SLOT"),
                                      switchData->getText(Key::Slot));
  out.write(jsAssignString("switchName", switchData->getText(Key::Name)));
  out.write(jsAssignNumber("maxCommunityString",
                           static_cast<long long>(switchData->getNumber(Key::MaxCommunityStringLength))));
  // The communities themselves never reach the browser: only whether each is set, which the
  // service answers when the community is asked as a choice.
  out.write(jsAssignString("readCommunityString", ""));
  out.write(jsAssignString("writeCommunityString", ""));
  // Only the answer YES gives true; any other answer reports the community as not set.
  out.write(jsAssignBoolean("readCommunityStringSet", switchData->getChoice(Key::ReadCommunityString) == Option::YES));
  out.write(jsAssignBoolean("writeCommunityStringSet", switchData->getChoice(Key::WriteCommunityString) == Option::YES));
  // The three addresses share one writer. The second argument names the array to create and the
  // third is the base for its elements, so both must name the same script variable, apart from the
  // trailing blank.
  writeAddress(out, "ip_address", "ip_address", switchData->getNumberList(Key::IpAddress));
  writeAddress(out, "ip_gateway_address", "ip_gateway_address ", switchData->getNumberList(Key::IpGatewayAddress));
  writeAddress(out, "ip_subnet_mask", "ip_subnet_mask ", switchData->getNumberList(Key::IpSubnetMask));
}
