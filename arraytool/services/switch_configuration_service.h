// The switch configuration service (id 36, read and write, focussable): the network settings of a
// fibre switch attached to the focused controller (addresses, community strings), its save, undo
// and identification light.
//
// The service works on a switch of the controller's switch list: the one the focus context names,
// or the first whose key equals the switch id of a focus text given later (none when no switch
// has it). Edits change the switch's working record in the request's controller; `SAVE` writes it
// to the switch at once when it differs from the record as last read, and a failed write keeps
// the edits and reports 1104. Without a selected switch commands change nothing and reads answer
// empty values.
//
// Values are checked before they reach the record: an address is exactly four elements of 0-255,
// a community at most 32 bytes; anything else is refused with 2561 (the command does not take
// that value) and changes nothing. The communities are credentials: they are never read back as
// text (`READ_COMMUNITY_STRING`/`WRITE_COMMUNITY_STRING` read as empty text, and asked as a
// choice answer YES when the field is set) and a posted empty value keeps the field.
#ifndef ZRV_ARRAYTOOL_SERVICES_SWITCH_CONFIGURATION_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_SWITCH_CONFIGURATION_SERVICE_H

#include "base/vocabulary.h"
#include "services/service_base.h"

#include <string>

class QScsiController;
class Switch;

namespace Service {

class SwitchConfigurationService : public Focussable {
public:
  struct Key {
    static constexpr int SWITCH_CONFIGURATION_TASKS = KeyId::SWITCH_CONFIGURATION_TASKS,
                         LINK_STATE = KeyId::LINK_STATE, POSITION = KeyId::POSITION,
                         IP_ADDRESS = KeyId::IP_ADDRESS,
                         IP_GATEWAY_ADDRESS = KeyId::IP_GATEWAY_ADDRESS,
                         IP_SUBNET_MASK = KeyId::IP_SUBNET_MASK,
                         MAX_COMMUNITY_STRING_LENGTH = KeyId::MAX_COMMUNITY_STRING_LENGTH,
                         FOCUS = KeyId::FOCUS, NAME = KeyId::NAME,
                         READ_COMMUNITY_STRING = KeyId::READ_COMMUNITY_STRING, SLOT = KeyId::SLOT,
                         WRITE_COMMUNITY_STRING = KeyId::WRITE_COMMUNITY_STRING;
  };
  struct Command {
    static constexpr int BLINK = CommandId::BLINK, SAVE = CommandId::SAVE,
                         UNBLINK = CommandId::UNBLINK, UNDO = CommandId::UNDO,
                         IP_ADDRESS = CommandId::IP_ADDRESS,
                         IP_GATEWAY_ADDRESS = CommandId::IP_GATEWAY_ADDRESS,
                         IP_SUBNET_MASK = CommandId::IP_SUBNET_MASK,
                         READ_COMMUNITY_STRING = CommandId::READ_COMMUNITY_STRING,
                         WRITE_COMMUNITY_STRING = CommandId::WRITE_COMMUNITY_STRING;
  };
  static constexpr int MaxCommunityLength = 32;
  // The refusal of an address or community that does not fit its field.
  static constexpr int RefusedValue = Glue::JError::NoHandler;

  explicit SwitchConfigurationService(ContextPtr context);
  ~SwitchConfigurationService() override;
  SwitchConfigurationService(const SwitchConfigurationService &) = delete;
  SwitchConfigurationService &operator=(const SwitchConfigurationService &) = delete;

  bool isValid() const override;
  // Selects the switch whose key is the text's switch id; a text without one changes nothing.
  void setFocus(const std::string &focusText) override;
  // The focus text of the controller.
  std::string getFocus() const override;
  Switch *selectedSwitch() const { return switch_; }

  ChoiceList tasks();
  Option::EnChoice linkState();
  Option::EnChoice position();
  Option::EnChoice hasReadCommunity();
  Option::EnChoice hasWriteCommunity();
  NumberList ipAddress();
  NumberList gatewayAddress();
  NumberList subnetMask();
  unsigned long long maxCommunityLength() { return MaxCommunityLength; }
  std::string focus();
  std::string name();
  std::string hiddenCommunity() { return std::string(); }
  std::string slot();

  void save(JErrorReceiver &receiver);
  void blink(JErrorReceiver &receiver);
  void unblink(JErrorReceiver &receiver);
  void undo(JErrorReceiver &receiver);
  void setIpAddress(const NumberList &value, JErrorReceiver &receiver);
  void setGatewayAddress(const NumberList &value, JErrorReceiver &receiver);
  void setSubnetMask(const NumberList &value, JErrorReceiver &receiver);
  void setReadCommunity(const std::string &value, JErrorReceiver &receiver);
  void setWriteCommunity(const std::string &value, JErrorReceiver &receiver);

  static const ReadTable<SwitchConfigurationService> *readTable();
  static const WriteTable<SwitchConfigurationService> *writeTable();

private:
  template <class Setter> void setAddress(const NumberList &value, JErrorReceiver &receiver, Setter set);
  template <class Setter> void setCommunity(const std::string &value, JErrorReceiver &receiver, Setter set);
  void refuse(JErrorReceiver &receiver);

  CSignature signature_;
  ContextPtr context_;
  QScsiController *controller_ = nullptr;
  Switch *switch_ = nullptr;
};

} // namespace Service

#endif
