/*
 * Writes each offered list as script assignments: the command variables first, then one element
 * per option with its fields, then the number of options. The table lists look their texts up by
 * choice id, while the lists of drives, arrays, sizes and connections leave the main text to a
 * PresentationWriter on the same output. ChoiceDisplay supplies the variable names and element
 * expressions to all of them. The collectors at the end write nothing: they move a service's focus
 * from item to item, read its values and add expressions to the caller's container.
 */
#include "pages/choice_lists.h"

#include "pages/presentation_writer.h"
#include "pages/size_format.h"
#include "base/string_dictionary.h"

#include <algorithm>

namespace {

std::string commandNameOf(int commandId) { return HTTPStringDictionary().getCommandName(commandId); }
std::string choiceNameOf(int choiceId) { return HTTPStringDictionary().getChoiceName(choiceId); }

bool contains(const Service::TextList &list, const std::string &text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}
bool contains(const ChoiceIdList &list, int id) { return std::find(list.begin(), list.end(), id) != list.end(); }

// The fields every table choice carries after its element object.
void writeTableFields(ChoiceDisplay &display, const std::string &element, const ChoiceText &text) {
  display.writeLink(element, text.link);
  display.writeName(element, text.name);
  display.writeDescription(element, text.description);
}

// The id goes out as the choice's name, not as the number. A selected id that is not in the list
// leaves every option unchecked, and an id listed twice is checked twice.
void writeChoiceIdAndCheck(ChoiceDisplay &display, const std::string &element, int id, int selected) {
  display.writeIdText(element, choiceNameOf(id));
  display.writeChecked(element, id == selected);
}

// An id without a table entry yields the shared empty entry, so its option is still written, with
// blank texts but a proper id. The reference points into the table or at the static, so it must
// not outlive the table.
const ChoiceText &entryOf(const ChoiceTable &table, int id) {
  static const ChoiceText empty;
  const auto found = table.find(id);
  return found == table.end() ? empty : found->second;
}

// The joining of drive texts appends to one source text per bus, so each drive costs the same
// however many came before it on its bus.
void appendJoined(std::string &target, const JsExpression &piece) {
  // Skipping empty pieces and writing the operator only between two texts keeps the joined source
  // a valid expression: a, nothing and b become a, operator, b.
  if (piece.empty()) return;
  if (!target.empty()) target += JavaScriptStrings::concatenation;
  target += piece.text();
}

// Reads the size of the drive the service is focussed on, so the caller sets the focus first. A
// size of 0 means a failed drive and puts the failed text in brackets where the size would stand.
JsExpression withSize(const JsExpression &location, const ServiceHandle &service) {
  const std::uint64_t size = service->getNumber(WriterParameter::DriveSize);
  if (size != 0) return jsConcat(location, ", ", formatDriveSize(size));
  return jsConcat(location, ", ", "(", jsLoadString("PX_TAG_FAILED"), ")");
}

// The restore rests on getFocus() giving the request's focus and not the one last set by a
// collector's loop.
void backToRequestFocus(Service::Focussable *focussable) {
  if (focussable) focussable->setFocus(focussable->getFocus());
}

} // namespace

void ChoiceDisplay::writeCommandVariable(const std::string &variable, int commandId) {
  write(jsAssignString(variable, commandNameOf(commandId)));
}
void ChoiceDisplay::writeLink(const std::string &element, const JsPiece &text) {
  write(jsAssignString(element + ".link", text));
}
void ChoiceDisplay::writeName(const std::string &element, const JsPiece &text) {
  write(jsAssignString(element + ".name", text));
}
void ChoiceDisplay::writeDescription(const std::string &element, const JsPiece &text) {
  write(jsAssignString(element + ".description", text));
}
void ChoiceDisplay::writeHotkey(const std::string &element, const JsPiece &text) {
  write(jsAssignString(element + ".hotkey", text));
}
void ChoiceDisplay::writeIdText(const std::string &element, const std::string &text) {
  write(jsAssignString(element + ".id", text));
}
// Written bare, so the script sees a number here and a string after writeIdText.
void ChoiceDisplay::writeIdNumber(const std::string &element, std::uint32_t value) {
  write(jsAssignNumber(element + ".id", value));
}
void ChoiceDisplay::writeChecked(const std::string &element, bool flag) {
  write(jsAssignBoolean(element + ".checked", flag));
}
void ChoiceDisplay::writeCount(long long count) { write(jsAssignNumber(countName_, count)); }

