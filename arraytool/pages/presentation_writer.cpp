/*
 * Turns the answers of a read service into script text that describes controllers, arrays, drives
 * and the like. The item methods point the service at the object of the focus text, create the
 * script object, then read answers and write them as fields, so what they read depends on the
 * focus set last. The const name, state and image methods write nothing: they return text read
 * from the service given to setFocusService, which must come first. Both groups share the readers
 * and the table from choice ids to string tags, whose empty result marks an id without text.
 */
#include "pages/presentation_writer.h"

#include "model/commands/glue.h"
#include "services/service_base.h"
#include "pages/size_format.h"
#include "base/string_dictionary.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <sstream>

namespace P = WriterParameter;
namespace C = WriterChoice;

// writeItemTypeName hands these to the scripts as number variables, so a script can compare an
// item's itemType field, filled from the same constants, with a name.
const ItemTypeName kItemTypeNames[9] = {
    {"CONTROLLER", ItemType::CONTROLLER},         {"ARRAY", ItemType::ARRAY},
    {"LOGICAL_DRIVE", ItemType::LOGICAL_DRIVE},   {"PHYSICAL_DRIVE", ItemType::PHYSICAL_DRIVE},
    {"UNUSED_SPACE", ItemType::UNUSED_SPACE},     {"TAPE_DRIVE", ItemType::TAPE_DRIVE},
    {"UNASSIGNED_DRIVE", ItemType::UNASSIGNED_DRIVE}, {"SWITCH", ItemType::SWITCH},
    {"UNKNOWN", ItemType::UNKNOWN},
};

// NORMAL, FAILED, DEGRADED, REBUILDING, WRONG_DRIVE_REPLACED, PHY_DRIVE_MISCONNECTED, EXPANDING,
// LOG_DRIVE_NOT_AVAILABLE, QUEUED_FOR_EXPANSION, QUEUED_FOR_REBUILDING, PARITY_INITIALIZING,
// UNKNOWN, ONLINE.
const int kStatusChoiceIds[13] = {88, 42, 25, 131, 181, 121, 39, 72, 123, 124, 94, 173, 92};

namespace {

// Ids 100 and 115 have no choice name; RAID01 and RAID1 share one text.
constexpr ChoiceTextRow kChoiceTexts[] = {
    {170, ""},
    {32, "PX_TAG_EISA_PLIMSOR"},
    {45, "PX_TAG_FIBRE_GLISSOM"},
    {47, "PX_TAG_FIBRE_TRAMONTEL_EL"},
    {97, "PX_TAG_PCI_FRELWICK"},
    {98, "PX_TAG_PCI_VUNT"},
    {99, "PX_TAG_PCI_PLIMSOR"},
    {100, "PX_TAG_PCI_PLIMSOR_DH"},
    {101, "PX_TAG_PCI_PLIMSOR_3"},
    {102, "PX_TAG_PCI_YOTH"},
    {105, "PX_TAG_PCI_BRAMBLEWISP"},
    {106, "PX_TAG_PCI_TALVANE"},
    {108, "PX_TAG_PCI_MERROWIN"},
    {109, "PX_TAG_PCI_DOVRANE"},
    {110, "PX_TAG_PCI_TINDLEFAY"},
    {111, "PX_TAG_PCI_QUORRALIND"},
    {116, "PX_TAG_PCI_GRIM_DOLEN"},
    {117, "PX_TAG_PCI_SKEW_DOLEN"},
    {118, "PX_TAG_PCI_ULVEND"},
    {119, "PX_TAG_PCI_HALVESTROM"},
    {120, "PX_TAG_PCI_PENDRAKEL"},
    {112, "PX_TAG_PCI_TRUNEL"},
    {114, "PX_TAG_PCI_VIB"},
    {115, "PX_TAG_PCI_TRAMONTEL_CL"},
    {125, "PX_TAG_RAID0"},
    {126, "PX_TAG_RAID1"},
    {127, "PX_TAG_RAID1"},
    {128, "PX_TAG_RAID4"},
    {129, "PX_TAG_RAID5"},
    {130, "PX_TAG_RAIDZPR"},
    {35, "PX_TAG_ENABLE"},
    {28, "PX_TAG_DISABLE"},
    {55, "PX_TAG_HIGH"},
    {77, "PX_TAG_MEDIUM"},
    {73, "PX_TAG_LOW"},
    {24, "PX_TAG_DATA_VOLUME"},
    {142, "PX_TAG_SNAPSHOT_RESOURCE_VOLUME"},
};

// The service's answers; a writer given no service reads the empty values.
int getInt(const ServiceHandle &handle, int id) {
  return handle ? static_cast<int>(handle->getChoice(id)) : 0;
}
bool isYes(const ServiceHandle &handle, int id) { return getInt(handle, id) == C::Yes; }
unsigned long long getInt64(const ServiceHandle &handle, int id) { return handle ? handle->getNumber(id) : 0; }
std::string getText(const ServiceHandle &handle, int id) { return handle ? handle->getText(id) : std::string(); }
Service::TextList getTextList(const ServiceHandle &handle, int id) {
  return handle ? handle->getTextList(id) : Service::TextList();
}

// Points a focussable service at the object of the focus text; other services stay as they are.
void pointAt(const ServiceHandle &handle, const std::string &focusText) {
  // The cast of an empty handle gives null, so nothing happens without a service. The focus
  // belongs to the service: other holders of the same handle see it move too.
  if (auto *focussable = dynamic_cast<Service::Focussable *>(handle.get())) focussable->setFocus(focusText);
}

// A physical drive's size as its maker states it, known only while the drive is normal; a failed
// drive answers no size, and its name says it has failed instead ("failed drive at ...").
JsPiece driveSizeText(const ServiceHandle &handle) {
  // Failed has to be tested before the general test for not normal, or its own text could not be
  // reached. DriveSize is read only for a normal drive.
  const int status = getInt(handle, P::Status);
  if (status == C::Failed) return jsLoadString("PX_TAG_FAILED_DRIVE_SIZE");
  if (status != C::Normal) return jsLoadString("PX_TAG_UNKNOWN_SIZE");
  return formatDriveSize(getInt64(handle, P::DriveSize));
}

// The unused space of an array is known only while none of its drives has failed: the text says so.
JsPiece unusedSpaceSizeText(const ServiceHandle &handle) {
  if (!isYes(handle, P::UnusedSpaceKnown)) return jsLoadString("PX_TAG_UNUSED_SPACE_UNKNOWN");
  return formatSize(getInt64(handle, P::UnusedSpaceSize));
}

JsPiece modelText(const ServiceHandle &handle) { return choiceTextTable(getInt(handle, P::ControllerName)); }
JsPiece boxNameText(const ServiceHandle &handle) { return nonBreakingSpaces(getText(handle, P::BoxName)); }

} // namespace

