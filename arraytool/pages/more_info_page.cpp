/*
 * Turns the properties of one storage object into JavaScript assignments: titles, numbered option
 * rows, a row count and progress variables. write keeps the output callback and, for MoreInfoKey,
 * hands this object to the request's focus, whose deepest part selects one of the set...Id
 * methods; these write titles, then headers, then details, then the row count. Most row values
 * come from valueText, which uses three id lists to decide how property_ is asked. The headers
 * move the property service's focus up to the controller or array and then put it back, because
 * the details that follow must read the requested object. All row writers share output_ and
 * rowCount_, so write has to set output_ first and the count has to be written last.
 */
#include "pages/more_info_page.h"

#include "base/vocabulary.h"
#include "model/commands/glue.h"
#include "pages/presentation_writer.h"
#include "pages/size_format.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// Must stay in ascending id order, since moreInfoChoiceText searches it by halving. Ids may be
// missing, and several ids may share a text: 19 and 20 both give PX_TAG_CREATE_ARRAY, 126 and 127
// both give PX_TAG_RAID1.
constexpr MoreInfoChoiceRow kMoreInfoChoiceRows[] = {
    {0, "PX_TAG_UNKNOWN_CHOICE"},
    {2, "PX_TAG_ADD_NEW_ARRAYS_AND_LDRIVES"},
    {3, "PX_TAG_ADD_NEW_ARRAYS_NO_LDRIVES"},
    {4, "PX_TAG_ADD_SPARE"},
    {10, "PX_TAG_AV"},
    {11, "PX_TAG_AV_CONFIG"},
    {13, "PX_TAG_CACHE_FAILURE"},
    {14, "PX_TAG_CACHE_SIZE_MISMATCH"},
    {15, "PX_TAG_CLEAR"},
    {18, "PX_TAG_CONTROLLER_SETTINGS"},
    {19, "PX_TAG_CREATE_ARRAY"},
    {20, "PX_TAG_CREATE_ARRAY"},
    {21, "PX_TAG_CREATE_LDRIVE"},
    {24, "PX_TAG_DATA_VOLUME"},
    {25, "PX_TAG_INTERIM_RECOVERY_MODE"},
    {26, "PX_TAG_DELETE_ARRAY"},
    {27, "PX_TAG_DELETE_LDRIVE"},
    {28, "PX_TAG_DISABLED"},
    {29, "PX_TAG_DRIVE_DISPARITY"},
    {30, "PX_TAG_DROP_SPARE"},
    {31, "PX_TAG_EISA"},
    {32, "PX_TAG_EISA_PLIMSOR"},
    {33, "PX_TAG_EISA_SKORREL"},
    {35, "PX_TAG_ENABLED"},
    {36, "PX_TAG_EXTERNAL"},
    {37, "PX_TAG_EXPAND"},
    {38, "PX_TAG_EXPAND_ARRAY"},
    {39, "PX_TAG_EXPANDING"},
    {41, "PX_TAG_EXTEND_LDRIVE"},
    {42, "PX_TAG_FAILED"},
    {43, "PX_TAG_FAST_SCSI"},
    {44, "PX_TAG_FCAL"},
    {45, "PX_TAG_FIBRE_GLISSOM"},
    {46, "PX_TAG_FIBRE_SKORREL"},
    {47, "PX_TAG_FIBRE_TRAMONTEL_EL"},
    {48, "PX_TAG_FIRMWARE_MISMATCH"},
    {52, "PX_TAG_GENERIC_HBA"},
    {55, "PX_TAG_HIGH"},
    {58, "PX_TAG_ICL_NOT_ESTABLISHED"},
    {60, "PX_TAG_INTERNAL"},
    {61, "PX_TAG_INVALID_DRIVE_FOR_REDUNDANCY"},
    {63, "PX_TAG_LB"},
    {64, "PX_TAG_LB_CONFIGURED"},
    {65, "PX_TAG_LB_UNCONFIGURED"},
    {71, "PX_TAG_LOCAL"},
    {72, "PX_TAG_LOG_DRIVE_NOT_AVAILABLE"},
    {73, "PX_TAG_LOW"},
    {77, "PX_TAG_MEDIUM"},
    {78, "PX_TAG_MIGRATE_LDRIVE"},
    {79, "PX_TAG_MIGRATE_IF_NECESSARY"},
    {80, "PX_TAG_MODEL_MISMATCH"},
    {81, "PX_TAG_MODIFY_ARRAY"},
    {84, "PX_TAG_NARROW"},
    {85, "PX_TAG_NO"},
    {86, "PX_TAG_NO_MIGRATION"},
    {87, "PX_TAG_NONE"},
    {88, "PX_TAG_OK"},
    {89, "PX_TAG_NOT_CONFIGURED"},
    {90, "PX_TAG_NOT_READY"},
    {91, "PX_TAG_NO_SOURCE_RESOURCE_ASSOCIATION"},
    {92, "PX_TAG_ONLINE"},
    {93, "PX_TAG_OFFLINE"},
    {94, "PX_TAG_PARITY_INITIALIZING"},
    {95, "PX_TAG_PCI_32"},
    {96, "PX_TAG_PCI_64"},
    {97, "PX_TAG_PCI_FRELWICK"},
    {98, "PX_TAG_PCI_VUNT"},
    {99, "PX_TAG_PCI_PLIMSOR"},
    {100, "PX_TAG_PCI_PLIMSOR_DH"},
    {101, "PX_TAG_PCI_PLIMSOR_3"},
    {102, "PX_TAG_PCI_YOTH"},
    {103, "PX_TAG_PCI_EMULEX"},
    {104, "PX_TAG_PCI_ORMSEL"},
    {105, "PX_TAG_PCI_BRAMBLEWISP"},
    {106, "PX_TAG_PCI_TALVANE"},
    {107, "PX_TAG_PCI_SKORREL"},
    {108, "PX_TAG_PCI_MERROWIN"},
    {109, "PX_TAG_PCI_DOVRANE"},
    {110, "PX_TAG_PCI_TINDLEFAY"},
    {111, "PX_TAG_PCI_QUORRALIND"},
    {112, "PX_TAG_PCI_TRUNEL"},
    {113, "PX_TAG_PCI_OMBRATH"},
    {114, "PX_TAG_PCI_VIB"},
    {115, "PX_TAG_PCI_TRAMONTEL_CL"},
    {116, "PX_TAG_PCI_GRIM_DOLEN"},
    {117, "PX_TAG_PCI_SKEW_DOLEN"},
    {118, "PX_TAG_PCI_ULVEND"},
    {119, "PX_TAG_PCI_HALVESTROM"},
    {120, "PX_TAG_PCI_PENDRAKEL"},
    {121, "PX_TAG_PHYS_DRV_MISCONNECTED"},
    {122, "PX_TAG_PRIMARY"},
    {123, "PX_TAG_QUEUED_FOR_EXPANSION"},
    {124, "PX_TAG_QUEUED_FOR_REBUILDING"},
    {125, "PX_TAG_RAID0"},
    {126, "PX_TAG_RAID1"},
    {127, "PX_TAG_RAID1"},
    {128, "PX_TAG_RAID4"},
    {129, "PX_TAG_RAID5"},
    {130, "PX_TAG_RAIDZPR"},
    {131, "PX_TAG_REBUILDING"},
    {132, "PX_TAG_RECONFIGURE"},
    {133, "PX_TAG_REFRESH"},
    {134, "PX_TAG_REMOTE"},
    {135, "PX_TAG_REPLICA_STATE_OK"},
    {136, "PX_TAG_RESOURCE_CANNOT_LOCATE_SOURCE"},
    {137, "PX_TAG_RESOURCE_DISCONNECTED_FROM_SOURCE"},
    {138, "PX_TAG_RESOURCE_FAILED"},
    {139, "PX_TAG_RESOURCE_VOLUME_NOT_AVAILABLE"},
    {140, "PX_TAG_RESOURCE_VOLUME_OBSOLETE"},
    {141, "PX_TAG_RESOURCE_VOLUME_OBSOLETE_FAILED"},
    {142, "PX_TAG_SNAPSHOT_RESOURCE_VOLUME"},
    {144, "PX_TAG_SECONDARY"},
    {145, "PX_TAG_SECZ"},
    {147, "PX_TAG_SET_BOXNAME"},
    {148, "PX_TAG_SET_CACHE_RATIO"},
    {149, "PX_TAG_SET_EXPAND_PRIORITY"},
    {150, "PX_TAG_SET_LDRIVE_CACHE"},
    {151, "PX_TAG_SET_REBUILD_PRIORITY"},
    {153, "PX_TAG_SOURCE_CANNOT_LOCATE_RESOURCE"},
    {154, "PX_TAG_SOURCE_FAILED"},
    {155, "PX_TAG_SOURCE_VOLUME_NOT_AVAILABLE"},
    {156, "PX_TAG_SOURCE_VOLUME"},
    {157, "PX_TAG_SPARE_MANAGEMENT"},
    {165, "PX_TAG_SYSTEM_BOARD"},
    {166, "PX_TAG_TEMP_DISABLE"},
    {167, "PX_TAG_UB"},
    {168, "PX_TAG_UB_CONFIG"},
    {169, "PX_TAG_UNAVAILABLE"},
    {170, "PX_TAG_UNKNOWN_CHOICE"},
    {171, "PX_TAG_UNKNOWN_CONTROLLER"},
    {172, "PX_TAG_UNKNOWN_FAILURE"},
    {174, "PX_TAG_ULTRA_SCSI"},
    {175, "PX_TAG_ULTRA2_SCSI"},
    {176, "PX_TAG_ULTRA3_SCSI"},
    {177, "PX_TAG_ULTRA4_SCSI"},
    {178, "PX_TAG_FENDRASK"},
    {179, "PX_TAG_WIDE"},
    {181, "PX_TAG_WRONG_DRIVE_REPLACED"},
    {182, "PX_TAG_YES"},
};
// Catches a row lost or added by accident. It does not check the order of the ids, so a new row
// still has to be put in its place by hand.
static_assert(std::size(kMoreInfoChoiceRows) == 139);