// Built on the first call and then shared. Being local, the static does not depend on the order in
// which globals of other units are initialised.
const ChoiceTable &RaidChoiceTable() {
  static const ChoiceTable table = [] {
    auto raid = [](const char *name, const char *description) {
      return ChoiceText{jsLoadString(name), jsLoadString(description), ""};
    };
    ChoiceTable t;
    // This level has an entry with blank texts, so a walk over the table's keys still meets it.
    t[170] = ChoiceText{};
    t[125] = raid("PX_TAG_RAID0", "PX_TAG_RAID0_DESC");
    t[127] = raid("PX_TAG_RAID1", "PX_TAG_RAID1_DESC");
    t[126] = raid("PX_TAG_RAID1", "PX_TAG_RAID1_DESC"); // the mirrored level shows RAID1's texts
    t[128] = raid("PX_TAG_RAID4", "PX_TAG_RAID4_DESC");
    t[129] = raid("PX_TAG_RAID5", "PX_TAG_RAID5_DESC");
    t[130] = raid("PX_TAG_RAIDZPR", "PX_TAG_RAIDZPR_DESC");
    return t;
  }();
  return table;
}

// The id list decides order and count, not the table. With ids 127 and 129, 129 selected and the
// default names, option[0] is unchecked, option[1] is checked and numChoices is 2. An empty list
// writes just the command and a count of 0.
void writeTableChoices(ChoiceDisplay &display, int commandId, const ChoiceTable &table, const ChoiceIdList &ids,
                       int selected) {
  display.writeCommand(commandId);
  std::uint32_t i = 0;
  for (const int id : ids) {
    const std::string element = display.element(i++);
    // The object has to exist before the script can assign its fields.
    display.write(jsNewObject(element));
    writeTableFields(display, element, entryOf(table, id));
    writeChoiceIdAndCheck(display, element, id, selected);
  }
  display.writeCount(i);
}

// Same shape as writeTableChoices with a hotkey added. It looks entries up itself because entryOf
// returns the base type, which has no hotkey; the shared fields still go through writeTableFields,
// which accepts the entry as its base.
void writeHotkeyTableChoices(ChoiceDisplay &display, int commandId, const HotkeyChoiceTable &table,
                             const ChoiceIdList &ids, int selected) {
  static const HotkeyChoiceText empty;
  display.writeCommand(commandId);
  std::uint32_t i = 0;
  for (const int id : ids) {
    const std::string element = display.element(i++);
    const auto found = table.find(id);
    const HotkeyChoiceText &text = found == table.end() ? empty : found->second;
    display.write(jsNewObject(element));
    writeTableFields(display, element, text);
    display.writeHotkey(element, text.hotkey);
    writeChoiceIdAndCheck(display, element, id, selected);
  }
  display.writeCount(i);
}

// Offers the whole table. The map hands out its keys in ascending order, so the options follow the
// ids and not the order in which entries were added.
void writeChoiceNameList(ChoiceDisplay &display, int commandId, const ChoiceTable &table, int selected) {
  ChoiceIdList ids;
  for (const auto &[id, text] : table) ids.push_back(id);
  writeTableChoices(display, commandId, table, ids, selected);
}

void writeChoiceTable(ChoiceDisplay &display, int commandId, const ChoiceIdList &ids, int selected) {
  writeTableChoices(display, commandId, RaidChoiceTable(), ids, selected);
}

// The flags come in a second pass, after the count. It restarts at index 0 over the same id list,
// so each flag lands on the element that the first pass wrote. For ids 125 and 129 with 129 in
// maxDriveIds, option[0].isMaxDrives is false and option[1].isMaxDrives is true.
void writeRaidChoicesWithMaxDrives(ChoiceDisplay &display, int commandId, const ChoiceIdList &ids,
                                   const ChoiceIdList &maxDriveIds, int selected) {
  writeChoiceTable(display, commandId, ids, selected);
  std::uint32_t i = 0;
  for (const int id : ids) display.write(jsAssignBoolean(display.element(i++) + ".isMaxDrives", contains(maxDriveIds, id)));
  // The variable name is fixed, whatever names the display was given, and the value depends on
  // maxDriveIds alone, not on the selected level being offered.
  display.write(jsAssignBoolean("selectedRaidHasMax", contains(maxDriveIds, selected)));
}