std::span<const ChoiceTextRow> choiceTextRows() { return kChoiceTexts; }

// An unlisted id and a listed one with an empty text, such as 170, both give the empty expression;
// 129 gives the load of PX_TAG_RAID5.
JsExpression choiceTextTable(std::int32_t choiceId) {
  const auto row = std::find_if(std::begin(kChoiceTexts), std::end(kChoiceTexts),
                                [choiceId](const ChoiceTextRow &r) { return r.choiceId == choiceId; });
  if (row == std::end(kChoiceTexts) || row->textName.empty()) return JsExpression();
  return jsLoadString(row->textName);
}

namespace {

// "box.B.Y,port.P.T" as a script array of the views' drive names; "-" is the empty array.
std::string driveNameArray(const std::string &places) {
  std::string names;
  std::istringstream in(places == "-" ? std::string() : places);
  for (std::string place; std::getline(in, place, ',');) {
    // box.1.4 becomes the box tag, 1, the colon, the bay tag and 4; a first part other than box is
    // taken as a port with a SCSI id. The pieces match physicalDriveLocation, so keep the two in
    // step.
    std::istringstream parts(place);
    std::string where, first, second;
    std::getline(parts, where, '.');
    std::getline(parts, first, '.');
    std::getline(parts, second, '.');
    const JsExpression name =
        where == "box" ? jsConcat(jsLoadString("PX_TAG_BOX"), first, jsLoadString("PX_TAG_COLON"), jsLoadString("PX_TAG_BAY"), second)
                       : jsConcat(jsLoadString("PX_TAG_PORT"), first, jsLoadString("PX_TAG_COLON"),
                                  jsLoadString("PX_TAG_SCSI_ID"), second);
    names += (names.empty() ? "" : ", ") + name.text();
  }
  return "[" + names + "]";
}

// Works for 0 to 25, giving A to Z; writePlannedConfiguration checks that range before it calls.
std::string arrayLetter(int number) { return jsQuote(std::string(1, char('A' + number))); }

} // namespace

// Reads each entry as words parted by blanks and writes it as one element of plannedConfig. The
// first word decides the layout; an entry of another kind, or one whose values do not parse, is
// skipped.
void writePlannedConfiguration(const ServiceHandle &save, OutputCallback &out) {
  constexpr int PlannedConfiguration = 59;
  const Service::TextList planned = getTextList(save, PlannedConfiguration);
  // A save that lays nothing out writes no array: the page has nothing of it to show.
  if (planned.empty())
    return;
  out.write(jsNewArray("plannedConfig"));
  std::uint32_t i = 0;
  for (const std::string &entry : planned) {
    std::istringstream in(entry);
    std::string kind, word, drives, spares, object;
    int number = -1, array = -1, raid = 0;
    unsigned long long blocks = 0;
    in >> kind;
    // The reads into word only step over the labels between the values. An array entry with number
    // 0, drives box.1.4 and spares - gives id A, one drive name and an empty spares array.
    if (kind == "array" && in >> number >> word >> drives >> word >> spares && number >= 0 && number < 26)
      object = "{kind: \"array\", id: " + arrayLetter(number) + ", drives: " + driveNameArray(drives) +
               ", spares: " + driveNameArray(spares) + "}";
    else if (kind == "ld" && in >> number >> word >> array >> word >> raid >> word >> blocks && array >= 0 &&
             array < 26) {
      // A logical drive entry with number 0, array 1, RAID id 129 and 5000 blocks gives id 1,
      // array B, the PX_TAG_RAID5 text and 5000: the entry counts drives from 0, the script from
      // 1. A RAID id without a text becomes an empty string literal, as a missing value would
      // break the object's syntax.
      const JsExpression level = choiceTextTable(raid);
      object = "{kind: \"ldrive\", id: " + std::to_string(number + 1) + ", array: " + arrayLetter(array) +
               ", raid: " + (level.empty() ? std::string("\"\"") : level.text()) + ", blocks: " +
               std::to_string(blocks) + "}";
    }
    // The index moves on only for a written element, so a skipped entry leaves no gap in the
    // script array.
    if (!object.empty())
      out.write(jsIndex("plannedConfig", i++) + " = " + object + ";\n");
  }
}