// The parameters whose value texts come from getChoice, getText and getNumber; no id is in two.
constexpr std::array kChoiceParameterIds = {4,   5,   29,  35,  38,  50,  73,  84,  92,  95,  96,
                                            105, 113, 114, 121, 128, 132, 133, 134, 162, 174, 185,
                                            198, 204, 206, 207, 209, 210, 226, 225, 238};
// These lists are not sorted (13 stands before 11, 193 before 190), so they can only be searched
// from front to back.
constexpr std::array kTextParameterIds = {7,   8,   13,  11,  28,  33,  34,  41,  47,  56,  53,  54,
                                          65,  81,  112, 102, 103, 104, 106, 107, 111, 148, 153, 187,
                                          193, 190, 197, 208, 212, 213, 214, 215, 216, 229, 248, 254};
// Numbers in this list are shown through formatSize. An id that is in none of the three lists gets
// the none text from valueText, so a new parameter shown that way has to be added to one of them.
constexpr std::array kSizeParameterIds = {66, 201, 227, 237, 250, 252};
// Guards the lengths only. If an id did get into two lists, valueText would take the choice first,
// then the text, then the number.
static_assert(kChoiceParameterIds.size() == 31 && kTextParameterIds.size() == 36 && kSizeParameterIds.size() == 6);