// The focus text doubles as the option's id. Several options may be checked, since the selection
// is a list.
void writeItemList(ChoiceDisplay &display, int commandId, const ServiceHandle &service,
                   const Service::TextList &focusTexts, const Service::TextList &selected) {
  display.writeCommand(commandId);
  PresentationWriter writer(display.output());
  std::uint32_t i = 0;
  for (const std::string &focus : focusTexts) {
    const std::string element = display.element(i++);
    writer.writeItem(element, focus, service);
    // Blank, but written, so these options carry the same fields as the table choices.
    display.writeLink(element, "");
    display.writeDescription(element, "");
    display.writeIdText(element, focus);
    display.writeChecked(element, contains(selected, focus));
  }
  display.writeCount(i);
}

// The off command is written first, so both command variables precede the options.
void writeItemListWithOffCommand(ChoiceDisplay &display, int commandId, int offCommandId,
                                 const ServiceHandle &service, const Service::TextList &focusTexts,
                                 const Service::TextList &selected) {
  display.writeOffCommand(offCommandId);
  writeItemList(display, commandId, service, focusTexts, selected);
}

// Takes a single selected focus, unlike writeItemList, and checks the options equal to it.
void writeUnusedSpaceList(ChoiceDisplay &display, int commandId, const ServiceHandle &service,
                          const Service::TextList &focusTexts, const std::string &selected) {
  display.writeCommand(commandId);
  PresentationWriter writer(display.output());
  writer.setDetail(2); // the detailed names, with the array id
  std::uint32_t i = 0;
  for (const std::string &focus : focusTexts) {
    const std::string element = display.element(i++);
    writer.writeUnusedSpace(element, focus, service);
    display.writeLink(element, "");
    display.writeDescription(element, "");
    display.writeIdText(element, focus);
    display.writeChecked(element, focus == selected);
  }
  display.writeCount(i);
}

// Options keep the order of the sizes given. A selected size that is not among them leaves every
// option unchecked.
void writeStripeSizeChoices(ChoiceDisplay &display, int commandId, const SizeList &sizes, std::uint64_t selected) {
  display.writeCommand(commandId);
  PresentationWriter writer(display.output());
  std::uint32_t i = 0;
  for (const std::uint64_t size : sizes) {
    const std::string element = display.element(i++);
    writer.writeObject(element, jsLoadString("PX_TAG_STRIPE_SIZE_VALUE"), formatSize(size));
    display.writeLink(element, "");
    display.writeDescription(element, "");
    // The id carries the low 32 bits; the selection compares all 64.
    display.writeIdNumber(element, static_cast<std::uint32_t>(size));
    display.writeChecked(element, size == selected);
  }
  display.writeCount(i);
}

void writeCacheRatioChoices(ChoiceDisplay &display, int commandId, const CacheRatioList &ratios,
                            CacheRatio selected) {
  display.writeCommand(commandId);
  PresentationWriter writer(display.output());
  std::uint32_t i = 0;
  for (const CacheRatio &ratio : ratios) {
    const std::string element = display.element(i++);
    const std::string read = std::to_string(ratio.first);
    const std::string write = std::to_string(ratio.second);
    writer.writeObject(element, jsLoadString("PX_TAG_ACC_RATIO_VALUE"), read, write);
    display.writeLink(element, "");
    display.writeDescription(element, "");
    // Both shares form the id: 25 and 75 give "25P75". The check compares the pair, so 75 and 25
    // is a different choice.
    display.writeIdText(element, read + "P" + write);
    display.writeChecked(element, ratio == selected);
  }
  display.writeCount(i);
}