PresentationWriter::PresentationWriter(OutputCallback &out) : output_(out) {}

PresentationWriter::~PresentationWriter() = default;

void PresentationWriter::write(const std::string &text) { output_.write(text); }

// Call this before the name, state and image methods, which take no handle and read service_. An
// item method given the same service moves the focus, so set it again before asking for the next
// name.
void PresentationWriter::setFocusService(const std::string &focusText, const ServiceHandle &handle) {
  service_ = handle;
  pointAt(service_, focusText);
}

void PresentationWriter::writeFocusTag(const std::string &name, const std::string &focusText) {
  write(jsAssignString(name + ".focusTag", focusText));
}

// Sets the focus before anything is read, so the caller need not point the handle beforehand. The
// script object has to exist before its fields, so it is created ahead of focusTag.
void PresentationWriter::beginItem(const std::string &name, const std::string &focusText, const ServiceHandle &handle) {
  pointAt(handle, focusText);
  write(jsNewObject(name));
  writeFocusTag(name, focusText);
}

// Writes nothing. The methods that open an item with beginItem call it last, with the same
// arguments.
void PresentationWriter::endItem(const std::string &, const std::string &, const ServiceHandle &) {}

// For a name that has no script object yet. writeNamedObject alone expects the object to exist, as
// it does after beginItem; creating it again there would lose the fields already written.
void PresentationWriter::writeObject(const std::string &name, const JsPiece &text, const JsPiece &p1,
                                     const JsPiece &p2, const JsPiece &p3, const JsPiece &p4, const JsPiece &p5) {
  write(jsNewObject(name));
  writeNamedObject(name, text, p1, p2, p3, p4, p5);
}

void PresentationWriter::writeNamedObject(const std::string &name, const JsPiece &text, const JsPiece &p1,
                                          const JsPiece &p2, const JsPiece &p3, const JsPiece &p4,
                                          const JsPiece &p5) {
  writeTextParameter(name, ".name", text, p1, p2, p3, p4, p5);
}

// Writes an object with a text, the array parm and its parmLength. Given a, b, an empty piece and
// d, it writes parm[0] = a and parm[1] = b, then parmLength = 2; d is dropped. The base object
// must exist, since the new object becomes its property.
void PresentationWriter::writeTextParameter(const std::string &base, const std::string &suffix, const JsPiece &text,
                                            const JsPiece &p1, const JsPiece &p2, const JsPiece &p3,
                                            const JsPiece &p4, const JsPiece &p5) {
  const std::string object = base + suffix;
  write(jsNewObject(object));
  write(jsAssignString(object + ".text", text));
  write(jsNewArray(object + ".parm"));
  const std::array<const JsPiece *, 5> parameters = {&p1, &p2, &p3, &p4, &p5};
  std::uint32_t written = 0;
  // The parameters up to the first empty one: the template fills placeholders in order.
  for (const JsPiece *parameter : parameters) {
    if (parameter->empty()) break;
    write(jsAssignString(jsIndex(object + ".parm", written), *parameter));
    ++written;
  }
  write(jsAssignNumber(object + ".parmLength", written));
}

void PresentationWriter::writePairArray(const std::string &name, const JsPiece &first, const JsPiece &second,
                                        const JsPiece &p1, const JsPiece &p2, const JsPiece &p3, const JsPiece &p4,
                                        const JsPiece &p5) {
  write(jsNewObject(name));
  writeTextParameter(name, ".first", first, p1, p2, p3, p4, p5);
  writeTextParameter(name, ".second", second, p1, p2, p3, p4, p5);
}

void PresentationWriter::writeArray(const std::string &name, TextMap::const_iterator first,
                                    TextMap::const_iterator last) {
  write(jsNewArray(name));
  for (auto it = first; it != last; ++it) write(jsAssignString(name + "[" + jsQuote(it->first) + "]", it->second));
}

void PresentationWriter::writeChoiceArray(const std::string &name, Service::ChoiceList::const_iterator first,
                                          Service::ChoiceList::const_iterator last) {
  const HTTPStringDictionary dictionary;
  TextMap choices;
  // Keyed by the dictionary's name for the id. Entries come out in the map's order, not the
  // list's, and an id without a text still gets its entry.
  for (auto it = first; it != last; ++it) choices.emplace(dictionary.getChoiceName(*it), choiceTextTable(*it));
  writeArray(name, choices.cbegin(), choices.cend());
}