// A linear search, which works whatever the order of the ids.
template <class Ids> bool holds(const Ids &ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The property service's parameters that the page reads.
namespace P {
// Parameter ids, passed to getChoice, getText, getNumber, getPercent or getTextList. The caller
// must pick the call that fits the parameter; only valueText picks it by itself, from the lists
// above.
constexpr int DualParityStatus = 5, ArrayCount = KeyId::ARRAY_COUNT, ArrayId = KeyId::ARRAY_ID,
              BatteryPackCount = KeyId::BATTERY_PACK_COUNT, BatteryStatus = KeyId::BATTERY_STATUS,
              BoxName = KeyId::BOXNAME, Bus = KeyId::BUS, BusInterface = 35, CacheRatio = KeyId::CACHE_RATIO,
              CacheStatus = KeyId::CACHE_STATUS, SplitCacheSizes = 39, ChassisName = 41,
              ProductId = 53, VendorId = 54, Cylinder = KeyId::CYLINDER, Domain = KeyId::DOMAIN,
              Area = KeyId::AREA, AlpaPort = KeyId::ALPA_PORT, DriveSize = KeyId::DRIVE_SIZE,
              ExpansionProgress = 72, ExpandPriority = KeyId::EXPAND_PRIORITY, FailedDrives = KeyId::FAILED_PDRIVES,
              FirmwareVersion = KeyId::FW_VER, HasBoxName = KeyId::HAS_BOXNAME, HasSlot = KeyId::HAS_SLOT,
              HbaAlpaPort = KeyId::HBA_ALPA_PORT, HbaArea = KeyId::HBA_AREA,
              HbaDomain = KeyId::HBA_DOMAIN, HbaName = KeyId::HBA_NAME, HbaSlot = KeyId::HBA_SLOT,
              HbaWorldWideId = KeyId::HBA_WW_ID, Head = KeyId::HEAD, HardwareRevision = KeyId::HW_REV,
              AllDrivesAssigned = KeyId::IF_ALL_DRIVES_ASSIGNED, CachePresent = KeyId::IF_ARRAY_SWIFTBAY_PRESENT, IsExpanding = 120, IsFibre = KeyId::IS_FCAL,
              IsRebuilding = 127, IsRedundant = KeyId::IS_REDUNDANT,
              IsSlotEmbedded = KeyId::IS_SLOT_EMBEDDED, IsSlotUnknown = KeyId::IS_SLOT_UNKNOWN,
              WithoutFailedDrives = 140, LogicalDriveId = KeyId::LDRIVE_ID, LogicalDriveCount = KeyId::LDRIVE_COUNT, OsMap = 156,
              Location = KeyId::LOCATION, NegotiatedWidth = KeyId::NEGOTIATED_WIDTH,
              ActualWidth = KeyId::ACTUAL_WIDTH, DriveChoices = KeyId::PDRIVE_CHOICES, PhysicalDriveCount = KeyId::PDRIVE_COUNT,
              Model = KeyId::PDRIVE_MODEL, Raid = KeyId::RAID, ReadCacheSize = KeyId::READ_CACHE_SIZE,
              RebuildProgress = 203, RebuildPriority = KeyId::REBUILD_PRIORITY,
              RedundancyStatus = 206, RedundantPath = 207, RedundantSlot = 208,
              RedundancyType = 209, ScsiId = KeyId::SCSI_ID, SectorsPerTrack = KeyId::SECTOR_PER_TRACK,
              SerialNumber = KeyId::SERIAL_NUMBER, Slot = KeyId::SLOT, OnlineSpares = 221,
              Stripe = KeyId::STRIPE, SurfaceScanDelay = KeyId::SURFACE_SCAN_DELAY,
              TotalMemorySize = KeyId::TOTAL_MEMORY_SIZE, TransferSpeed = KeyId::TRANSFER_SPEED,
              UnusedSpaceSize = KeyId::UNUSED_SPACE_SIZE, WriteCacheSize = KeyId::WRITE_CACHE_SIZE;
// The access service's.
constexpr int VlpState = KeyId::VLP_STATE, HostsWithAccess = KeyId::HBA_WW_IDS_WITH_ACCESS;
} // namespace P

// These four are choice ids, the answers of getChoice, and match rows of the table above: 87 is
// PX_TAG_NONE, 85 PX_TAG_NO, 28 PX_TAG_DISABLED and 35 PX_TAG_ENABLED. Parameter ids are a
// separate numbering: parameter 35 is BusInterface, while choice 35 means enabled. Do not mix the
// two.
constexpr int kNone = 87;
constexpr int kNo = 85;
constexpr int kDisable = 28;
constexpr int kEnable = 35;

JsExpression load(std::string_view name) { return jsLoadString(name); }
// Built on the first call and then reused. writeParameterRowIfSet recognises a missing value by
// comparing with this text, so valueText must use the same expression for its fallback.
const JsExpression &noneText() {
  static const JsExpression none = jsLoadString("PX_TAG_NONE");
  return none;
}

// The loop address format: domain, area and port placeholders.
JsExpression loopAddressFormat() {
  // The digits in the placeholders follow the order in which callers pass the parameters: 0 is the
  // domain, 1 the area, 2 the port. Both callers pass three ids in that order.
  return jsConcat(load("PX_TAG_DOMAIN"), ": ", "<0domain>", ", ", load("PX_TAG_AREA"), ": ", "<1area>", ", ",
                  load("PX_TAG_PORT"), ": ", "<2port>");
}

// A decimal integer as strtol reads it: leading blanks, a sign, digits; 0 without digits.
long decimalValue(const std::string &text) { return std::strtol(text.c_str(), nullptr, 10); }

} // namespace

std::span<const MoreInfoChoiceRow> moreInfoChoiceRows() { return kMoreInfoChoiceRows; }

JsExpression moreInfoChoiceText(std::int32_t choiceId) {
  // The rows are in ascending id order: a binary search that never leaves the table.
  const auto *end = std::end(kMoreInfoChoiceRows);
  // Finds the first row whose id is not below the wanted one, which may be a different id. For 12
  // the search stops at row 13, the ids differ, and the unknown text is returned.
  const auto *found = std::lower_bound(std::begin(kMoreInfoChoiceRows), end, choiceId,
                                       [](const MoreInfoChoiceRow &row, std::int32_t id) { return row.choiceId < id; });
  // The test against end has to come first: an id above 182 has no row to look at, and found must
  // not be dereferenced then.
  if (found == end || found->choiceId != choiceId) return jsLoadString("PX_TAG_UNKNOWN_CHOICE");
  return jsLoadString(found->textName);
}

// Replaces the target's content rather than adding to it. The service is asked only when the id is
// in the choice list, so a false answer costs no service call; with a listed id the handle must
// not be null.
bool appendChoiceText(JsPiece &target, int id, const ServiceHandle &service) {
  if (!holds(kChoiceParameterIds, id)) return false;
  target = moreInfoChoiceText(service->getChoice(id));
  return true;
}

