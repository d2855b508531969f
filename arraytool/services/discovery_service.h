// The discovery service (read 17, errors 18, write 17): the controllers the last discovery found,
// facts about one of them (a private copy, focused by `setFocus`), the errors of the last
// discovery, and `DISCOVER`. Before a focus, or after one that names no discovered controller,
// the per-controller getters answer empty values.
#ifndef ZRV_ARRAYTOOL_SERVICES_DISCOVERY_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_DISCOVERY_SERVICE_H

#include "base/vocabulary.h"
#include "services/service_base.h"

#include <memory>
#include <string>

class DiscoveryEngine;
class QScsiController;

namespace Service {

class DiscoveryService {
public:
  // Key ids.
  static constexpr int CONTROLLER_NAME = KeyId::CONTROLLER_NAME, HAS_BOXNAME = KeyId::HAS_BOXNAME,
                       HAS_SERIAL_NUMBER = 94, IS_FCAL = KeyId::IS_FCAL,
                       IS_REDUNDANT = KeyId::IS_REDUNDANT, STATUS = KeyId::STATUS,
                       HAS_SLOT = KeyId::HAS_SLOT, IS_SLOT_EMBEDDED = KeyId::IS_SLOT_EMBEDDED,
                       IS_SLOT_UNKNOWN = KeyId::IS_SLOT_UNKNOWN,
                       DISCOVERY_CONTROLLER_CHOICES = KeyId::DISCOVERY_CONTROLLER_CHOICES,
                       DISCOVERY_HBA_CHOICES = KeyId::DISCOVERY_HBA_CHOICES,
                       BOXNAME = KeyId::BOXNAME, SERIAL_NUMBER = KeyId::SERIAL_NUMBER,
                       SLOT = KeyId::SLOT, WW_ID = KeyId::WW_ID, FOCUS = KeyId::FOCUS;
  // Command ids.
  static constexpr int DISCOVER = CommandId::DISCOVER;

  explicit DiscoveryService(ContextPtr context);
  ~DiscoveryService();
  bool isValid() const;

  // Focuses a private copy of the discovered controller the text names (none when it names none).
  void setFocus(const std::string &focusText);
  std::string getFocus() const;
  ErrorIterator errorsBegin() const;
  ErrorIterator errorsEnd() const;

  Option::EnChoice controllerName();
  Option::EnChoice hasBoxName();
  Option::EnChoice hasSerialNumber();
  Option::EnChoice isFcal();
  Option::EnChoice isRedundant();
  Option::EnChoice status();
  Option::EnChoice hasSlot();
  Option::EnChoice isSlotEmbedded();
  Option::EnChoice isSlotUnknown();
  TextList controllerChoices();
  TextList hbaChoices() { return {}; }
  std::string boxName();
  std::string serialNumber();
  std::string slot();
  std::string worldWideId();
  std::string focus() { return std::string(); }
  void discover(JErrorReceiver &receiver);

  static const ReadTable<DiscoveryService> *readTable();
  static const WriteTable<DiscoveryService> *writeTable();

private:
  // Runs `read` with the focused copy current; the empty value without a focused controller.
  template <class R, class F> R withFocused(F read);

  CSignature signature_;
  DiscoveryEngine *engine_;
  ContextPtr context_;
  std::unique_ptr<QScsiController> focused_;
};

} // namespace Service

#endif