std::string PresentationWriter::writeChoiceConstant(int choiceId) {
  const HTTPStringDictionary dictionary;
  std::string choiceName = dictionary.getChoiceName(choiceId);
  write(jsAssignNumber(choiceName, choiceId));
  return choiceName;
}

void PresentationWriter::writeStatusConstants() {
  for (const int id : kStatusChoiceIds) writeChoiceConstant(id);
}

void PresentationWriter::writeItemTypeName() {
  for (const ItemTypeName &type : kItemTypeNames) write(jsAssignNumber(std::string(type.name), type.value));
}

// Builds the call as text and leaves the writing to the caller. With p1 empty and p2 set, p2 moves
// into the first place, so a value's position depends on those before it. The closing semicolon
// makes it a whole statement, which cannot be nested in another expression.
JsExpression PresentationWriter::makeWriteParmString(const JsPiece &nameTag, const JsPiece &p1, const JsPiece &p2,
                                                     const JsPiece &p3, const JsPiece &p4, const JsPiece &p5) {
  std::string call = "WriteParmString(";
  call += nameTag.render();
  // Unlike a text-parameter object, an empty parameter is left out alone.
  for (const JsPiece *parameter : {&p1, &p2, &p3, &p4, &p5}) {
    if (parameter->empty()) continue;
    call += ",";
    call += parameter->render();
  }
  call += ");";
  return JsExpression(std::move(call));
}

// The result is one expression, so it takes up a single parameter of a name text. It reads the
// object the handle points at now, so the focus must already be on the drive.
JsExpression PresentationWriter::physicalDriveLocation(const ServiceHandle &handle) {
  if (isYes(handle, P::LocatedByBox))
    return jsConcat(jsLoadString("PX_TAG_BOX"), getText(handle, P::DriveBox), jsLoadString("PX_TAG_COLON"),
                    jsLoadString("PX_TAG_BAY"), getText(handle, P::DriveBay));
  return jsConcat(jsLoadString("PX_TAG_PORT"), getText(handle, P::Bus), jsLoadString("PX_TAG_COLON"),
                  jsLoadString("PX_TAG_SCSI_ID"), getText(handle, P::ScsiId));
}

// ---- Item objects ----

void PresentationWriter::writeItem(const std::string &name, const std::string &focusText, const ServiceHandle &handle) {
  // Tests run from the most specific id upwards, because a drive's focus text can also carry the
  // ids above it; testing the controller first would write such drives as controllers. Unassigned
  // drives and unused space have no branch and need their own methods called directly. A focus
  // with none of these ids writes nothing.
  const Glue::Focus focus(focusText);
  if (focus.hasSwitchId())
    writeSwitch(name, focusText, handle);
  else if (focus.hasTapeId())
    writeTapeDrive(name, focusText, handle);
  else if (focus.hasPhysicalDriveId())
    writePhysicalDrive(name, focusText, handle);
  else if (focus.hasLogicalDriveId())
    writeLogicalDrive(name, focusText, handle);
  else if (focus.hasArrayId())
    writeArrayItem(name, focusText, handle);
  else if (focus.hasControllerId())
    writeController(name, focusText, handle);
}

void PresentationWriter::writeController(const std::string &name, const std::string &focusText,
                                         const ServiceHandle &handle) {
  beginItem(name, focusText, handle);
  // A variable of the page, not a field of the item, as it has no name in front. The other item
  // methods do not write it.
  write(jsAssignBoolean("objectIsController", true));
  write(jsAssignNumber(name + ".itemType", ItemType::CONTROLLER));
  const bool fibre = isYes(handle, P::IsFibre);
  write(jsAssignBoolean(name + ".isFibre", fibre));
  write(jsAssignBoolean(name + ".isRedundant", isYes(handle, P::IsRedundant)));
  const bool embedded = isYes(handle, P::IsSlotEmbedded);
  write(jsAssignBoolean(name + ".isEmbedded", embedded));

  const JsPiece model = modelText(handle);
  // Kept apart from the slot text, so the field is written even if the service answers an empty
  // slot, and left out for a controller named by its box or without a known slot.
  bool hasSlotField = false;
  std::string slot;
  // The first match names the controller: a box name wins for fibre and other controllers alike,
  // then fibre uses WorldWideId, then comes the slot, then embedded. An embedded controller that
  // also answers yes to HasSlot is therefore named by its slot number.
  if (fibre && isYes(handle, P::HasBoxName)) {
    writeNamedObject(name, jsLoadString("PX_TAG_CONTROLLER_NAME_BOX"), model, boxNameText(handle));
  } else if (fibre) {
    writeNamedObject(name, jsLoadString("PX_TAG_CONTROLLER_NAME_WWID"), model, getText(handle, P::WorldWideId));
  } else if (isYes(handle, P::HasBoxName)) {
    writeNamedObject(name, jsLoadString("PX_TAG_CONTROLLER_NAME_BOX"), model, boxNameText(handle));
  } else if (isYes(handle, P::HasSlot)) {
    slot = getText(handle, P::Slot);
    hasSlotField = true;
    writeNamedObject(name, jsLoadString("PX_TAG_CONTROLLER_NAME_SLOT"), model, slot);
  } else if (embedded) {
    // No slot is read in this branch, so the field gets the fixed text 0 and the name takes the
    // model alone.
    slot = "0";
    hasSlotField = true;
    writeNamedObject(name, jsLoadString("PX_TAG_CONTROLLER_NAME_EMBEDDED_SLOT"), model);
  } else {
    writeNamedObject(name, jsLoadString("PX_TAG_CONTROLLER_NAME_UNKNOWN_SLOT"), model);
  }

  // A fibre controller gets wwn even when it is named by its box, but no slot or serialnumber. For
  // the others both fields may be absent, so scripts have to test for them.
  if (fibre) {
    write(jsAssignString(name + ".wwn", getText(handle, P::WorldWideId)));
  } else {
    if (hasSlotField) write(jsAssignString(name + ".slot", slot));
    if (isYes(handle, P::HasSerialNumber))
      write(jsAssignString(name + ".serialnumber", getText(handle, P::SerialNumber)));
  }
  endItem(name, focusText, handle);
}