JsExpression joinTextList(const std::list<JsExpression> &list, const JsPiece &separator) {
  // Appends in place: jsConcat(result, e) then jsConcat(result, separator), without copying the
  // result for every element. An empty first element stops the join, as jsConcat does.
  std::string result;
  // Rendered once before the loop, since the same separator source goes after every element.
  const std::string separatorSource = separator.render();
  // For elements a and b with separator s the result is a, s, b, s, with the concatenation text
  // between neighbours; the separator therefore also follows the last element. Empty elements at
  // the front are skipped without a separator, while a later empty element adds no text of its own
  // but still adds the separator.
  for (const JsExpression &element : list) {
    if (result.empty()) {
      result = element.text();
      if (result.empty()) continue;
    } else if (!element.empty()) {
      result += JavaScriptStrings::concatenation;
      result += element.text();
    }
    if (!separator.empty()) {
      result += JavaScriptStrings::concatenation;
      result += separatorSource;
    }
  }
  // An empty list, or one with only empty elements, gives an empty expression. Callers that want
  // the none text have to choose it themselves.
  return JsExpression(std::move(result));
}

PxMoreInfo::PxMoreInfo(ServiceHandle common, ServiceHandle save, ServiceHandle property, ServiceHandle access)
    : common_(std::move(common)), save_(std::move(save)), property_(std::move(property)), access_(std::move(access)) {}

// The copy keeps the same output pointer and the current row count, so rows it writes go to the
// same callback and continue the numbering from that point. From then on each object counts for
// itself.
PxMoreInfo::PxMoreInfo(const PxMoreInfo &other)
    : Presentation(other), PathReceiver(), common_(other.common_), save_(other.save_), property_(other.property_),
      access_(other.access_), output_(other.output_), rowCount_(other.rowCount_) {}

// A null handle is rejected before isValid is called through it. The save service takes no part in
// the condition; it is used only for the focus tag.
bool PxMoreInfo::isValid() const {
  for (const ServiceHandle *handle : {&common_, &property_, &access_})
    if (!*handle || !(*handle)->isValid()) return false;
  return true;
}

void PxMoreInfo::write(const int &tagId, OutputCallback &out) {
  // Stored as a pointer because the set...Id methods, called back through the focus, have no
  // output parameter. It refers to the caller's object and must not be used after that object is
  // gone.
  output_ = &out;
  switch (tagId) {
  case FocusKey:
    writeFocusTag(save_, out);
    break;
  case TagKey:
    writeUserTag(common_, out);
    break;
  case MoreInfoKey:
    // Passes this object as the PathReceiver, which is how the set...Id methods come to run. If
    // the property service has no focus to offer, nothing at all is written for this key.
    if (asFocussable(property_)) Glue::Focus(requestFocus()).visitDeepest(*this);
    break;
  case ExpansionInfoKey:
    writeExpansionInfo();
    break;
  default:
    break;
  }
}

// Answers an empty string when the property service is not focussable, so callers need no null
// test of their own.
std::string PxMoreInfo::requestFocus() const {
  const Service::Focussable *focussable = asFocussable(property_);
  return focussable ? focussable->getFocus() : std::string();
}

// Changes the focus of the property service itself, so every later read through property_ is
// affected until the focus is set again. Does nothing when the service is not focussable.
void PxMoreInfo::narrowTo(const std::string &focusText) {
  if (Service::Focussable *focussable = asFocussable(property_)) focussable->setFocus(focusText);
}
// Relies on getFocus still answering the request's own focus after setFocus has narrowed the
// service. Each narrowTo in the headers and in writeDriveRole must be paired with this call, or
// the following reads would describe the controller or array instead.
void PxMoreInfo::backToRequestFocus() { narrowTo(requestFocus()); }
// Any answer other than YES counts as no, including none or unknown. Code that must tell a real no
// from such answers has to compare the choice itself, as writeControllerDetails does for the fibre
// test.
bool PxMoreInfo::isYes(int id) { return property_->getChoice(id) == Option::YES; }

// ---- Rows ----

void PxMoreInfo::writeRow(const JsPiece &label, const JsPiece &format, const JsPiece &p1, const JsPiece &p2,
                          const JsPiece &p3, const JsPiece &p4, const JsPiece &p5) {
  // The index is taken before the increment: the first row is option[0], and after n rows
  // rowCount_ is n, exactly the number that writeRowCount needs. Nothing in this class sets the
  // counter back, so one object keeps numbering across calls.
  const std::string name = jsIndex("option", static_cast<std::uint32_t>(rowCount_++));
  PresentationWriter writer(*output_);
  writer.writePairArray(name, label, format, p1, p2, p3, p4, p5);
}

// Places left at Unused also go through valueText and so carry the none text, whereas direct
// writeRow calls pass empty strings for them. The format decides which places are shown.
void PxMoreInfo::writeParameterRow(const JsPiece &label, const JsPiece &format, int id1, int id2, int id3, int id4,
                                   int id5) {
  writeRow(label, format, valueText(id1), valueText(id2), valueText(id3), valueText(id4), valueText(id5));
}

void PxMoreInfo::writeParameterRowIfSet(const JsPiece &label, const JsPiece &format, int id1, int id2, int id3,
                                        int id4, int id5) {
  // All values are fetched before the decision and reused for the row, so the service is asked
  // once per parameter.
  const JsPiece values[] = {valueText(id1), valueText(id2), valueText(id3), valueText(id4), valueText(id5)};
  // The row is dropped only when all five places are none; unused places always are, so with one
  // id that id alone decides. A choice answer of 87 also counts, as its text is the same
  // PX_TAG_NONE call. The isExpression test keeps a plain device text that happens to read like
  // that call from being taken for a missing value.
  const bool allNone = std::all_of(std::begin(values), std::end(values), [](const JsPiece &value) {
    return value.isExpression() && value.text() == noneText().text();
  });
  if (allNone) return;
  writeRow(label, format, values[0], values[1], values[2], values[3], values[4]);
}

