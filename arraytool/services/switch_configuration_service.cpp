/*
 * Serves reads and changes for one fibre switch of a controller. The constructor takes the
 * controller and switch from the context, setFocus can move the selection, and the remaining
 * methods work on whatever is then selected. Address and community edits pass through two shared
 * checking templates before they reach the switch, and save passes write errors on to the
 * receiver. The constant tables at the end bind key and command ids to these methods, so a new
 * method can be reached by id only once it is bound there.
 */
#include "services/switch_configuration_service.h"

#include "model/controller/scsi_controller.h"
#include "model/drives/one_path_context.h"
#include "services/error_converter.h"
#include "model/switches/switch.h"
#include "services/type_conversion.h"

#include <algorithm>

namespace Service {

namespace {
// Option::EnChoice has no names for these ids, so they are cast from the vocabulary. Its fixed
// 32-bit base type lets it hold ids beyond the named ones.
constexpr Option::EnChoice SwitchConfig = static_cast<Option::EnChoice>(ChoiceId::SWITCH_CONFIG);
constexpr Option::EnChoice LinkTask = static_cast<Option::EnChoice>(ChoiceId::SWITCH_UTILITY);
constexpr Option::EnChoice Left = static_cast<Option::EnChoice>(67);
constexpr unsigned long long MaxAddressByte = 255;

NumberList toList(const Switch::Address &address) { return NumberList(address.begin(), address.end()); }
} // namespace

SwitchConfigurationService::SwitchConfigurationService(ContextPtr context) : context_(std::move(context)) {
  // The two casts are independent, so a context may supply a controller, a switch, both or
  // neither. A null context makes both casts yield null, and the pointers keep their null
  // defaults.
  if (auto *part = dynamic_cast<const ScsiControllerContext *>(context_.get()))
    controller_ = part->controller();
  if (auto *part = dynamic_cast<const SwitchContext *>(context_.get()))
    switch_ = part->getSwitch();
}

SwitchConfigurationService::~SwitchConfigurationService() {
  // The pointers are cleared, not deleted: the service does not own the controller or the switch.
  // This body runs before context_ is destroyed.
  switch_ = nullptr;
  controller_ = nullptr;
}

bool SwitchConfigurationService::isValid() const {
  // A selected switch decides alone; the signature, context and controller are asked only when
  // there is none.
  if (switch_)
    return switch_->isValid();
  return signature_.isValid() && context_ && context_->isValid() && controller_ && controller_->isValid();
}

void SwitchConfigurationService::setFocus(const std::string &focusText) {
  const Glue::Focus focus(focusText);
  // Without a controller there is no list to search, so the current selection stays as it is.
  if (!focus.hasSwitchId() || !controller_)
    return;
  // Cleared before the search, so that an id no switch has ends with no selection instead of
  // leaving later edits to the earlier switch.
  switch_ = nullptr;
  const auto key = static_cast<std::uint16_t>(focus.switchId());
  for (auto it = controller_->getSwitchesBegin(); it != controller_->getSwitchesEnd(); ++it)
    if (it->getId() == key) {
      // The controller hands its switch list out read-only; the service edits the switch itself,
      // as the focus path does.
      switch_ = const_cast<Switch *>(&*it);
      break;
    }
}

// Names the controller only, even while a switch is selected; focus() is the one that adds the
// switch id.
std::string SwitchConfigurationService::getFocus() const {
  return controller_ ? TypeConversion::focusOf(*controller_).asText() : std::string();
}

ChoiceList SwitchConfigurationService::tasks() {
  if (!switch_)
    return {};
  // Configuration is offered for any selected switch, the link task only while its link is up.
  ChoiceList tasks{SwitchConfig};
  if (switch_->isLinkUp())
    tasks.push_back(LinkTask);
  return tasks;
}

Option::EnChoice SwitchConfigurationService::linkState() {
  return switch_ ? TypeConversion::toActiveChoice(switch_->isLinkUp() ? 1 : 0) : Option::NO_CHOICE;
}

Option::EnChoice SwitchConfigurationService::position() { return switch_ ? Left : Option::NO_CHOICE; }

Option::EnChoice SwitchConfigurationService::hasReadCommunity() {
  return switch_ ? TypeConversion::boolToYesNo(!switch_->readCommunity().empty()) : Option::NO_CHOICE;
}

Option::EnChoice SwitchConfigurationService::hasWriteCommunity() {
  return switch_ ? TypeConversion::boolToYesNo(!switch_->writeCommunity().empty()) : Option::NO_CHOICE;
}

NumberList SwitchConfigurationService::ipAddress() { return switch_ ? toList(switch_->ipAddress()) : NumberList(); }
NumberList SwitchConfigurationService::gatewayAddress() {
  return switch_ ? toList(switch_->gatewayAddress()) : NumberList();
}
NumberList SwitchConfigurationService::subnetMask() { return switch_ ? toList(switch_->subnetMask()) : NumberList(); }

std::string SwitchConfigurationService::focus() {
  if (!controller_)
    return std::string();
  // Starts from the controller's focus and adds the switch id when one is selected. refuse() uses
  // this text to say where an error belongs.
  Glue::Focus focus = TypeConversion::focusOf(*controller_);
  if (switch_)
    focus.setSwitchId(switch_->getId());
  return focus.asText();
}

std::string SwitchConfigurationService::name() { return switch_ ? switch_->switchName() : std::string(); }
std::string SwitchConfigurationService::slot() { return switch_ ? switch_->slotText() : std::string(); }

void SwitchConfigurationService::save(JErrorReceiver &receiver) {
  if (!switch_ || !controller_)
    return;
  QError error;
  switch_->save(error);
  // Success returns here, so the receiver hears nothing from a save that worked.
  if (error.code() == 0)
    return;
  receiver.noteParameter(Command::SAVE);
  // A named object, so that the scope lasts until the function returns and covers both the
  // converter and the loop below.
  CurrentScope scope(*controller_);
  TypeConversion::ErrorConverter converter(*controller_, error);
  // The converter can yield several entries for one QError, and each is passed on.
  for (const Glue::JError &entry : converter)
    receiver.receive(entry);
}

// blink, unblink and undo leave the receiver unused, but keep it so that they bind in the same
// table as save.
void SwitchConfigurationService::blink(JErrorReceiver &) {
  if (switch_)
    switch_->blink();
}

void SwitchConfigurationService::unblink(JErrorReceiver &) {
  if (switch_)
    switch_->unblink();
}

void SwitchConfigurationService::undo(JErrorReceiver &) {
  if (switch_)
    switch_->undo();
}

void SwitchConfigurationService::refuse(JErrorReceiver &receiver) {
  Glue::JError error(RefusedValue);
  error.setControllerContext(focus());
  receiver.receive(error);
}

// Setter is a pointer to a Switch member function, so the three address commands share one check
// and differ only in the field they set.
template <class Setter>
void SwitchConfigurationService::setAddress(const NumberList &value, JErrorReceiver &receiver, Setter set) {
  if (!switch_)
    return;
  Switch::Address address{};
  // The size test comes first, and it also keeps the transform below from writing past the array.
  // The range test runs on the 64-bit numbers because narrowing would hide the excess: 10, 0, 0,
  // 256 is refused here, while a cast alone would turn 256 into 0. An empty list is refused too.
  if (value.size() != address.size() ||
      std::any_of(value.begin(), value.end(), [](unsigned long long b) { return b > MaxAddressByte; })) {
    refuse(receiver);
    return;
  }
  std::transform(value.begin(), value.end(), address.begin(), [](unsigned long long b) { return std::uint8_t(b); });
  (switch_->*set)(address);
}

template <class Setter>
void SwitchConfigurationService::setCommunity(const std::string &value, JErrorReceiver &receiver, Setter set) {
  // An empty value returns without an error, because the community reads back as empty text and a
  // form may post that back unchanged.
  if (!switch_ || value.empty())
    return;
  // Counts bytes, not characters: 32 pass and 33 are refused whole, never shortened.
  if (value.size() > std::size_t(MaxCommunityLength)) {
    refuse(receiver);
    return;
  }
  (switch_->*set)(value);
}

void SwitchConfigurationService::setIpAddress(const NumberList &value, JErrorReceiver &receiver) {
  setAddress(value, receiver, &Switch::setIpAddress);
}
void SwitchConfigurationService::setGatewayAddress(const NumberList &value, JErrorReceiver &receiver) {
  setAddress(value, receiver, &Switch::setGatewayAddress);
}
void SwitchConfigurationService::setSubnetMask(const NumberList &value, JErrorReceiver &receiver) {
  setAddress(value, receiver, &Switch::setSubnetMask);
}
void SwitchConfigurationService::setReadCommunity(const std::string &value, JErrorReceiver &receiver) {
  setCommunity(value, receiver, &Switch::setReadCommunity);
}
void SwitchConfigurationService::setWriteCommunity(const std::string &value, JErrorReceiver &receiver) {
  setCommunity(value, receiver, &Switch::setWriteCommunity);
}

namespace {
using S = SwitchConfigurationService;
using K = S::Key;
using C = S::Command;
constexpr ReadBinding<S, ChoiceList> ChoiceLists[] = {bindRead<&S::tasks>(K::SWITCH_CONFIGURATION_TASKS)};
// The two community choices stand beyond the catalogue: the texts never leave the service.
constexpr ReadBinding<S, Option::EnChoice> Choices[] = {
    bindRead<&S::linkState>(K::LINK_STATE),
    bindRead<&S::position>(K::POSITION),
    bindRead<&S::hasReadCommunity>(K::READ_COMMUNITY_STRING),
    bindRead<&S::hasWriteCommunity>(K::WRITE_COMMUNITY_STRING),
};
// Keys are bound by the kind of value they answer, so a method's return type decides which table
// it belongs in.
constexpr ReadBinding<S, NumberList> NumberLists[] = {
    bindRead<&S::ipAddress>(K::IP_ADDRESS),
    bindRead<&S::gatewayAddress>(K::IP_GATEWAY_ADDRESS),
    bindRead<&S::subnetMask>(K::IP_SUBNET_MASK),
};
constexpr ReadBinding<S, unsigned long long> Numbers[] = {
    bindRead<&S::maxCommunityLength>(K::MAX_COMMUNITY_STRING_LENGTH)};
// The community keys stand both here and in Choices; the kind asked for picks the method. As text
// they reach hiddenCommunity, so no binding returns the stored string.
constexpr ReadBinding<S, std::string> Texts[] = {
    bindRead<&S::focus>(K::FOCUS),
    bindRead<&S::name>(K::NAME),
    bindRead<&S::hiddenCommunity>(K::READ_COMMUNITY_STRING),
    bindRead<&S::slot>(K::SLOT),
    bindRead<&S::hiddenCommunity>(K::WRITE_COMMUNITY_STRING),
};
// Kinds not named here keep the defaults of ReadTable. The designators must follow the order in
// which its members are declared.
constexpr ReadTable<S> Reads{
    .choiceLists = ChoiceLists, .choices = Choices, .numberLists = NumberLists, .numbers = Numbers, .texts = Texts};

constexpr WriteBinding<S, NoValue> NoValues[] = {
    bindWrite<&S::blink>(C::BLINK),
    bindWrite<&S::save>(C::SAVE),
    bindWrite<&S::unblink>(C::UNBLINK),
    bindWrite<&S::undo>(C::UNDO),
};
// The addresses are bound as number lists only. A field text such as "10+0+0+1" becomes such a
// list in makeCommand.
constexpr WriteBinding<S, NumberList> WriteNumberLists[] = {
    bindWrite<&S::setIpAddress>(C::IP_ADDRESS),
    bindWrite<&S::setGatewayAddress>(C::IP_GATEWAY_ADDRESS),
    bindWrite<&S::setSubnetMask>(C::IP_SUBNET_MASK),
};
// Bound as texts only. makeCommand turns a value of digits alone into a number, so a community
// such as 12345 has to be posted as "*12345" to arrive here as text.
constexpr WriteBinding<S, std::string> WriteTexts[] = {
    bindWrite<&S::setReadCommunity>(C::READ_COMMUNITY_STRING),
    bindWrite<&S::setWriteCommunity>(C::WRITE_COMMUNITY_STRING),
};
constexpr WriteTable<S> Writes{.noValues = NoValues, .numberLists = WriteNumberLists, .texts = WriteTexts};
} // namespace

// Both tables are constants shared by every instance of the service; callers must not free them.
const ReadTable<SwitchConfigurationService> *SwitchConfigurationService::readTable() { return &Reads; }
const WriteTable<SwitchConfigurationService> *SwitchConfigurationService::writeTable() { return &Writes; }

} // namespace Service