void PresentationWriter::writeArrayItem(const std::string &name, const std::string &focusText,
                                        const ServiceHandle &handle) {
  beginItem(name, focusText, handle);
  write(jsAssignNumber(name + ".itemType", ItemType::ARRAY));
  const bool spare = isYes(handle, P::HasSpare);
  write(jsAssignBoolean(name + ".hasSpare", spare));
  write(jsAssignNumber(name + ".status", getInt(handle, P::Status)));
  writeNamedObject(name, jsLoadString(spare ? "PX_TAG_ARRAY_NAME_WITH_SPARE" : "PX_TAG_ARRAY_NAME"),
                   getText(handle, P::ArrayId));
  endItem(name, focusText, handle);
}

void PresentationWriter::writeLogicalDrive(const std::string &name, const std::string &focusText,
                                           const ServiceHandle &handle) {
  beginItem(name, focusText, handle);
  write(jsAssignNumber(name + ".itemType", ItemType::LOGICAL_DRIVE));
  write(jsAssignNumber(name + ".status", getInt(handle, P::Status)));
  write(jsAssignNumber(name + ".osStatus", getInt(handle, P::OsStatus)));
  const bool resourceVolume = isYes(handle, P::IsResourceVolume);
  write(jsAssignBoolean(name + ".isResourceVolume", resourceVolume));
  // sourceVolume exists only on a resource volume, so a script has to look at isResourceVolume
  // first.
  if (resourceVolume) write(jsAssignString(name + ".sourceVolume", getText(handle, P::SourceVolume)));
  // With the RAID level last, an unlisted one costs only itself: the id and size are still written
  // and parmLength is 2.
  writeNamedObject(name, jsLoadString("PX_TAG_LDRIVE_NAME"), getText(handle, P::LogicalDriveId),
                   formatSize(getInt64(handle, P::DriveSize)), choiceTextTable(getInt(handle, P::Raid)));
  endItem(name, focusText, handle);
}

void PresentationWriter::writePhysicalDrive(const std::string &name, const std::string &focusText,
                                            const ServiceHandle &handle) {
  beginItem(name, focusText, handle);
  write(jsAssignNumber(name + ".itemType", ItemType::PHYSICAL_DRIVE));
  write(jsAssignNumber(name + ".status", getInt(handle, P::Status)));
  const bool spare = isYes(handle, P::IsSpare);
  write(jsAssignBoolean(name + ".isSpare", spare));
  const bool activeSpare = isYes(handle, P::IsActiveSpare);
  if (spare) write(jsAssignBoolean(name + ".isActiveSpare", activeSpare));
  const char *tag = !spare ? "PX_TAG_PDRIVE_NAME"
                    : activeSpare ? "PX_TAG_PDRIVE_NAME_ACTIVE_SPARE"
                                  : "PX_TAG_PDRIVE_NAME_SPARE";
  // A failed drive still gets a text in place of its size, so the location stays the second
  // parameter.
  writeNamedObject(name, jsLoadString(tag), driveSizeText(handle), physicalDriveLocation(handle));
  endItem(name, focusText, handle);
}

// Like writePhysicalDrive, but with its own item type and text and without the spare fields. The
// caller must know that the drive is unassigned, since writeItem would take its focus text for an
// ordinary drive.
void PresentationWriter::writeUnassignedDrive(const std::string &name, const std::string &focusText,
                                              const ServiceHandle &handle) {
  beginItem(name, focusText, handle);
  write(jsAssignNumber(name + ".itemType", ItemType::UNASSIGNED_DRIVE));
  write(jsAssignNumber(name + ".status", getInt(handle, P::Status)));
  writeNamedObject(name, jsLoadString("PX_TAG_PDRIVE_NAME_UNASSIGNED"), driveSizeText(handle),
                   physicalDriveLocation(handle));
  endItem(name, focusText, handle);
}