// Writes the count as it stands now, blank and heading rows included. A row written after this
// would not be counted in numChoices.
void PxMoreInfo::writeRowCount() { output_->write(jsAssignNumber("numChoices", rowCount_)); }

// Unused skips the service entirely. Otherwise the three lists are tried in turn, and an id in
// none of them leaves the value empty, just like an empty text answer; both end as the none text,
// so the result is never empty.
JsPiece PxMoreInfo::valueText(int id) {
  JsPiece value;
  if (id != Unused) {
    if (appendChoiceText(value, id, property_)) {
    } else if (holds(kTextParameterIds, id)) {
      value = property_->getText(id);
    } else if (holds(kSizeParameterIds, id)) {
      const std::uint64_t size = property_->getNumber(id);
      // Zero is shown as a bare 0 without going through formatSize. It counts as a real value, so
      // it does not become the none text.
      value = size != 0 ? formatSize(size) : std::string("0");
    }
  }
  if (value.empty()) value = noneText();
  return value;
}

// ---- Titles and headers ----

void PxMoreInfo::writeTitles(const JsPiece &title) {
  // The window title gets the lead-in text before the object's name, the page title shows the name
  // alone.
  output_->write(jsAssignString("windowTitle", jsConcat(load("PX_TAG_MORE_INFO_FOR"), " ", title)));
  output_->write(jsAssignString("pageTitle", title));
}

void PxMoreInfo::writeControllerHeader() {
  // Narrowing comes first because an array or drive focus would otherwise be asked for controller
  // properties such as 50 and the bus interface.
  narrowTo(Glue::Focus(requestFocus()).upToController().asText());
  writeParameterRow(load("PX_TAG_CONTROLLER"), "<0controller>", 50);
  writeParameterRow(load("PX_TAG_BUS_INTERFACE"), "<0bus_interface>", P::BusInterface);
  // A fibre controller is located by its loop address, any other by its slot, so just one of the
  // two branches applies.
  if (isYes(P::IsFibre)) {
    writeParameterRow(load("PX_TAG_ARBITRATED_LOOP_PHYS_ADDRESS"), loopAddressFormat(), P::Domain, P::Area,
                      P::AlpaPort);
  } else {
    // The order of the tests sets the priority: an unknown slot wins over an embedded one, and
    // both win over a slot number. If none applies the row is left out instead of showing an empty
    // value.
    JsPiece slot;
    bool hasSlotRow = true;
    if (isYes(P::IsSlotUnknown))
      slot = load("PX_TAG_UNKNOWN_CHOICE");
    else if (isYes(P::IsSlotEmbedded))
      slot = load("PX_TAG_EMBEDDED");
    else if (isYes(P::HasSlot))
      slot = valueText(P::Slot);
    else
      hasSlotRow = false;
    if (hasSlotRow) writeRow(load("PX_TAG_SLOT_NUMBER"), "<0slot>", slot, "", "", "", "");
  }
  writeBlankRow();
  backToRequestFocus();
}

void PxMoreInfo::writeArrayHeader() {
  // The same pattern as the controller header, one level lower. The logical drive count is
  // therefore that of the whole array, even when the page is about one of its logical drives.
  narrowTo(Glue::Focus(requestFocus()).upToArray().asText());
  writeParameterRow(load("PX_TAG_ARRAY"), "<0array_id>", P::ArrayId);
  writeParameterRow(load("PX_TAG_NUMBER_OF_LOGICAL_DRIVES"), "<0ldrive_count>", P::LogicalDriveCount);
  writeBlankRow();
  backToRequestFocus();
}

// ---- The five kinds ----

bool PxMoreInfo::setControllerId(std::int32_t) {
  // The id argument is unused in all five set...Id methods, because the property service already
  // holds the focus; the call itself only tells which kind of page to write.
  writeTitles(valueText(50));
  writeControllerHeader();
  writeControllerDetails();
  writeRowCount();
  return true;
}

// Title first, then controller and array headers from the outside in, so that the reader sees
// where the object belongs before its own details.
bool PxMoreInfo::setArrayId(std::int32_t) {
  writeTitles(jsConcat(load("PX_TAG_ARRAY"), " ", valueText(P::ArrayId)));
  writeControllerHeader();
  writeArrayHeader();
  writeArrayDetails();
  writeRowCount();
  return true;
}

bool PxMoreInfo::setLogicalDriveId(std::int32_t) {
  writeTitles(jsConcat(load("PX_TAG_LDRIVE"), " ", valueText(P::LogicalDriveId)));
  // Read before the headers move the focus, so both flags belong to the logical drive.
  const bool expanding = isYes(P::IsExpanding);
  const bool rebuilding = isYes(P::IsRebuilding);
  output_->write(jsAssignBoolean("islogicalDrive", true));
  output_->write(jsAssignBoolean("isExpanding", expanding));
  output_->write(jsAssignBoolean("isRebuilding", rebuilding));
  // The percentage is asked for only while the operation runs and is 0 otherwise, so the page has
  // a defined number in both cases. Only the first half of the percent pair is used.
  output_->write(jsAssignNumber("expansionPercentage", expanding ? property_->getPercent(P::ExpansionProgress).first : 0));
  output_->write(jsAssignNumber("rebuildPercentage", rebuilding ? property_->getPercent(P::RebuildProgress).first : 0));
  writeControllerHeader();
  writeArrayHeader();
  writeLogicalDriveDetails();
  writeRowCount();
  return true;
}

bool PxMoreInfo::setPhysicalDriveId(std::int32_t) {
  // A failed drive has no placement (internal, external) to name: its title says it has failed.
  if (property_->getChoice(226) == WriterChoice::Failed)
    writeTitles(jsConcat(load("PX_TAG_PDRIVE_AT"), " ", PresentationWriter::physicalDriveLocation(property_), " (",
                         load("PX_TAG_FAILED_DRIVE_SIZE"), ")"));
  else
    writeTitles(jsConcat(load("PX_TAG_PDRIVE_AT"), " ", PresentationWriter::physicalDriveLocation(property_), ", ",
                         valueText(P::Location)));
  // There is no array header here: the array, if the drive is in one, appears in the role row that
  // writePhysicalDriveDetails writes first.
  writeControllerHeader();
  writePhysicalDriveDetails();
  writeRowCount();
  return true;
}

