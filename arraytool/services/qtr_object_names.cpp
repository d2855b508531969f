// The reference forms of configuration scripts, read from an identifier or discovery service.
#include "base/qtr_string_dictionary.h"

#include "base/vocabulary.h"
#include "model/commands/glue.h"
#include "services/service_base.h"

namespace QTR {

namespace {

constexpr int LogicalDriveNumber = 1; // the logical drive's number counted from 1
constexpr int ArrayId = KeyId::ARRAY_ID;
constexpr int DriveBoxNumber = 30;
constexpr int DriveBoxName = 32;
constexpr int Bus = KeyId::BUS;
constexpr int HasBoxAddress = 83;
constexpr int OnRemoteBus = 94;
constexpr int HasSlot = KeyId::HAS_SLOT;
constexpr int IsFcal = KeyId::IS_FCAL;
constexpr int IsSlotEmbedded = KeyId::IS_SLOT_EMBEDDED;
constexpr int ScsiId = KeyId::SCSI_ID;
constexpr int SerialNumber = KeyId::SERIAL_NUMBER;
constexpr int Slot = KeyId::SLOT;
constexpr int WwId = KeyId::WW_ID;

void focusOn(const std::shared_ptr<Service::GetService> &service, const std::string &focusText) {
  if (auto *focussable = dynamic_cast<Service::Focussable *>(service.get()))
    focussable->setFocus(focusText);
}

bool isYes(Service::GetService &service, int id) { return service.getChoice(id) == Option::YES; }

} // namespace

std::string QTRStringDictionary::objectName(const std::string &focusText,
                                            const std::shared_ptr<Service::GetService> &service) const {
  if (!service)
    return {};
  const Glue::Focus focus(focusText);
  // The deepest level the focus names decides.
  int deepest = -1;
  for (int level = Glue::Focus::Levels - 1; level >= 0; --level)
    if (focus.has(static_cast<Glue::Focus::Level>(level))) {
      deepest = level;
      break;
    }
  switch (deepest) {
  case Glue::Focus::PhysicalDrive:
    return physicalDriveName(focusText, service);
  case Glue::Focus::LogicalDrive:
    return service->getText(LogicalDriveNumber);
  case Glue::Focus::Array:
    return service->getText(ArrayId);
  case Glue::Focus::Controller:
  case Glue::Focus::Discovery:
    return controllerName(focusText, service);
  default:
    return {};
  }
}

std::string QTRStringDictionary::objectNames(const std::list<std::string> &focusTexts,
                                             const std::shared_ptr<Service::GetService> &service) const {
  std::list<std::string> names;
  for (const std::string &focusText : focusTexts)
    names.push_back(objectName(focusText, service));
  return join(names);
}

std::string QTRStringDictionary::controllerName(const std::string &focusText,
                                                const std::shared_ptr<Service::GetService> &service) const {
  if (!service)
    return {};
  focusOn(service, focusText);
  Service::GetService &s = *service;
  const std::string blank(WordSeparator);
  // A controller reached over fibre is named by its world-wide name; one that reports no name (an
  // array controller behind a local controller, reached by LUN address, or a fibre box without a
  // world-wide name of its own) is named by the next form that fits, its serial number where it
  // reports one, so that a script can tell it from its neighbours.
  if (isYes(s, IsFcal)) {
    const std::string name = s.getText(WwId);
    if (!name.empty())
      return getChoiceName(WwnWord) + blank + name;
  }
  if (isYes(s, HasSlot))
    return getChoiceName(SlotWord) + blank + s.getText(Slot);
  if (isYes(s, IsSlotEmbedded))
    return getChoiceName(SlotWord) + blank + "0";
  if (isYes(s, OnRemoteBus) || !s.getText(SerialNumber).empty())
    return getChoiceName(SerialNumberWord) + blank + s.getText(SerialNumber);
  return getChoiceName(SlotWord) + blank + getChoiceName(UnknownWord);
}

std::string QTRStringDictionary::physicalDriveName(const std::string &focusText,
                                                   const std::shared_ptr<Service::GetService> &service) const {
  if (!service)
    return {};
  focusOn(service, focusText);
  Service::GetService &s = *service;
  const std::string separator(DriveSeparator);
  // Bays count from 1: a bay of 0 is the empty identify record of a drive that no longer answers
  // (a pulled member), whose place the controller knows only by port and SCSI id.
  if (isYes(s, HasBoxAddress)) {
    const std::string bay = s.getText(DriveBoxNumber);
    if (!bay.empty() && bay != "0")
      return s.getText(DriveBoxName) + separator + bay;
  }
  return s.getText(Bus) + separator + s.getText(ScsiId);
}

} // namespace QTR