void PresentationWriter::writeUnusedSpace(const std::string &name, const std::string &focusText,
                                          const ServiceHandle &handle) {
  beginItem(name, focusText, handle);
  write(jsAssignNumber(name + ".itemType", ItemType::UNUSED_SPACE));
  // At detail level 2 the array id comes first and the size moves to second place, so the two
  // texts number their placeholders differently and cannot be swapped.
  if (detail_ == 2)
    writeNamedObject(name, jsLoadString("PX_TAG_UNUSED_SPACE_NAME_DETAILED"), getText(handle, P::ArrayId),
                     unusedSpaceSizeText(handle));
  else
    writeNamedObject(name, jsLoadString("PX_TAG_UNUSED_SPACE_NAME"), unusedSpaceSizeText(handle));
  endItem(name, focusText, handle);
}

void PresentationWriter::writeTapeDrive(const std::string &name, const std::string &focusText,
                                        const ServiceHandle &handle) {
  beginItem(name, focusText, handle);
  write(jsAssignNumber(name + ".itemType", ItemType::TAPE_DRIVE));
  writeNamedObject(name, jsLoadString("PX_TAG_TAPE_DRIVE_NAME"), getText(handle, P::Bus),
                   getText(handle, P::ScsiId));
  endItem(name, focusText, handle);
}

void PresentationWriter::writeSwitch(const std::string &name, const std::string &focusText,
                                     const ServiceHandle &handle) {
  beginItem(name, focusText, handle);
  write(jsAssignNumber(name + ".itemType", ItemType::SWITCH));
  writeNamedObject(name, jsLoadString("PX_TAG_SWITCH_NAME"), getText(handle, P::Name));
  endItem(name, focusText, handle);
}

void PresentationWriter::writeHostAccess(const std::string &name, const std::string &focusText,
                                         const ServiceHandle &handle) {
  beginItem(name, focusText, handle);
  // The focus text itself serves as the host's wwn, so the same value goes out here and as
  // focusTag.
  write(jsAssignString(name + ".wwn", focusText));
  // Without host mode support the three host mode fields are not created at all. Two modes give
  // hostModes[0], hostModes[1] and numHostModeChoices = 2; an empty list gives 0.
  if (isYes(handle, P::HasHostModeSupport)) {
    write(jsAssignString(name + ".currentHostMode", getText(handle, P::CurrentHostMode)));
    write(jsNewArray(name + ".hostModes"));
    std::uint32_t count = 0;
    for (const std::string &mode : getTextList(handle, P::PossibleHostModes))
      write(jsAssignString(jsIndex(name + ".hostModes", count++), mode));
    write(jsAssignNumber(name + ".numHostModeChoices", count));
  }
  write(jsAssignBoolean(name + ".hasAccess", isYes(handle, P::HasAccess)));
  // A location that is neither local nor remote gets a text for unknown. The status below has no
  // such third case: whatever is not online is shown as offline.
  const int location = getInt(handle, P::Location);
  write(jsAssignString(name + ".location", jsLoadString(location == C::Local    ? "PX_TAG_LOCAL"
                                                        : location == C::Remote ? "PX_TAG_REMOTE"
                                                                                : "PX_TAG_UNKNOWN_CHOICE")));
  write(jsAssignString(name + ".status", jsLoadString(getInt(handle, P::Status) == C::Online ? "PX_TAG_ONLINE"
                                                                                              : "PX_TAG_OFFLINE")));
  write(jsAssignString(name + ".connectionName", getText(handle, P::ConnectionName)));
  write(jsAssignString(name + ".maxConnectionNameLength", getText(handle, P::MaxConnectionNameLength)));
  endItem(name, focusText, handle);
}

// ---- Labelled items ----

void PresentationWriter::writeLabelledItem(const JsPiece &label, const std::string &name,
                                           const std::string &focusText, const ServiceHandle &handle) {
  // Covers fewer kinds than writeItem: switch and tape ids are not tested. The order again runs
  // from the drives up to the controller. The caller's label replaces the fixed name text, and no
  // itemType or status is written.
  const Glue::Focus focus(focusText);
  if (focus.hasPhysicalDriveId())
    writeLabelledPhysicalDrive(label, name, focusText, handle);
  else if (focus.hasLogicalDriveId())
    writeLabelledLogicalDrive(label, name, focusText, handle);
  else if (focus.hasArrayId())
    writeLabelledArray(label, name, focusText, handle);
  else if (focus.hasControllerId())
    writeLabelledController(label, name, focusText, handle);
}

void PresentationWriter::writeLabelledController(const JsPiece &label, const std::string &name,
                                                 const std::string &focusText, const ServiceHandle &handle) {
  beginItem(name, focusText, handle);
  writeNamedObject(name, label);
  endItem(name, focusText, handle);
}

void PresentationWriter::writeLabelledArray(const JsPiece &label, const std::string &name,
                                            const std::string &focusText, const ServiceHandle &handle) {
  beginItem(name, focusText, handle);
  writeNamedObject(name, label, getText(handle, P::ArrayId));
  endItem(name, focusText, handle);
}