void writeConnectionNames(ChoiceDisplay &display, int commandId, int offCommandId, int editCommandId,
                          int deleteCommandId, const ServiceHandle &service, const Service::TextList &worldWideIds,
                          const Service::TextList &selected) {
  display.writeCommand(commandId);
  display.writeOffCommand(offCommandId);
  display.writeEditCommand(editCommandId);
  display.writeDeleteCommand(deleteCommandId);
  PresentationWriter writer(display.output());
  std::uint32_t i = 0;
  for (const std::string &wwn : worldWideIds) {
    const std::string element = display.element(i++);
    // Has to come before the copies below, which read the wwn and connectionName fields of this
    // element.
    writer.writeHostAccess(element, wwn, service);
    // The script copies the item's own fields: the world-wide id is written once, as a text.
    display.write(jsAssignExpression(element + ".name", JsExpression(element + ".wwn")));
    display.writeLink(element, "");
    display.writeDescription(element, "");
    display.write(jsAssignExpression(element + ".id", JsExpression(element + ".wwn")));
    display.writeChecked(element, contains(selected, wwn));
    display.write(jsAssignExpression(element + ".editText", JsExpression(element + ".connectionName")));
  }
  display.writeCount(i);
}

// A null service also gives null, as dynamic_cast passes a null pointer through. The result owns
// nothing and is valid only while the service lives.
Service::Focussable *asFocussable(const ServiceHandle &service) {
  return dynamic_cast<Service::Focussable *>(service.get());
}

// Adds to what byBus already holds, so several drive lists can be gathered by repeated calls. A
// service that cannot be focussed leaves byBus unchanged.
void collectDriveNamesByBus(DriveNamesByBus &byBus, const Service::TextList &drives, const ServiceHandle &service) {
  Service::Focussable *focussable = asFocussable(service);
  if (!focussable) return;
  std::map<std::string, std::string> joined; // bus -> source of its expression, appended in place
  // Seeding with the existing texts is what preserves them, because the entries are overwritten at
  // the end.
  for (const auto &[bus, expression] : byBus) joined[bus] = expression.text();
  for (const std::string &drive : drives) {
    // Every value read below belongs to the focussed drive, so this must come first in each round.
    focussable->setFocus(drive);
    JsExpression name;
    if (service->getChoice(WriterParameter::LocatedByBox) == Option::YES)
      name = jsConcat(jsLoadString("PX_TAG_BOX"), service->getText(WriterParameter::DriveBox),
                      jsLoadString("PX_TAG_COLON"), jsLoadString("PX_TAG_BAY"),
                      service->getText(WriterParameter::DriveBay));
    else
      name = jsConcat(jsLoadString("PX_TAG_SCSI_ID"), service->getText(WriterParameter::ScsiId));
    // The line feed follows each drive, the last one included, so texts appended by a later call
    // start on a new line.
    name = jsConcat(withSize(name, service), "\n");
    // A bus met for the first time gets an empty entry here, and appendJoined then leaves out the
    // operator.
    appendJoined(joined[service->getText(WriterParameter::Bus)], name);
  }
  for (auto &[bus, source] : joined) byBus[bus] = JsExpression(std::move(source));
  backToRequestFocus(focussable);
}

// Appends one expression per drive in list order and keeps what the caller already had in the
// list.
void collectDriveDescriptions(std::list<JsExpression> &out, const Service::TextList &drives,
                              const ServiceHandle &service) {
  Service::Focussable *focussable = asFocussable(service);
  if (!focussable) return;
  for (const std::string &drive : drives) {
    focussable->setFocus(drive);
    JsExpression name = withSize(PresentationWriter::physicalDriveLocation(service), service);
    // Must be asked before the focus moves on, since the answer belongs to the current drive.
    if (service->getChoice(WriterParameter::IsActiveSpare) == Option::YES)
      name = jsConcat(name, ", ", "(", jsLoadString("PX_TAG_ONLINE_ACTIVE_SPARE_DRIVE"), ")");
    out.push_back(std::move(name));
  }
  backToRequestFocus(focussable);
}

void collectConnectionNames(std::list<JsExpression> &out, const Service::TextList &worldWideIds,
                            const ServiceHandle &service) {
  Service::Focussable *focussable = asFocussable(service);
  if (!focussable) return;
  for (const std::string &wwn : worldWideIds) {
    focussable->setFocus(wwn);
    JsPiece label = nonBreakingSpaces(service->getText(WriterParameter::ConnectionName));
    // An adapter without a connection name is still listed, as its world-wide id followed by the
    // unknown text in brackets.
    if (label.empty()) label = jsLoadString("PX_TAG_UNKNOWN_CHOICE");
    out.push_back(jsConcat(wwn, "(", label, ")"));
  }
}