// The title is built from the port and SCSI id, the same two parameters that the location row in
// writeTapeDetails shows.
bool PxMoreInfo::setTapeId(std::int32_t) {
  writeTitles(jsConcat(load("PX_TAG_TAPE_AT"), " ", load("PX_TAG_PORT"), ": ", valueText(P::Bus), ", ",
                       load("PX_TAG_SCSI_ID"), ": ", valueText(P::ScsiId)));
  writeControllerHeader();
  writeTapeDetails();
  writeRowCount();
  return true;
}

// ---- Details ----

void PxMoreInfo::writeDrivesByPort() {
  DriveNamesByBus byBus;
  // Groups the drives by bus, giving one row per bus. In each row the label takes parameter 0, the
  // bus, and the format takes parameter 1, the drives. Without drives no row is written.
  collectDriveNamesByBus(byBus, property_->getTextList(P::DriveChoices), property_);
  // std::map keeps the bus texts in ascending byte order ("10" before "2").
  for (const auto &[bus, drives] : byBus)
    writeRow(jsConcat(load("PX_TAG_PDRIVES_OF_PORT"), "<0port>"), "<1pdrive_summaries>", bus, drives, "", "", "");
}

void PxMoreInfo::writeControllerDetails() {
  // A none answer hides the row entirely; writeParameterRow would otherwise show it with the none
  // text.
  if (property_->getChoice(P::DualParityStatus) != kNone)
    writeParameterRow(load("PX_TAG_RAID_ZPR_STATUS"), "<0zpr_status>", P::DualParityStatus);
  writeParameterRowIfSet(load("PX_TAG_VLP_HBA"), "<0hba_name>", P::HbaName);
  writeParameterRowIfSet(load("PX_TAG_HBA_SLOT_NUMBER"), "<0hba_slot>", P::HbaSlot);
  // Kept as the raw choice because it is tested twice, here for yes and further down for no, and
  // an answer that is neither takes a path of its own.
  const int fibre = property_->getChoice(P::IsFibre);
  if (fibre == Option::YES) {
    writeParameterRow(load("PX_TAG_HBA_ADAPTER_ID"), "<0hba_ww_id>", P::HbaWorldWideId);
    writeParameterRow(load("PX_TAG_HBA_A_L_P_A"), loopAddressFormat(), P::HbaDomain, P::HbaArea, P::HbaAlpaPort);
  }
  if (isYes(P::HasBoxName)) {
    writeRow(load("PX_TAG_RAID_ARRAY_ID"), "<0boxname>", nonBreakingSpaces(property_->getText(P::BoxName)), "", "",
             "", "");
    writeParameterRow(load("PX_TAG_RAID_ARRAY_SERIAL_NUMBER"), "<0serial_num>", P::ChassisName);
  } else {
    writeParameterRow(load("PX_TAG_HARDWARE_REVISION"), "<0hw_rev>", P::HardwareRevision);
    // Tested by hand so that a missing serial number leaves no row, where valueText would have put
    // the none text.
    if (!property_->getText(P::SerialNumber).empty())
      writeParameterRow(load("PX_TAG_SERIAL_NUMBER"), "<0serial_num>", P::SerialNumber);
  }
  writeParameterRow(load("PX_TAG_FIRMWARE_VERSION"), "<0fw_ver>", P::FirmwareVersion);
  writeParameterRow(load("PX_TAG_STATUS"), "<0status>", 226);
  writeParameterRow(load("PX_TAG_REBUILD_PRIORITY"), "<0rebuild_pri>", P::RebuildPriority);
  writeParameterRow(load("PX_TAG_EXPAND_PRIORITY"), "<0expand_pri>", P::ExpandPriority);
  // The number and the unit are joined without a space: a delay of 15 is followed directly by the
  // text of PX_TAG_SEC, so any gap has to be in that text.
  writeRow(load("PX_TAG_SURFACE_SCAN_DELAY"), "<0surfaceScanDelay>",
           jsConcat(property_->getText(P::SurfaceScanDelay), load("PX_TAG_SEC")), "", "", "", "");
  writeParameterRow(load("PX_TAG_NUMBER_OF_ARRAYS"), "<0array_count>", P::ArrayCount);
  writeParameterRow(load("PX_TAG_NUMBER_OF_LOGICAL_DRIVES"), "<0ldrive_count>", P::LogicalDriveCount);
  writeParameterRow(load("PX_TAG_NUMBER_OF_PHYSICAL_DRIVES"), "<0pdrive_count>", P::PhysicalDriveCount);
  writeDrivesByPort();
  // Whether all drives are assigned means something only when there are drives, so an empty list
  // leaves the row out.
  if (!property_->getTextList(P::DriveChoices).empty())
    writeParameterRow(load("PX_TAG_ALL_PDRIVE_ASSIGNED"), "<0pdrive_assigned>", P::AllDrivesAssigned);
  if (isYes(P::IsRedundant)) {
    // Tests for a definite no. A fibre controller, and also one whose answer is neither yes nor
    // no, gets the path row instead of the slot row.
    if (fibre == kNo) {
      if (isYes(P::HasSlot))
        writeParameterRow(load("PX_TAG_REDUNDANT_SLOT"), "<0redundant_slot>", P::RedundantSlot);
    } else {
      writeParameterRow(load("PX_TAG_REDUNDANT_PATH"), "<0redundant_path_ok>", P::RedundantPath);
    }
    writeParameterRow(load("PX_TAG_REDUNDANCY_STATUS"), "<0redundancy_status>", P::RedundancyStatus);
    writeParameterRow(load("PX_TAG_REDUNDANT_TYPE"), "<0redundant_type>", P::RedundancyType);
  }
  writeBlankRow();
  // A heading row with a label only. The rows after it are indented by three blanks to show that
  // they belong to it.
  writeRow(load("PX_TAG_ARRAY_SWIFTBAY"), "", "", "", "", "", "");
  auto indented = [](std::string_view tag) { return jsConcat("   ", jsLoadString(tag)); };
  writeParameterRow(indented("PX_TAG_PRESENT"), "<0cache_present>", P::CachePresent);
  writeParameterRow(indented("PX_TAG_CACHE_STATUS"), "<0cache_status>", P::CacheStatus);
  const Unit::Percent ratio = property_->getPercent(P::CacheRatio);
  // The first half of the ratio is the read share, the second the write share: 25 and 75 give 25%
  // read / 75% write. The percent sign is written as an HTML character reference.
  writeRow(indented("PX_TAG_ACC_RATIO"), "<0acc_ratio>",
           jsConcat(std::to_string(ratio.first), "&#37 ", load("PX_TAG_READ"), "/", std::to_string(ratio.second),
                    "&#37 ", load("PX_TAG_WRITE")),
           "", "", "", "");
  if (isYes(P::SplitCacheSizes)) {
    writeParameterRow(indented("PX_TAG_READ_CACHE_SIZE"), "<0r_cache_size> ", P::ReadCacheSize);
    writeParameterRow(indented("PX_TAG_WRITE_CACHE_SIZE"), "<0w_cache_size> ", P::WriteCacheSize);
  } else {
    writeParameterRow(indented("PX_TAG_MEMORY_ON_CONTROLLER"), "<0total_memory_size> ", P::TotalMemorySize);
  }
  writeParameterRow(indented("PX_TAG_BATTERY_COUNT"), "<0battery_pack_count>", P::BatteryPackCount);
  // The count arrives as text and is read as a number: 2 shows the status row, while 0, an empty
  // text or one without leading digits hides it.
  if (decimalValue(property_->getText(P::BatteryPackCount)) != 0)
    writeParameterRow(indented("PX_TAG_BATTERY_STATUS"), "<0battery_status>", P::BatteryStatus);

  const Service::TextList osMap = property_->getTextList(P::OsMap);
  if (!osMap.empty()) {
    writeBlankRow();
    writeRow(load("PX_LDRIVE_OS_MAP"), "", "", "", "", "", "");
    // Number and access name in pairs; a number without its name at the end shows the unknown
    // text, and the reading never passes the list's end.
    for (auto it = osMap.begin(); it != osMap.end();) {
      // Each pass takes one or two entries. The list 1, a, 2 gives a row with 1 and a, then a row
      // with 2 and the unknown text, since the end is reached before a second name.
      const std::string number = *it++;
      JsPiece name = it != osMap.end() ? JsPiece(*it++) : JsPiece();
      if (name.empty()) name = load("PX_TAG_UNKNOWN_CHOICE");
      writeRow(jsConcat(load("PX_TAG_LDRIVE"), "<0ldrive_number>"), "<1access_name>", number, name, "", "", "");
    }
  }
}

