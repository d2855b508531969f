/*
 * Answers the data tags of four wizard pages by writing JavaScript assignments and choice lists;
 * writeData gets one tag id and writes nothing for an id its page does not handle. Each
 * constructor passes its services to the base class in order, and the code reads them back by
 * position with handle(n), so the numbers must follow that order. Handle 2 supplies the drive
 * lists, states and connections. The two on/off pages differ only in their table of texts.
 */
#include "base/vocabulary.h"

#include "pages/selective_presentation_pages.h"

namespace {

namespace Key {
constexpr int HostModeSupport = KeyId::HAS_HOST_MODE_SUPPORT;
constexpr int HasRemovedAccess = KeyId::HAS_REMOVED_ACCESS;
constexpr int HbaWorldWideIds = KeyId::HBA_WW_IDS;
constexpr int HbaWorldWideIdsWithAccess = KeyId::HBA_WW_IDS_WITH_ACCESS;
constexpr int HbaWorldWideIdsAllLogicalDrives = KeyId::HBA_WW_IDS_ALL_LDRIVES;
constexpr int LogicalDriveId = KeyId::LDRIVE_ID;
constexpr int VlpLogicalDriveChoices = KeyId::VLP_LDRIVE_CHOICES;
constexpr int VlpState = KeyId::VLP_STATE;
} // namespace Key

namespace Command {
constexpr int AddAccessFor = CommandId::ADD_ACCESS_FOR;
constexpr int ConnectionName = CommandId::CONN_NAME;
constexpr int NewFocus = CommandId::NEW_FOCUS;
constexpr int RemoveAccessFor = CommandId::REMOVE_ACCESS_FOR;
constexpr int RemoveConnectionName = CommandId::REMOVE_CONN_NAME;
constexpr int VlpState = CommandId::VLP_STATE;
} // namespace Command

// Both generations offer the same two choices under the same names; only the descriptions vary.
// The link of each row stays empty.
ChoiceTable stateTable(const char *disableDescription, const char *enableDescription) {
  ChoiceTable t;
  t[28] = ChoiceText{jsLoadString("PX_TAG_DISABLE"), jsLoadString(disableDescription), ""}; // DISABLE
  t[35] = ChoiceText{jsLoadString("PX_TAG_ENABLE"), jsLoadString(enableDescription), ""};   // ENABLE
  return t;
}

void writeStateChoices(OutputCallback &out, const ServiceHandle &access, const ChoiceTable &table) {
  ChoiceDisplay display(out);
  writeChoiceNameList(display, Command::VlpState, table, access->getChoice(Key::VlpState));
}

// The host connections of the selected logical drive with the four connection commands; the
// connections with access are checked.
void writeConnections(ChoiceDisplay &display, const ServiceHandle &access) {
  // Both lists come from the same service in its present focus, so a caller that walks the drives
  // must point the service at one before each call.
  writeConnectionNames(display, Command::AddAccessFor, Command::RemoveAccessFor, Command::ConnectionName,
                       Command::RemoveConnectionName, access, access->getTextList(Key::HbaWorldWideIds),
                       access->getTextList(Key::HbaWorldWideIdsWithAccess));
}

} // namespace

const ChoiceTable &PresentationStateTable() {
  // Built on the first call, once even if several threads arrive together, and kept until the
  // program ends, so the returned reference stays valid.
  static const ChoiceTable table = stateTable("PX_TAG_VLP_DISABLE_DESC", "PX_TAG_VLP_ENABLE_DESC");
  return table;
}

const ChoiceTable &PresentationStateTableV2() {
  static const ChoiceTable table = stateTable("PX_TAG_VLPV2_DISABLE_DESC", "PX_TAG_VLPV2_ENABLE_DESC");
  return table;
}

// ---- PxUBSP01 ----

PxUBSP01::PxUBSP01(ServiceHandle common, ServiceHandle tasks, ServiceHandle taskData, ServiceHandle items)
    : WizardPage({std::move(common), std::move(tasks), std::move(taskData), std::move(items)}) {}