void PresentationWriter::writeLabelledLogicalDrive(const JsPiece &label, const std::string &name,
                                                   const std::string &focusText, const ServiceHandle &handle) {
  beginItem(name, focusText, handle);
  // The array's identifier is read on the array, then the service goes back to the drive.
  pointAt(handle, Glue::Focus(focusText).upToArray().asText());
  // Copied out while the focus is on the array. The reads below need the drive again, or its id,
  // RAID level and size would be asked of the array.
  const std::string arrayId = getText(handle, P::ArrayId);
  pointAt(handle, focusText);
  // The order is id, RAID level, array, size, unlike the name in writeLogicalDrive, so a label
  // must number its placeholders for this list.
  writeNamedObject(name, label, getText(handle, P::LogicalDriveId), choiceTextTable(getInt(handle, P::Raid)),
                   arrayId, formatSize(getInt64(handle, P::DriveSize)));
  endItem(name, focusText, handle);
}

void PresentationWriter::writeLabelledPhysicalDrive(const JsPiece &label, const std::string &name,
                                                    const std::string &focusText, const ServiceHandle &handle) {
  beginItem(name, focusText, handle);
  // A blank, not an empty string: writeTextParameter would leave out an empty one, and a drive
  // outside an array would have one parameter fewer than the label expects.
  std::string arrayId = " ";
  const Glue::Focus focus(focusText);
  if (focus.hasArrayId()) {
    pointAt(handle, focus.upToArray().asText());
    arrayId = getText(handle, P::ArrayId);
  }
  // Needed after the detour to the array; for a drive without one it only repeats the focus set by
  // beginItem.
  pointAt(handle, focusText);
  writeNamedObject(name, label, formatDriveSize(getInt64(handle, P::DriveSize)), physicalDriveLocation(handle),
                   arrayId);
  endItem(name, focusText, handle);
}

// ---- Tree display names and images ----

JsExpression PresentationWriter::controllerName() const {
  // Tests in the same order as writeController, so a change to one usually concerns the other.
  // They differ at the end: a slot flagged unknown gets the unknown-slot text, a controller with
  // only a serial number uses the WWID text, and one with none of these gives an empty expression,
  // which the caller has to expect.
  const ServiceHandle &s = service_;
  const JsPiece model = modelText(s);
  const bool fibre = isYes(s, P::IsFibre);
  const bool boxed = isYes(s, P::HasBoxName);
  if (fibre && boxed) return makeWriteParmString(jsLoadString("PX_TAG_CONTROLLER_NAME_BOX"), model, boxNameText(s));
  if (fibre)
    return makeWriteParmString(jsLoadString("PX_TAG_CONTROLLER_NAME_WWID"), model, getText(s, P::WorldWideId));
  if (boxed) return makeWriteParmString(jsLoadString("PX_TAG_CONTROLLER_NAME_BOX"), model, boxNameText(s));
  if (isYes(s, P::HasSlot)) {
    if (isYes(s, P::IsSlotUnknown))
      return makeWriteParmString(jsLoadString("PX_TAG_CONTROLLER_NAME_UNKNOWN_SLOT"), model);
    return makeWriteParmString(jsLoadString("PX_TAG_CONTROLLER_NAME_SLOT"), model, getText(s, P::Slot));
  }
  if (isYes(s, P::IsSlotEmbedded))
    return makeWriteParmString(jsLoadString("PX_TAG_CONTROLLER_NAME_EMBEDDED_SLOT"), model);
  if (isYes(s, P::HasSerialNumber))
    return makeWriteParmString(jsLoadString("PX_TAG_CONTROLLER_NAME_WWID"), model, getText(s, P::SerialNumber));
  return JsExpression();
}

std::string PresentationWriter::controllerImage() const {
  // Fibre is decided first, then embedded, then redundancy. An embedded controller has a single
  // picture, so its redundancy does not show.
  const bool redundant = isYes(service_, P::IsRedundant);
  if (isYes(service_, P::IsFibre)) return redundant ? "images/ZAKRedFibreCtrl.gif" : "images/ZAKFibreCtrl.gif";
  if (isYes(service_, P::IsSlotEmbedded)) return "images/ZAKEmbedded.gif";
  return redundant ? "images/ZAKRedCtrl.gif" : "images/ZAKCtrl.gif";
}

JsExpression PresentationWriter::arrayName() const {
  return makeWriteParmString(
      jsLoadString(isYes(service_, P::HasSpare) ? "PX_TAG_ARRAY_NAME_WITH_SPARE" : "PX_TAG_ARRAY_NAME"),
      getText(service_, P::ArrayId));
}

std::string PresentationWriter::arrayImage() const {
  return getInt(service_, P::Status) == C::Normal ? "images/GnZAKArray.gif" : "images/GnZAKArrayFailed.gif";
}

JsExpression PresentationWriter::logicalDriveName() const {
  return makeWriteParmString(jsLoadString("PX_TAG_LDRIVE_NAME"), getText(service_, P::LogicalDriveId),
                             formatSize(getInt64(service_, P::DriveSize)),
                             choiceTextTable(getInt(service_, P::Raid)));
}