void PxMoreInfo::writeArrayDetails() {
  writeDrivesByPort();
  // The none text is the default and is replaced only if the list has entries; otherwise joining
  // an empty list would leave the cell empty.
  JsPiece spares = noneText();
  const Service::TextList spareList = property_->getTextList(P::OnlineSpares);
  if (!spareList.empty()) {
    std::list<JsExpression> descriptions;
    collectDriveDescriptions(descriptions, spareList, property_);
    spares = joinTextList(descriptions, "\n");
  }
  writeRow(load("PX_TAG_ONLINE_SPARE_DRIVE"), "<0pdrive_summaries>", spares, "", "", "", "");
  // The size is shown only on a definite yes. Any other answer writes the unknown text without
  // asking for the number.
  if (isYes(P::WithoutFailedDrives))
    writeParameterRow(load("PX_TAG_UNUSED_SPACE_ON_ARRAY"), "<0unused_space> ", P::UnusedSpaceSize);
  else
    writeRow(load("PX_TAG_UNUSED_SPACE_ON_ARRAY"), "<0unused_space> ", load("PX_TAG_UNUSED_SPACE_UNKNOWN"), "", "",
             "", "");
}

void PxMoreInfo::writeLogicalDriveDetails() {
  writeParameterRow(load("PX_TAG_LDRIVE"), "<0ldrive_id>", P::LogicalDriveId);
  writeParameterRow(load("PX_TAG_SIZE"), "<0drive_size> ", P::DriveSize);
  writeParameterRow(load("PX_TAG_FAULT_TOLERANCE"), "<0raid>", P::Raid);
  writeParameterRow(load("PX_TAG_HEADS"), "<0heads>", P::Head);
  writeParameterRow(load("PX_TAG_SECTORS_PER_TRACK"), "<0sector_per_track>", P::SectorsPerTrack);
  writeParameterRow(load("PX_TAG_CYLINDERS"), "<0cylinder>", P::Cylinder);
  writeParameterRow(load("PX_TAG_STRIPE_SIZE"), "<0stripe> ", P::Stripe);
  writeParameterRow(load("PX_TAG_STATUS"), "<0status>", 226);
  JsPiece failed = noneText();
  // Handled like the spares of an array: descriptions are collected from the drive list and joined
  // with line breaks, and none is shown when the list is empty.
  const Service::TextList failedList = property_->getTextList(P::FailedDrives);
  if (!failedList.empty()) {
    std::list<JsExpression> descriptions;
    collectDriveDescriptions(descriptions, failedList, property_);
    failed = joinTextList(descriptions, "\n");
  }
  writeRow(load("PX_TAG_FAILED_PDRIVES"), "<0failed_pdrives>", failed, "", "", "", "");
  writeParameterRow(load("PX_TAG_ARRAY_SWIFTBAY"), "<0cache_status>", P::CacheStatus);

  // The two access rows are the last of the page, so returning here drops just these. The null
  // test must stand before the call through access_.
  if (!access_ || access_->getChoice(P::VlpState) == kNone) return;
  JsPiece state;
  appendChoiceText(state, P::VlpState, access_);
  const int stateId = access_->getChoice(P::VlpState);
  JsPiece hosts = noneText();
  // Disabled access control means every host gets in, hence the text for all. When it is enabled
  // the hosts are listed, or none if the list is empty; for any other state the default none
  // stays.
  if (stateId == kDisable) {
    hosts = load("PX_TAG_ALL");
  } else if (stateId == kEnable) {
    std::list<JsExpression> names;
    collectConnectionNames(names, access_->getTextList(P::HostsWithAccess), access_);
    if (!names.empty()) hosts = joinTextList(names, "\n");
  }
  writeRow(load("PX_TAG_VLP_STATUS"), "<0vlp_status>", state, "", "", "", "");
  writeRow(load("PX_TAG_HOST_CONTROLLERS_WITH_ACCESS"), "<0hba_summaries>", hosts, "", "", "", "");
}