void PxUBSP01::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::VlpLogicalDriveChoices) return;
  ChoiceDisplay display(out);
  writeSelectionList(display, Command::NewFocus, handle(3), handle(2)->getTextList(Key::VlpLogicalDriveChoices));
}

// ---- PxUBSP02, PxUBSPV201 ----

PxUBSP02::PxUBSP02(ServiceHandle common, ServiceHandle access, ServiceHandle accessData)
    : WizardPage({std::move(common), std::move(access), std::move(accessData)}) {}

void PxUBSP02::writeData(int tagId, OutputCallback &out) {
  if (tagId == Key::VlpState) writeStateChoices(out, handle(2), PresentationStateTable());
}

PxUBSPV201::PxUBSPV201(ServiceHandle common, ServiceHandle access, ServiceHandle accessData)
    : WizardPage({std::move(common), std::move(access), std::move(accessData)}) {}

void PxUBSPV201::writeData(int tagId, OutputCallback &out) {
  if (tagId == Key::VlpState) writeStateChoices(out, handle(2), PresentationStateTableV2());
}

// ---- PxUBSP03 ----

PxUBSP03::PxUBSP03(ServiceHandle common, ServiceHandle access, ServiceHandle accessData, ServiceHandle items)
    : WizardPage({std::move(common), std::move(access), std::move(accessData), std::move(items)}) {}

void PxUBSP03::writeData(int tagId, OutputCallback &out) {
  const ServiceHandle &access = handle(2);
  switch (tagId) {
  case Key::HasRemovedAccess:
    out.write(jsAssignBoolean("hasRemovedAccess", access->getChoice(Key::HasRemovedAccess) == Option::YES));
    break;
  case Key::VlpState:
    // Any state but ENABLE gives true, not only DISABLE.
    out.write(jsAssignBoolean("redirect", access->getChoice(Key::VlpState) != Option::ENABLE));
    break;
  // The braces give the display its own scope; without them the later case labels would jump past
  // its initialization, which C++ rejects.
  case Key::HbaWorldWideIds: {
    ChoiceDisplay display(out);
    writeConnections(display, access);
    break;
  }
  case Key::HbaWorldWideIdsAllLogicalDrives:
    writeAllLogicalDrives(out);
    break;
  default:
    break;
  }
}

// Writes two arrays that work together: logicalDrive holds the drives' focus texts by number, and
// each text is the key of that drive's connections in hbaOptions. With no drives numLogicalDrives
// is 0, and the two values taken from the first drive are not written.
void PxUBSP03::writeAllLogicalDrives(OutputCallback &out) {
  const ServiceHandle &access = handle(2);
  const ServiceHandle &items = handle(3);
  out.write(jsNewArray("hbaOptions"));
  out.write(jsNewArray("logicalDrive"));
  // Fetched before the loop, because the loop moves the focus of this same service.
  const Service::TextList drives = access->getTextList(Key::VlpLogicalDriveChoices);
  std::uint32_t i = 0;
  for (const std::string &drive : drives) {
    out.write(jsAssignString(jsIndex("logicalDrive", i), drive));
    // The drive's focus text is a key of the table, written as an escaped literal.
    const std::string element = jsKeyIndex("hbaOptions", drive);
    // The element has to exist before the script can set ldriveId on it.
    out.write(jsNewArray(element));
    pointServiceAt(items, drive);
    if (i == 0) out.write(jsAssignString("connectionNameFocus", drive));
    out.write(jsAssignString(element + ".ldriveId", items->getText(Key::LogicalDriveId)));
    // Must come before the host mode and connection reads below, which answer for the focused
    // drive.
    pointServiceAt(access, drive);
    if (i == 0)
      out.write(jsAssignBoolean("controllerHasHostMode", access->getChoice(Key::HostModeSupport) == Option::YES));
    ChoiceDisplay display(out);
    // Directs the list and its count to this drive's element, so the drives do not overwrite each
    // other's connections.
    display.setOptionName(element);
    display.setCountName(element + ".numChoices");
    writeConnections(display, access);
    ++i;
  }
  out.write(jsAssignNumber("numLogicalDrives", i));
}