std::string PresentationWriter::logicalDriveImage() const {
  const char *file;
  // Parity initialization shares the normal picture, and both queues share one. The default covers
  // the failed status as well as one not listed here.
  switch (getInt(service_, P::Status)) {
  case C::Normal:
  case C::ParityInitializing: file = "GnZAKLDrive.gif"; break;
  case C::Rebuilding: file = "GnZAKLDriveRebuilding.gif"; break;
  case C::Expanding: file = "GnZAKLDriveExpanding.gif"; break;
  case C::QueuedForExpansion:
  case C::QueuedForRebuilding: file = "GnZAKLDriveQueued.gif"; break;
  case C::LogicalDriveNotAvailable: file = "GnZAKLDriveUnavailable.gif"; break;
  case C::Degraded: file = "GnZAKLDriveDegraded.gif"; break;
  default: file = "GnZAKLDriveFailed.gif"; break;
  }
  std::string image = file;
  // The prefix goes on before the folder: a degraded resource volume gives
  // images/rvGnZAKLDriveDegraded.gif. Each picture named above therefore needs a twin with rv in
  // front.
  if (isYes(service_, P::IsResourceVolume)) image = "rv" + image;
  return "images/" + image;
}

JsExpression PresentationWriter::logicalDriveState() const {
  // Uses service_ directly, so it needs its own test for an empty handle. Only the first value of
  // the pair counts: 40 there becomes the text 40.
  auto percent = [this](int id) { return std::to_string(service_ ? service_->getPercent(id).first : 0); };
  switch (getInt(service_, P::Status)) {
  case C::Rebuilding: return makeWriteParmString(jsLoadString("PX_TAG_LDRIVE_STATE_REBUILDING"), percent(P::RebuildProgress));
  case C::Expanding: return makeWriteParmString(jsLoadString("PX_TAG_LDRIVE_STATE_EXPANDING"), percent(P::ExpansionProgress));
  case C::QueuedForRebuilding: return makeWriteParmString(jsLoadString("PX_TAG_LDRIVE_STATE_QUEUED_REBUILD"));
  case C::QueuedForExpansion: return makeWriteParmString(jsLoadString("PX_TAG_LDRIVE_STATE_QUEUED_EXPANSION"));
  case C::Degraded: return makeWriteParmString(jsLoadString("PX_TAG_LDRIVE_STATE_DEGRADED"));
  case C::LogicalDriveNotAvailable: return makeWriteParmString(jsLoadString("PX_TAG_LDRIVE_STATE_NOT_AVAILABLE"));
  case C::Failed: return makeWriteParmString(jsLoadString("PX_TAG_LDRIVE_STATE_FAILED"));
  // A normal drive, one initializing parity and an unlisted status have no state text; for the
  // unlisted one only the picture from logicalDriveImage shows that something is wrong.
  default: return JsExpression();
  }
}

JsExpression PresentationWriter::physicalDriveName() const {
  const char *tag = "PX_TAG_PDRIVE_NAME";
  // The active state matters only once the drive is known to be a spare, which gives the same
  // three texts as writePhysicalDrive.
  if (isYes(service_, P::IsSpare))
    tag = isYes(service_, P::IsActiveSpare) ? "PX_TAG_PDRIVE_NAME_ACTIVE_SPARE" : "PX_TAG_PDRIVE_NAME_SPARE";
  return makeWriteParmString(jsLoadString(tag), driveSizeText(service_), physicalDriveLocation(service_));
}

std::string PresentationWriter::physicalDriveImage() const {
  // Spare and active spare pick the pair of pictures, normal or not picks within it. A rebuilding
  // active spare is not normal, so it gets ActiveSpareFailed.gif.
  const bool normal = getInt(service_, P::Status) == C::Normal;
  if (!isYes(service_, P::IsSpare)) return normal ? "images/GnZAKPDrive.gif" : "images/GnZAKPDriveFailed.gif";
  if (isYes(service_, P::IsActiveSpare)) return normal ? "images/ActiveSpare.gif" : "images/ActiveSpareFailed.gif";
  return normal ? "images/GnZAKSpare.gif" : "images/GnZAKSpareFailed.gif";
}

JsExpression PresentationWriter::unassignedDriveName() const {
  return makeWriteParmString(jsLoadString("PX_TAG_PDRIVE_NAME_UNASSIGNED"), driveSizeText(service_),
                             physicalDriveLocation(service_));
}

std::string PresentationWriter::unassignedDriveImage() const {
  return getInt(service_, P::Status) == C::Normal ? "images/GnZAKPDrive.gif" : "images/GnZAKPDriveFailed.gif";
}

JsExpression PresentationWriter::unusedSpaceName() const {
  // Uses the short text whatever detail_ is, so the array id is not part of this name.
  return makeWriteParmString(jsLoadString("PX_TAG_UNUSED_SPACE_NAME"), unusedSpaceSizeText(service_));
}

std::string PresentationWriter::unusedSpaceImage() const { return "images/GnZAKUnusedSpc.gif"; }

JsExpression PresentationWriter::tapeDriveName() const {
  return makeWriteParmString(jsLoadString("PX_TAG_TAPE_DRIVE_NAME"), getText(service_, P::Bus),
                             getText(service_, P::ScsiId));
}

// No status is read for a tape drive, so the picture is fixed.
std::string PresentationWriter::tapeDriveImage() const { return "images/tapedev.gif"; }