// The drive's part in the configuration: a data drive or a spare of its array, or in no array.
void PxMoreInfo::writeDriveRole() {
  // Taken before any narrowing, so it describes the drive itself. Its array id decides both the
  // role and whether an array is named.
  const Glue::Focus focus(requestFocus());
  const char *role = "PX_TAG_PDRIVE_ROLE_UNASSIGNED";
  if (focus.hasArrayId())
    role = !isYes(135) ? "PX_TAG_PDRIVE_ROLE_DATA"
           : isYes(136) ? "PX_TAG_PDRIVE_ROLE_ACTIVE_SPARE"
                        : "PX_TAG_PDRIVE_ROLE_SPARE";
  JsPiece array;
  if (focus.hasArrayId()) {
    // The array's own name can only be read with the focus on the array. The focus goes back at
    // once, because the caller goes on to read the drive's properties.
    narrowTo(focus.upToArray().asText());
    array = valueText(P::ArrayId);
    backToRequestFocus();
  }
  // The role text serves as the format and the array is its first parameter. An unassigned drive
  // leaves that parameter empty.
  writeRow(load("PX_TAG_PDRIVE_ROLE"), load(role), array, "", "", "", "");
}

void PxMoreInfo::writePhysicalDriveDetails() {
  writeDriveRole();
  const JsExpression place = PresentationWriter::physicalDriveLocation(property_);
  // A failed drive answers nothing of itself (no size, width, speed, firmware or model, and no
  // placement): its rows say why instead of showing placeholders.
  if (property_->getChoice(226) == WriterChoice::Failed) {
    // Six rows share this one text, so the failed drive's page keeps the same labels as a working
    // drive's. The status is still read from the service, and the return keeps the ordinary rows
    // from following.
    const JsExpression unknown = load("PX_TAG_FAILED_DRIVE_UNKNOWN");
    writeRow(load("PX_TAG_LOCATION"), "<0location>", place, "", "", "", "");
    for (const char *label : {"PX_TAG_SIZE", "PX_TAG_ACTUAL_WIDTH", "PX_TAG_NEGOTIATED_WIDTH", "PX_TAG_TRANSFER_SPEED",
                              "PX_TAG_FIRMWARE_VERSION", "PX_TAG_MODEL"})
      writeRow(load(label), "<0unknown>", unknown, "", "", "", "");
    writeParameterRow(load("PX_TAG_STATUS"), "<0status>", 226);
    return;
  }
  writeParameterRow(load("PX_TAG_LOCATION"), jsConcat(place, ", ", "<0location>"), P::Location);
  // Uses formatDriveSize on the raw number, so this row does not go through the size handling of
  // valueText, including its special case for zero.
  writeRow(load("PX_TAG_SIZE"), "<0drive_size> ", formatDriveSize(property_->getNumber(P::DriveSize)), "", "", "", "");
  writeParameterRow(load("PX_TAG_ACTUAL_WIDTH"), "<0actual_width>", P::ActualWidth);
  writeParameterRow(load("PX_TAG_NEGOTIATED_WIDTH"), "<0negotiated_width>", P::NegotiatedWidth);
  writeParameterRow(load("PX_TAG_TRANSFER_SPEED"), "<0transfer_speed>", P::TransferSpeed);
  writeParameterRow(load("PX_TAG_FIRMWARE_VERSION"), "<0fw_ver>", P::FirmwareVersion);
  writeParameterRow(load("PX_TAG_MODEL"), "<0model>", P::Model);
  // Unlike the other rows here, this one disappears when the drive reports no serial number.
  writeParameterRowIfSet(load("PX_TAG_SERIAL_NUMBER"), "<0serial_num>", P::SerialNumber);
  writeParameterRow(load("PX_TAG_STATUS"), "<0status>", 226);
}

void PxMoreInfo::writeTapeDetails() {
  writeParameterRow(load("PX_TAG_LOCATION"),
                    jsConcat(load("PX_TAG_PORT"), ": ", "<0port>", ", ", load("PX_TAG_SCSI_ID"), ": ", "<1scsi_id>"),
                    P::Bus, P::ScsiId);
  writeParameterRow(load("PX_TAG_SERIAL_NUMBER"), "<0serial_num>", P::SerialNumber);
  writeParameterRow(load("PX_TAG_ZORVAN_PRODUCT_ID"), "<0zrv_prod_id>", P::ProductId);
  writeParameterRow(load("PX_TAG_ZORVAN_VENDOR_ID"), "<0zrv_vendor_id>", P::VendorId);
  writeParameterRow(load("PX_TAG_STATUS"), "<0status>", 226);
}

// Writes progress variables and titles only, with no rows and no row count. Unless the focus names
// a logical drive, the output ends after isFocusValid is set to false, so the page must test that
// variable before using the others.
void PxMoreInfo::writeExpansionInfo() {
  const bool valid = Glue::Focus(requestFocus()).hasLogicalDriveId();
  output_->write(jsAssignBoolean("isFocusValid", valid));
  if (!valid) return;
  output_->write(jsAssignBoolean("isExpanding", isYes(P::IsExpanding)));
  output_->write(jsAssignBoolean("isRebuilding", isYes(P::IsRebuilding)));
  // Both percentages are asked for whether or not the operation is running, while
  // setLogicalDriveId writes 0 then; the two flags above tell whether the numbers apply.
  output_->write(jsAssignNumber("expansionPercentage", property_->getPercent(P::ExpansionProgress).first));
  output_->write(jsAssignNumber("rebuildPercentage", property_->getPercent(P::RebuildProgress).first));
  writeTitles(jsConcat(load("PX_TAG_LDRIVE"), " ", valueText(P::LogicalDriveId)));
}
