// The answers of the property service's five focus states.
#include "services/focussable_id_service_states.h"

#include "model/array.h"
#include "services/capability_tests.h"
#include "services/task_capability_tests.h"
#include "model/commands/commands.h"
#include "model/controller/scsi_controller.h"
#include "model/commands/data_atoms.h"
#include "model/drives/logical_drive.h"
#include "model/drives/physical_drive.h"
#include "model/drives/tape_device.h"
#include "services/error_converter.h"
#include "model/hostadapters/world_wide_name.h"
#include "model/redundancy/redundant_aspects.h"
#include "model/rules/logical_drive_attribute_map.h"
#include "services/type_conversion.h"

#include "array_commands.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace Service {

namespace {
using namespace property;
using Option::NO;
using Option::YES;

// These numbers are compared with what TypeConversion returns and handed back as answers, so they
// must stay equal to the entries of the Option enumeration.
constexpr Choice NoneChoice = Choice(87), Normal = Choice(88), Failed = Choice(42), Expanding = Choice(39),
                 TempDisable = Choice(166), Primary = Choice(122), Secondary = Choice(144), Online = Choice(92),
                 Unknown = Choice(173), SystemBoardChoice = Choice(165), PciPlimsor = Choice(99),
                 PciPlimsorDh = Choice(100), ResourceVolume = Choice(142), SourceVolume = Choice(156);
// 67 is the ASCII code of the letter C, compared with the raw revision byte in controllerName.
constexpr std::uint8_t RevisionC = 67;
// The device bus value for which hasSerialNumber on a controller answers YES.
constexpr std::uint32_t SerialNumberBus = 4;
// Length in characters that worldWideId keeps of the controller's name text.
constexpr std::size_t WorldWideIdLength = 16;
// The error code that marks a physical drive as failed. The array's isWithoutFailedPdrives and the
// physical drive's status both search a drive's error list for it.
constexpr std::int32_t FailedDrive = 274;
// The controller families that report no cache details (GrimDolen, Ulvend).
constexpr std::uint16_t NoCacheDetailTypes[] = {19, 21};

Choice yesNo(bool flag) { return TypeConversion::boolToYesNo(flag); }
std::string decimal(long long n) { return TypeConversion::toText(n); }
std::string focusTextOf(const QPhysicalDrive &drive) { return TypeConversion::focusText(drive.getPath().get()); }

// Fields of the current controller's cached commands.
using FirmwareRevision = QCachedStringDataAtom<STRING, 4, QCmdIdController, 5>;
using RevisionCharacter = QCachedNumericDataAtom<std::uint8_t, QCmdIdController, 40>;
using ReadCacheSize = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 4>;
using WriteCacheSize = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 6>;
using TotalCacheMemory = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 222>;
using GranuleShift = QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 217>;
using CacheStateBits = QCachedNumericDataAtom<std::uint32_t, QCmdSenseCacheStatus, 32>;
using AcceleratorBits = QCachedNumericDataAtom<std::uint8_t, QCmdSenseCacheStatus, 210>;
using BatteryPackCount = QCachedNumericDataAtom<std::uint16_t, QCmdSenseCacheStatus, 40>;
using RebuildPriority = QCachedNumericDataAtom<std::uint8_t, QCmdCtlrParameters, 14>;
using ExpandPriority = QCachedNumericDataAtom<std::uint8_t, QCmdCtlrParameters, 15>;
using ChassisName = QCachedStringDataAtom<STRING, 32, QCmdSenseSubsystemInfo, 4>;
using SubsystemSerial = QCachedStringDataAtom<STRING, 32, QCmdSenseSubsystemInfo, 44>;
using PairActive = QCachedBitfieldDataAtom<unsigned char, QCmdSenseRedCtlrParameters, 2, 1, 1>;
using PairPrimary = QCachedBitfieldDataAtom<unsigned char, QCmdSenseRedCtlrParameters, 2, 2, 1>;
// Fields of a logical drive.
using BlocksLeft = QLogicalDriveReadThruDataAtom<std::uint32_t, QCmdSenseLogDrvStatus, ACMD_LDSTATUS_REMAINING>;
using OsName = QLogicalDriveStructureDataAtom<STRUCT, 24, QCmdLogDrvInfo, 0>;

// The bus-address triple (domain, area, port), slot and world wide name a party reports.
struct Identity : IControllerIdentityReceiver {
  // An empty text means the party did not report that part. redundantPath relies on this to tell a
  // complete partner address from a missing one.
  std::string slot, domain, area, port, worldWideName;
  void receiveSlot(const std::string &text) override { slot = text; }
  void receiveAddress(const std::string &a, const std::string &b, const std::string &c) override {
    // The three texts arrive in the order domain, area, port; swapping them here would mislabel
    // the answers of the partner's address.
    domain = a, area = b, port = c;
  }
  // The name is dropped, since no field of Identity holds it.
  void receiveName(const std::string &) override {}
  void receiveWorldWideName(const std::string &text) override { worldWideName = text; }
};

// The controller's own identity: its slot text and bus-address triple.
Identity controllerIdentity(const QScsiController &controller) {
  Identity identity;
  // The behaviour object tells which properties this controller model has. It is asked before the
  // address and the slot number are read, so a model without them leaves those texts empty.
  const QAbstractController &model = controller.behaviour();
  if (model.hasBusAddress())
    QScsiController::splitBusAddress(controller.getBusAddress(), identity.domain, identity.area, identity.port);
  // The slot number is formatted by the same function as the adapter's and so reads alike in both
  // identities.
  identity.slot = model.hasSlotNumber() ? QScsiController::formatSlotNumber(controller.getSlotNumber()) : "";
  return identity;
}

// The identity of the host adapter the controller is reached through (empty texts without one).
Identity hostAdapterIdentity(const QScsiController &controller) {
  Identity identity;
  // The adapter handle is tested for being empty before anything is asked of it; without an
  // adapter the blank identity goes back as it is.
  const QHostControllerHandle adapter = controller.getHostAdapter();
  if (adapter.isEmpty())
    return identity;
  // Slot and bus address are tested separately, so an adapter that has just one of them still
  // reports that one.
  if (adapter.hasSlotNumber())
    identity.slot = QScsiController::formatSlotNumber(adapter.getSlotNumber());
  if (adapter.hasBusAddress())
    QScsiController::splitBusAddress(adapter.getBusAddress(), identity.domain, identity.area, identity.port);
  // An adapter of the system board type is not asked for a world wide name, and its text stays
  // empty.
  if (adapter.getType() != QHostControllerType::SystemBoard)
    identity.worldWideName = hostIdToText(adapter.getWorldWideName());
  return identity;
}

// What the redundant partner published, through the controller's aspect (released at once).
Identity partnerIdentity(QScsiController &controller) {
  Identity identity;
  ReferenceCountHandle<RedundantControllerAspect> aspect = controller.getRedundantControllerAspect();
  // The aspect handle can be empty. The identity then stays blank, which makes redundantPath
  // answer Failed and redundantSlot answer an empty text.
  if (aspect)
    aspect->reportPartnerIdentity(identity);
  return identity;
}

// The change codes a list holds among {1, 2, 3}.
bool noticeable(std::list<int> codes) {
  // One code in the range 1 to 3 is enough. An empty list gives false, as do codes outside the
  // range such as 0 or 4.
  return std::any_of(codes.begin(), codes.end(), [](int code) { return code >= 1 && code <= 3; });
}

// Copies the codes in list order. logicalDriveStatus takes the first code it knows, so a different
// order here could change the reported status.
std::list<std::int32_t> codesOf(const QErrorList &errors) {
  std::list<std::int32_t> codes;
  for (const QError &error : errors)
    codes.push_back(error.code());
  return codes;
}

// Collects the focus texts of the drives the test accepts, in the container's own order. With no
// match the list is empty.
template <class Test> TextList focusTextsOf(QContainer<QPhysicalDrive> &drives, Test test) {
  TextList texts;
  for (const QPhysicalDrive &drive : drives)
    if (test(drive))
      texts.push_back(focusTextOf(drive));
  return texts;
}

// The physical drive getters ask this before they read fields or transfer properties, and answer
// with a placeholder when it holds.
bool isFailedDrive(const QPhysicalDrive &drive) { return Capability::IsFailed().test(drive); }

} // namespace

// ---- Rules ----

namespace property {

// Turns a total and a remaining count into the pair done and left, in percent. With total 1000 and
// left 250, done is 750 / 1000 * 100 = 75, so the result is {75, 25}.
Unit::Percent progressPair(std::uint32_t total, std::uint32_t left) {
  // Nothing left counts as finished. A total of zero takes the same way out, which also keeps the
  // division below from dividing by zero.
  if (left == 0 || total == 0)
    return {100, 0};
  // A remainder larger than the total would make the unsigned subtraction below wrap to a huge
  // number; cut to the total, it gives {0, 100}.
  left = std::min(left, total);
  const double done = double(total - left) / double(total) * 100.0;
  // The conversion to an 8-bit integer drops the fraction, so the two parts need not add up to
  // 100: total 3 with left 1 gives 66 and 33.
  const auto clamp = [](double v) { return std::uint8_t(std::clamp(v, 0.0, 100.0)); };
  return {clamp(done), clamp(100.0 - done)};
}

// Converts a cache size field into 512-byte sectors. The value is scaled by the granule shift,
// taken as kilobytes, and turned into bytes before the division by 512. Value 64 with shift 0
// gives 65536 bytes, or 128 sectors; with shift 4 it gives 2048 sectors.
unsigned long long cacheSectors(std::uint16_t value, std::uint8_t granuleShift) {
  // The mask keeps the shift at 31 or less. A 16-bit value then needs at most 47 bits, and 57
  // after the multiplication, so the 64-bit result cannot overflow; widening before the shift is
  // what makes this hold.
  return ((static_cast<unsigned long long>(value) << (granuleShift & 0x1F)) * 1024) >> 9;
}

// Numbers from 0 count through the capital letters and go on with the small ones: 0 gives "A", 25
// gives "Z", 26 gives "a" and 51 gives "z".
std::string arrayLetter(std::uint16_t number) {
  int code = 'A' + number;
  if (code > 'Z')
    code += 6;
  return std::string(1, static_cast<char>(code & 0xFF));
}

// Maps the controller type code to its bus. The type code decides first; the fibre flag matters
// just for codes the switch does not list.
Option::EnChoice busInterface(std::uint16_t typeCode, bool fibre) {
  switch (typeCode) {
  case 2:
    return Choice(31); // EISA
  case 3: case 6: case 7: case 8: case 9:
    return Choice(95); // PCI_32
  case 4: case 11:
    return Choice(145); // SECZ
  case 5: case 16:
    return Choice(44); // FCAL
  case 10: case 12: case 13: case 14: case 15: case 17: case 18: case 19: case 20: case 21: case 22: case 23:
    return Choice(96); // PCI_64
  default:
    // An unlisted type that is known to be on fibre gets the same answer as types 5 and 16;
    // otherwise the bus is reported as unknown.
    return fibre ? Choice(44) : Option::UNKNOWN_CHOICE;
  }
}

// Walks the drive's codes in their own order and converts the first one found in the table. For
// the codes 5, 272, 271 the result comes from 272, because 5 is not listed and the table's order
// plays no part.
Option::EnChoice logicalDriveStatus(const std::list<std::int32_t> &codes) {
  static constexpr std::int32_t StatusCodes[] = {271, 272, 778, 273, 300, 777, 779, 785, 775, 776};
  for (std::int32_t code : codes)
    if (std::find(std::begin(StatusCodes), std::end(StatusCodes), code) != std::end(StatusCodes))
      return TypeConversion::toStatusChoice(code);
  // Reached for an empty list and for a list without a known code, so an unlisted error does not
  // change the status from Normal.
  return Normal;
}

// Cuts a fixed-width field at its first zero byte. The search is bounded by the field's width, so
// a field filled to its last character is taken whole and nothing behind it is read.
std::string upToZero(const STRING &text) { return std::string(text.c_str(), strnlen(text.c_str(), text.width())); }

// Starts from the name that belongs to the type code. One of these names covers two models, and
// the revision letter then decides between them.
Option::EnChoice controllerName(QScsiController &controller) {
  Choice choice = TypeConversion::toControllerTypeChoice(controller.getControllerTypeCode());
  if (choice != PciPlimsor)
    return choice;
  // The flag starts as false, so the plain name stands unless the settings say there is a revision
  // letter.
  bool hasRevision = false;
  controller.settings().hasRevisionLetter(hasRevision);
  // The order of the two tests matters: the revision byte is fetched just when the controller is
  // known to have one.
  return hasRevision && RevisionCharacter().get() == RevisionC ? PciPlimsorDh : choice;
}

// The pair's active bit is read after the controller has said it supports redundancy; a controller
// without support answers NO with no such read.
Option::EnChoice isRedundant(QScsiController &controller) {
  if (!controller.supportsRedundantControllers())
    return NO;
  return yesNo(PairActive().get() != 0);
}

// An unknown location, an embedded controller or one with a world wide name rules out a slot, even
// if the model would report a slot number.
Option::EnChoice hasSlot(QScsiController &controller) {
  const QAbstractController &model = controller.behaviour();
  if (model.isLocationUnknown() || model.isEmbedded() || controller.hasWorldWideName())
    return NO;
  return yesNo(model.hasSlotNumber());
}

std::string worldWideId(const QScsiController &controller) {
  // The device's text is taken into a 17-byte buffer whose last byte is always zero.
  return controller.getWorldWideNameText().substr(0, WorldWideIdLength);
}

} // namespace property

// ---- Controller ----

namespace {
// Callers must have a controller in focus, because the pointer is dereferenced without a test. The
// helpers of the other focus states have the same precondition for their own objects.
QScsiController &controllerOf(const FocussableIDGetServiceImpl &impl) { return *impl.controller(); }
} // namespace

// Compares two RAID tables. If the full table lacks RAID 5, the answer is NoneChoice; otherwise it
// is ENABLE when the current table has RAID 5 too, and DISABLE when it does not.
Choice FocusOnController::zprEnabler(const FocussableIDGetServiceImpl &impl) const {
  QScsiController &c = controllerOf(impl);
  // createRaidTable hands over a raw pointer, and the unique_ptr takes ownership so that the table
  // is freed on each way out.
  const std::unique_ptr<ControllerRaidTable> full(c.createRaidTable());
  if (!full || !full->supportsRaid(5))
    return NoneChoice;
  const std::unique_ptr<ControllerRaidTable> current = c.getRaidTable();
  // A missing current table counts as one without RAID 5 and gives DISABLE.
  return current && current->supportsRaid(5) ? Option::ENABLE : Option::DISABLE;
}
// This getter, area and domain each build the whole identity and pick one part of it. A controller
// without a bus address therefore gives an empty text in the three of them.
Text FocusOnController::alpaPort(const FocussableIDGetServiceImpl &impl) const {
  return controllerIdentity(controllerOf(impl)).port;
}
Text FocusOnController::area(const FocussableIDGetServiceImpl &impl) const {
  return controllerIdentity(controllerOf(impl)).area;
}
Text FocusOnController::domain(const FocussableIDGetServiceImpl &impl) const {
  return controllerIdentity(controllerOf(impl)).domain;
}
Text FocusOnController::arrayCount(const FocussableIDGetServiceImpl &impl) const {
  // The count is preset to zero, so the text is "0" if the call leaves it untouched.
  std::uint16_t count = 0;
  controllerOf(impl).getArrayCount(count);
  return decimal(count);
}
Text FocusOnController::batteryPackCount(const FocussableIDGetServiceImpl &) const {
  return decimal(BatteryPackCount().get());
}
Choice FocusOnController::batteryStatus(const FocussableIDGetServiceImpl &impl) const {
  return controllerOf(impl).settings().areBatteriesCharged() ? Normal : Failed;
}
// The settings fill a 32-character field, and the text handed out ends at its first zero byte.
Text FocusOnController::boxname(const FocussableIDGetServiceImpl &impl) const {
  STRING name(32);
  controllerOf(impl).settings().getControllerName(name);
  return upToZero(name);
}
// The fibre flag comes from isFcal and so from the controller having a world wide name. It has an
// effect just for type codes that the rule's switch does not list.
Choice FocusOnController::busInterface(const FocussableIDGetServiceImpl &impl) const {
  return property::busInterface(controllerOf(impl).getControllerTypeCode(), isFcal(impl) == YES);
}
// The pair is ordered read share first, then write share, each narrowed to eight bits.
Percent FocusOnController::cacheRatio(const FocussableIDGetServiceImpl &impl) const {
  QCacheRatio ratio;
  controllerOf(impl).settings().getCacheRatio(ratio);
  return {std::uint8_t(ratio.getRead()), std::uint8_t(ratio.getWrite())};
}
Choice FocusOnController::cacheStatus(const FocussableIDGetServiceImpl &) const {
  return TypeConversion::toCacheStateChoice(CacheStateBits());
}
// Answers YES unless the type code is in the list of families without cache details, so a type
// code new to this code counts as supported.
Choice FocusOnController::cacheSupported(const FocussableIDGetServiceImpl &impl) const {
  const std::uint16_t type = controllerOf(impl).getControllerTypeCode();
  return yesNo(std::find(std::begin(NoCacheDetailTypes), std::end(NoCacheDetailTypes), type) ==
               std::end(NoCacheDetailTypes));
}
Text FocusOnController::chassisName(const FocussableIDGetServiceImpl &) const { return upToZero(ChassisName().get()); }
Choice FocusOnController::controllerName(const FocussableIDGetServiceImpl &impl) const {
  return property::controllerName(controllerOf(impl));
}
Choice FocusOnController::expandPriority(const FocussableIDGetServiceImpl &) const {
  return TypeConversion::toPriorityChoice(ExpandPriority());
}
Text FocusOnController::fwVer(const FocussableIDGetServiceImpl &) const { return upToZero(FirmwareRevision().get()); }
Choice FocusOnController::hasBoxname(const FocussableIDGetServiceImpl &impl) const {
  // Preset to false, so the answer is NO unless the settings raise the flag.
  bool supported = false;
  controllerOf(impl).settings().supportsControllerName(supported);
  return yesNo(supported);
}
Choice FocusOnController::hasLdrives(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(Capability::HasConfiguredArrays().test(controllerOf(impl)));
}
// Collects the kinds of pending changes on the controller and answers YES if at least one is in
// the range 1 to 3.
Choice FocusOnController::hasNoticeableChange(const FocussableIDGetServiceImpl &impl) const {
  std::list<int> codes;
  controllerOf(impl).getPendingChangeKinds(codes);
  return yesNo(noticeable(codes));
}
Choice FocusOnController::hasValidPartition(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(Capability::HasValidPartition().test(controllerOf(impl)));
}
Choice FocusOnController::hasSerialNumber(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(controllerOf(impl).getDeviceBus() == SerialNumberBus);
}
Choice FocusOnController::hasSlot(const FocussableIDGetServiceImpl &impl) const {
  return property::hasSlot(controllerOf(impl));
}
Choice FocusOnController::hasZuzoSectors(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(Capability::ControllerHasZuzoSectors().test(controllerOf(impl)));
}
Text FocusOnController::hwRev(const FocussableIDGetServiceImpl &impl) const {
  bool hasRevision = false;
  controllerOf(impl).settings().hasRevisionLetter(hasRevision);
  // Zero stands for no letter, both when the settings deny a revision and when the byte itself is
  // zero. Both cases give an empty text instead of a string holding a zero character.
  const std::uint8_t letter = hasRevision ? RevisionCharacter().get() : 0;
  return letter ? std::string(1, char(letter)) : std::string();
}
// The adapter getters for port, area, domain, slot and world wide name share hostAdapterIdentity,
// so a controller without an adapter gives empty texts in all five.
Text FocusOnController::hbaAlpaPort(const FocussableIDGetServiceImpl &impl) const {
  return hostAdapterIdentity(controllerOf(impl)).port;
}
Text FocusOnController::hbaArea(const FocussableIDGetServiceImpl &impl) const {
  return hostAdapterIdentity(controllerOf(impl)).area;
}
Text FocusOnController::hbaDomain(const FocussableIDGetServiceImpl &impl) const {
  return hostAdapterIdentity(controllerOf(impl)).domain;
}
Choice FocusOnController::hbaName(const FocussableIDGetServiceImpl &impl) const {
  const QHostControllerHandle adapter = controllerOf(impl).getHostAdapter();
  // A controller without an adapter is reached through the system board.
  const Choice kind = TypeConversion::toHostAdapterChoice(adapter.isEmpty() ? 0 : int(adapter.getType()));
  // The system board is not an adapter of its own, so it is answered as NoneChoice.
  return kind == SystemBoardChoice ? NoneChoice : kind;
}
Text FocusOnController::hbaSlot(const FocussableIDGetServiceImpl &impl) const {
  return hostAdapterIdentity(controllerOf(impl)).slot;
}
Text FocusOnController::hbaWwId(const FocussableIDGetServiceImpl &impl) const {
  return hostAdapterIdentity(controllerOf(impl)).worldWideName;
}
// Stops at the first unassigned drive. A controller without physical drives answers YES, because
// nothing is left to assign.
Choice FocusOnController::ifAllDrivesAssigned(const FocussableIDGetServiceImpl &impl) const {
  for (const QPhysicalDrive &drive : controllerOf(impl).physicalDrives())
    if (Capability::IsUnassigned().test(drive))
      return NO;
  return YES;
}
// One set bit in the accelerator byte is enough for YES. The logical drive's cacheStatus reads the
// same byte.
Choice FocusOnController::ifArrayAccPresent(const FocussableIDGetServiceImpl &) const {
  return yesNo(AcceleratorBits().get() != 0);
}
Choice FocusOnController::isConfigured(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(Capability::ControllerHasLogicalDrives().test(controllerOf(impl)));
}
// A controller counts as attached by fibre when it has a world wide name. busInterface builds on
// this answer.
Choice FocusOnController::isFcal(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(controllerOf(impl).hasWorldWideName());
}
Choice FocusOnController::isRedundant(const FocussableIDGetServiceImpl &impl) const {
  return property::isRedundant(controllerOf(impl));
}
Choice FocusOnController::isSlotEmbedded(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(controllerOf(impl).behaviour().isEmbedded());
}
Choice FocusOnController::isSlotUnknown(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(controllerOf(impl).behaviour().isLocationUnknown());
}
// Adds up the logical drives of the arrays in 16 bits, then keeps the low eight bits, so the
// largest text is "255".
Text FocusOnController::ldriveCount(const FocussableIDGetServiceImpl &impl) const {
  std::uint16_t sum = 0;
  for (const QArray &array : controllerOf(impl).arrays())
    sum = std::uint16_t(sum + array.logicalDriveCount());
  return decimal(sum & 0xFF);
}
// Returns a flat list in which a drive's one-based number is followed by its name. Names for the
// drives 0 and 3 give four entries: "1", the first name, "4", the second name. Readers must take
// the entries in pairs.
Texts FocusOnController::ldriveOsMap(const FocussableIDGetServiceImpl &impl) const {
  // The map sorts by drive number, so the output does not depend on how the drives are spread over
  // the arrays.
  std::map<std::uint8_t, std::string> names;
  for (QArray &array : controllerOf(impl).arrays())
    for (const QLogicalDrive &drive : array.logicalDrives()) {
      // Drives that are not configured are passed over before the name field is bound and read.
      if (!drive.isConfigured())
        continue;
      OsName atom;
      drive.bind(atom);
      // The bytes pointer below points into this object, so it has to stay alive until the name
      // has been copied.
      const STRUCT raw = atom.get();
      const char *bytes = reinterpret_cast<const char *>(raw.data());
      // The name ends at the first zero byte or at the field's length, whichever comes first, so a
      // name that fills the field needs no terminator.
      const std::string name(bytes, strnlen(bytes, raw.length()));
      if (!name.empty())
        names.emplace(drive.getNumber(), name);
    }
  Texts map;
  for (const auto &[number, name] : names) {
    // Drive numbers count from 0 inside and from 1 in the answer, matching ldriveId of the logical
    // drive.
    map.push_back(decimal(number + 1));
    map.push_back(name);
  }
  return map;
}
Text FocusOnController::pciSlot(const FocussableIDGetServiceImpl &) const { return {}; }
Text FocusOnController::pdriveCount(const FocussableIDGetServiceImpl &impl) const {
  std::uint16_t count = 0;
  controllerOf(impl).getPhysicalDriveCount(count);
  return decimal(count);
}
Texts FocusOnController::pdriveChoices(const FocussableIDGetServiceImpl &impl) const {
  return focusTextsOf(controllerOf(impl).physicalDrives(), [](const QPhysicalDrive &) { return true; });
}
Text FocusOnController::slotLabel(const FocussableIDGetServiceImpl &) const { return {}; }
// The three cache sizes are scaled by the same granule shift, so they come out in the same unit,
// 512-byte sectors, and can be compared.
Number FocusOnController::readCacheSize(const FocussableIDGetServiceImpl &) const {
  return cacheSectors(ReadCacheSize().get(), GranuleShift().get());
}
Number FocusOnController::writeCacheSize(const FocussableIDGetServiceImpl &) const {
  return cacheSectors(WriteCacheSize().get(), GranuleShift().get());
}
Number FocusOnController::totalMemorySize(const FocussableIDGetServiceImpl &) const {
  return cacheSectors(TotalCacheMemory().get(), GranuleShift().get());
}
Choice FocusOnController::rebuildPriority(const FocussableIDGetServiceImpl &) const {
  return TypeConversion::toPriorityChoice(RebuildPriority());
}
// Normal is the answer without an aspect, and also when its status check returns false and so
// gives no error to convert.
Choice FocusOnController::redundantStatus(const FocussableIDGetServiceImpl &impl) const {
  ReferenceCountHandle<RedundantControllerAspect> aspect = controllerOf(impl).getRedundantControllerAspect();
  QError status;
  if (!aspect || !aspect->checkStatus(status))
    return Normal;
  const Choice choice = TypeConversion::toStatusChoice(status.code());
  // For the redundant pair the code that converts to Expanding is reported as TempDisable instead.
  return choice == Expanding ? TempDisable : choice;
}
// The path counts as good when the partner published the three parts of its address. One empty
// part is enough for Failed, and so is a controller without a redundant aspect.
Choice FocusOnController::redundantPath(const FocussableIDGetServiceImpl &impl) const {
  const Identity partner = partnerIdentity(controllerOf(impl));
  return !partner.domain.empty() && !partner.area.empty() && !partner.port.empty() ? Normal : Failed;
}
Text FocusOnController::redundantSlot(const FocussableIDGetServiceImpl &impl) const {
  return partnerIdentity(controllerOf(impl)).slot;
}
Choice FocusOnController::redundantRole(const FocussableIDGetServiceImpl &impl) const {
  ReferenceCountHandle<RedundantControllerAspect> aspect = controllerOf(impl).getRedundantControllerAspect();
  return PairPrimary().get() != 0 ? Primary : Secondary;
}
Text FocusOnController::serialNumber(const FocussableIDGetServiceImpl &) const {
  return upToZero(SubsystemSerial().get());
}
// The controller's own state in words: the first of its status errors that names one (a cache or
// battery fault, a configuration waiting for its drives), else in order.
Choice FocusOnController::status(const FocussableIDGetServiceImpl &impl) const {
  for (const QError &error : controllerOf(impl).getStatusErrors())
    if (const Choice choice = TypeConversion::toStatusChoice(error.code()); choice != Option::NO_CHOICE)
      return choice;
  return Normal;
}
Text FocusOnController::slot(const FocussableIDGetServiceImpl &impl) const {
  return TypeConversion::slotText(controllerOf(impl));
}
Text FocusOnController::surfaceScanDelay(const FocussableIDGetServiceImpl &impl) const {
  return decimal(controllerOf(impl).settings().getSurfaceScanDelay());
}
// Uses the same test as ifAllDrivesAssigned, so this list is empty exactly when that getter
// answers YES.
Texts FocusOnController::unassignedPdrives(const FocussableIDGetServiceImpl &impl) const {
  return focusTextsOf(controllerOf(impl).physicalDrives(),
                      [](const QPhysicalDrive &drive) { return Capability::IsUnassigned().test(drive); });
}
Text FocusOnController::wwId(const FocussableIDGetServiceImpl &impl) const {
  return worldWideId(controllerOf(impl));
}

// ---- Array ----

namespace {
QArray &arrayOf(const FocussableIDGetServiceImpl &impl) { return *impl.array(); }
} // namespace

// The array's number becomes a letter, so array 0 reads "A".
Text FocusOnArray::arrayId(const FocussableIDGetServiceImpl &impl) const {
  std::uint16_t number = 0;
  arrayOf(impl).number(number);
  return arrayLetter(number);
}
Choice FocusOnArray::hasLdrives(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(Capability::HasLogicalDrives().test(arrayOf(impl)));
}
// Works on the codes this array collects, while the controller's getter asks for the controller's
// pending changes; the range 1 to 3 is the same.
Choice FocusOnArray::hasNoticeableChange(const FocussableIDGetServiceImpl &impl) const {
  std::list<int> codes;
  arrayOf(impl).collectChanges(codes);
  return yesNo(noticeable(codes));
}
Choice FocusOnArray::hasValidPartition(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(Capability::HasBootableDrive().test(arrayOf(impl)));
}
Choice FocusOnArray::hasSpare(const FocussableIDGetServiceImpl &impl) const { return yesNo(arrayOf(impl).hasSpares()); }
Choice FocusOnArray::hasZuzoSectors(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(Capability::HasZuzoDrive().test(arrayOf(impl)));
}
Choice FocusOnArray::isConfigured(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(Capability::HasConfiguredDrive().test(arrayOf(impl)));
}
// Looks through the drives' own error lists for the failed code, whereas status asks the array
// itself. An array without drives answers YES.
Choice FocusOnArray::isWithoutFailedPdrives(const FocussableIDGetServiceImpl &impl) const {
  for (const QPhysicalDrive &drive : arrayOf(impl).physicalDrives())
    if (drive.errorList().containsCode(FailedDrive))
      return NO;
  return YES;
}
Text FocusOnArray::ldriveCount(const FocussableIDGetServiceImpl &impl) const {
  // Keeps the low eight bits of the count, as the controller's total does.
  return decimal(arrayOf(impl).logicalDriveCount() & 0xFF);
}
Texts FocusOnArray::pdriveChoices(const FocussableIDGetServiceImpl &impl) const {
  return focusTextsOf(arrayOf(impl).physicalDrives(), [](const QPhysicalDrive &) { return true; });
}
// The spares come from a container of their own, separate from the one pdriveChoices lists.
Texts FocusOnArray::sparePdrives(const FocussableIDGetServiceImpl &impl) const {
  return focusTextsOf(arrayOf(impl).spareDrives(), [](const QPhysicalDrive &) { return true; });
}
Choice FocusOnArray::status(const FocussableIDGetServiceImpl &impl) const {
  return arrayOf(impl).hasFailedDrive() ? Failed : Normal;
}
Number FocusOnArray::unusedSpaceSize(const FocussableIDGetServiceImpl &impl) const {
  return arrayOf(impl).unusedSpace();
}

// ---- Logical drive ----

namespace {
QLogicalDrive &driveOf(const FocussableIDGetServiceImpl &impl) { return *impl.logicalDrive(); }
// The remaining count has to be bound to this drive before it is read. With a total of 2000000
// blocks and 500000 left, the result is {75, 25}.
Percent progress(const QLogicalDrive &drive, std::uint32_t total) {
  BlocksLeft left;
  drive.bind(left);
  return progressPair(total, left.get());
}
} // namespace

// Has three answers: NO when the accelerator byte is zero, otherwise ENABLE or DISABLE by the
// drive's own cache setting. The controller's byte is tested first, so the drive's setting cannot
// show without an accelerator.
Choice FocusOnLdrive::cacheStatus(const FocussableIDGetServiceImpl &impl) const {
  if (AcceleratorBits().get() == 0)
    return NO;
  return driveOf(impl).isCacheEnabled() ? Option::ENABLE : Option::DISABLE;
}
Text FocusOnLdrive::cylinder(const FocussableIDGetServiceImpl &impl) const { return decimal(driveOf(impl).getCylinders()); }
Text FocusOnLdrive::head(const FocussableIDGetServiceImpl &impl) const { return decimal(driveOf(impl).getHeads()); }
Text FocusOnLdrive::sectorPerTrack(const FocussableIDGetServiceImpl &impl) const {
  return decimal(driveOf(impl).getSectors());
}
Number FocusOnLdrive::driveSize(const FocussableIDGetServiceImpl &impl) const { return driveOf(impl).getSize(); }
Percent FocusOnLdrive::expandPercentage(const FocussableIDGetServiceImpl &impl) const {
  return progress(driveOf(impl), driveOf(impl).getSize());
}
// The controller counts a rebuild's sectors still to do over the whole logical drive, as it does
// an expansion's (its status field's own definition), so both take the drive's size as the whole;
// over the space per member a RAID 5 drive's rebuild read 0% until its last sectors.
Percent FocusOnLdrive::rebuildPercentage(const FocussableIDGetServiceImpl &impl) const {
  return progress(driveOf(impl), driveOf(impl).getSize());
}
// Turns the bitmap of failed positions into focus texts, ordered by bus and then by target.
Texts FocusOnLdrive::failedPdrives(const FocussableIDGetServiceImpl &impl) const {
  const QDriveBitmap failed = driveOf(impl).getFailedDrives();
  Texts texts;
  for (int bus = 0; bus < failed.busCount(); ++bus)
    for (int target = 0; target < failed.drivesPerBus(); ++target)
      if (failed.contains(bus, target))
        if (const QPhysicalDrive *drive = impl.controller()->physicalDrives().get(
                QPhysicalDrive::makeNumber(std::uint8_t(bus), std::uint8_t(target))))
          texts.push_back(focusTextOf(*drive));
  return texts;
}
Choice FocusOnLdrive::hasLdrives(const FocussableIDGetServiceImpl &) const { return NO; }
Choice FocusOnLdrive::hasNoticeableChange(const FocussableIDGetServiceImpl &impl) const {
  // The start value -1 lies outside 1 to 3, so the answer is NO if the call leaves the code
  // untouched.
  int code = -1;
  driveOf(impl).getChangeState(code);
  return yesNo(code >= 1 && code <= 3);
}
Choice FocusOnLdrive::hasValidPartition(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(Capability::HasPartitions().test(driveOf(impl)));
}
Choice FocusOnLdrive::hasZuzoSectors(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(Capability::HasZuzoSectors().test(driveOf(impl)));
}
Choice FocusOnLdrive::isConfigured(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(driveOf(impl).isConfigured());
}
Choice FocusOnLdrive::isExpanding(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(Capability::IsExpanding().test(driveOf(impl)));
}
Choice FocusOnLdrive::isRebuilding(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(Capability::IsRebuilding().test(driveOf(impl)));
}
// This getter and isSourceVolume compare the same converted role, so at most one of them answers
// YES for a drive.
Choice FocusOnLdrive::isResourceVolume(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(ldriveVolumeRole(impl) == ResourceVolume);
}
Choice FocusOnLdrive::isSourceVolume(const FocussableIDGetServiceImpl &impl) const {
  return yesNo(ldriveVolumeRole(impl) == SourceVolume);
}
Text FocusOnLdrive::ldriveNumberText(const FocussableIDGetServiceImpl &impl) const {
  return decimal(driveOf(impl).getNumber());
}
// Reads the zero-based number text back into a number and adds one, so drive 0 has the id "1".
// ldriveOsMap uses the same counting.
Text FocusOnLdrive::ldriveId(const FocussableIDGetServiceImpl &impl) const {
  return decimal(TypeConversion::fromText(ldriveNumberText(impl)) + 1);
}
Choice FocusOnLdrive::ldriveVolumeRole(const FocussableIDGetServiceImpl &impl) const {
  return TypeConversion::toVolumeTypeChoice(driveOf(impl).getVolumeType());
}
Choice FocusOnLdrive::osStatus(const FocussableIDGetServiceImpl &impl) const {
  const QLogicalDrive &drive = driveOf(impl);
  // The state field is read for configured drives; the others are answered as Unknown with no
  // read.
  if (!drive.isConfigured())
    return Unknown;
  ldfield::OsState state;
  drive.bind(state);
  // The value 1 means online, and other values are reported as Unknown.
  return state.get() == 1 ? Online : Unknown;
}
Choice FocusOnLdrive::raid(const FocussableIDGetServiceImpl &impl) const {
  return TypeConversion::toRaidChoice(driveOf(impl).getFaultTolerance());
}
// Counts from one like ldriveId, so the text can be matched with the id of the source drive.
Text FocusOnLdrive::sourceVolumeNumber(const FocussableIDGetServiceImpl &impl) const {
  return decimal(driveOf(impl).getSourceDrive() + 1);
}
Choice FocusOnLdrive::replicaState(const FocussableIDGetServiceImpl &impl) const {
  ldfield::ReplicationStatus state;
  driveOf(impl).bind(state);
  return TypeConversion::toReplicaStateChoice(state.get());
}
// Codes outside the table of logicalDriveStatus have no influence, and a drive without a listed
// code reads Normal.
Choice FocusOnLdrive::status(const FocussableIDGetServiceImpl &impl) const {
  return logicalDriveStatus(codesOf(driveOf(impl).errorList()));
}
Number FocusOnLdrive::stripe(const FocussableIDGetServiceImpl &impl) const { return driveOf(impl).getStripeSize(); }

// ---- Physical drive ----

namespace {
const QPhysicalDrive &pdriveOf(const FocussableIDGetServiceImpl &impl) { return *impl.physicalDrive(); }

// The one slot of the transfer properties a getter asks for.
struct Receiver : QPhysDrivePropertyReceiver {
  // The zeros stay in place for a property the drive does not report, and the getters then convert
  // zero.
  int transferClass = 0, wide = 0, third = 0;
  void setTransferClass(int value) override { transferClass = value; }
  void setWideFlag(int value) override { wide = value; }
  void setThirdFlag(int value) override { third = value; }
};
// The drive calls back into the receiver while getTransferProperties runs, and the filled receiver
// is returned by value.
Receiver transferOf(const QPhysicalDrive &drive) {
  Receiver receiver;
  drive.getTransferProperties(receiver);
  return receiver;
}
// Builds the field reader from the drive's port, target and cache, and returns what it reads. It
// fits field types whose constructor takes these three in this order.
template <class Atom> auto readField(const QPhysicalDrive &drive) {
  return Atom(drive.getPort(), drive.getTarget(), drive.getCache()).get();
}
} // namespace

// A failed drive is answered as unknown before its transfer properties are asked for;
// negotiatedWidth and transferSpeed do the same.
Choice FocusOnPdrive::actualWidth(const FocussableIDGetServiceImpl &impl) const {
  if (isFailedDrive(pdriveOf(impl)))
    return Option::UNKNOWN_CHOICE;
  return TypeConversion::toBusWidthChoice(transferOf(pdriveOf(impl)).wide);
}
Choice FocusOnPdrive::negotiatedWidth(const FocussableIDGetServiceImpl &impl) const {
  if (isFailedDrive(pdriveOf(impl)))
    return Option::UNKNOWN_CHOICE;
  // The third value is converted by the same width table as the wide flag, which is what makes the
  // two widths comparable.
  return TypeConversion::toBusWidthChoice(transferOf(pdriveOf(impl)).third);
}
Choice FocusOnPdrive::transferSpeed(const FocussableIDGetServiceImpl &impl) const {
  if (isFailedDrive(pdriveOf(impl)))
    return Option::UNKNOWN_CHOICE;
  return TypeConversion::toTransferModeChoice(transferOf(pdriveOf(impl)).transferClass);
}
Text FocusOnPdrive::bay(const FocussableIDGetServiceImpl &impl) const {
  // Preset to zero, so the text is "0" if the drive leaves the bay unset; box works the same way.
  std::uint8_t bay = 0;
  pdriveOf(impl).getBay(bay);
  return decimal(bay);
}
Text FocusOnPdrive::box(const FocussableIDGetServiceImpl &impl) const {
  std::uint8_t box = 0;
  pdriveOf(impl).getBox(box);
  return decimal(box);
}
// Ports count from 0 and are shown from 1, so port 0 reads "1". The target in scsiId is shown
// unchanged.
Text FocusOnPdrive::bus(const FocussableIDGetServiceImpl &impl) const { return decimal(pdriveOf(impl).getPort() + 1); }
Text FocusOnPdrive::scsiId(const FocussableIDGetServiceImpl &impl) const { return decimal(pdriveOf(impl).getTarget()); }
Number FocusOnPdrive::driveSize(const FocussableIDGetServiceImpl &impl) const {
  // Two tests guard the read: the failed capability and the failed code in the error list. Either
  // one gives a size of 0.
  if (isFailedDrive(pdriveOf(impl)) || status(impl) != Normal)
    return 0;
  return readField<pdfield::TotalBlocks>(pdriveOf(impl));
}
Text FocusOnPdrive::fwVer(const FocussableIDGetServiceImpl &impl) const {
  return isFailedDrive(pdriveOf(impl)) ? "???" : upToZero(readField<pdfield::FirmwareText>(pdriveOf(impl)));
}
Text FocusOnPdrive::pdriveModel(const FocussableIDGetServiceImpl &impl) const {
  return isFailedDrive(pdriveOf(impl)) ? "???" : upToZero(readField<pdfield::ModelText>(pdriveOf(impl)));
}
// The drive's serial number as the controller's identify answer gives it (40 characters at 52);
// the blanks that pad the field are not part of the number.
using SerialText = QPhysicalDriveStringDataAtom<STRING, 40, QCmdIdPhysicalDrive, 52>;
Text FocusOnPdrive::serialNumber(const FocussableIDGetServiceImpl &impl) const {
  if (isFailedDrive(pdriveOf(impl)))
    return "";
  std::string text = upToZero(readField<SerialText>(pdriveOf(impl)));
  // Removes the blanks at the end. For a text of nothing but blanks the search returns npos,
  // adding 1 wraps it to 0, and the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  // Removes the blanks at the front. An empty text makes the search return npos, and the minimum
  // turns that into 0, because substr throws on a start beyond the end. "  AB12" starts at 2 and
  // gives "AB12".
  return text.substr(std::min(text.size(), text.find_first_not_of(' ')));
}
Choice FocusOnPdrive::hasBay(const FocussableIDGetServiceImpl &impl) const {
  // A valid box, box positions reported for the drive's bus, and a bay.
  const QPhysicalDrive &drive = pdriveOf(impl);
  const std::uint8_t box = drive.readBox();
  // 255 stands for no box. It is tested first because the box number selects the position field
  // read below.
  if (box == 255)
    return NO;
  std::uint8_t bay = 0;
  drive.getBay(bay);
  // Both conditions must hold: the position field for this port and box is not zero, and the bay
  // is not 255.
  return yesNo(pdfield::BoxLocated(drive.getPort(), box, drive.getCache()).get() != 0 && bay != 255);
}
// Logical drives, changes, partitions and sectors belong to the other focus kinds, so a physical
// drive answers these four questions with a fixed NO.
Choice FocusOnPdrive::hasLdrives(const FocussableIDGetServiceImpl &) const { return NO; }
Choice FocusOnPdrive::hasNoticeableChange(const FocussableIDGetServiceImpl &) const { return NO; }
Choice FocusOnPdrive::hasValidPartition(const FocussableIDGetServiceImpl &) const { return NO; }
Choice FocusOnPdrive::hasZuzoSectors(const FocussableIDGetServiceImpl &) const { return NO; }
Choice FocusOnPdrive::isSpare(const FocussableIDGetServiceImpl &impl) const { return yesNo(pdriveOf(impl).isSpare()); }
Choice FocusOnPdrive::isInUse(const FocussableIDGetServiceImpl &impl) const { return yesNo(pdriveOf(impl).isInUse()); }
Choice FocusOnPdrive::location(const FocussableIDGetServiceImpl &impl) const {
  if (isFailedDrive(pdriveOf(impl)))
    return Option::UNKNOWN_CHOICE;
  // The model keeps no external-connector flag of a drive: every drive reads as internal.
  return TypeConversion::toConnectorChoice(0);
}
// Decided by the error list alone, unlike isFailedDrive, which asks a capability. driveSize
// therefore checks both.
Choice FocusOnPdrive::status(const FocussableIDGetServiceImpl &impl) const {
  return pdriveOf(impl).errorList().containsCode(FailedDrive) ? Failed : Normal;
}

// ---- Tape ----

namespace {
const QTapeDevice &tapeOf(const FocussableIDGetServiceImpl &impl) { return *impl.tape(); }

// Collects what the tape device reports through callbacks. A property that is not reported keeps
// its start value, zero or an empty text.
struct LocalReceiver : ITapeDevicePropertyReceiver {
  int state = 0;
  std::string serial, vendor, product;
  void status(int value) override { state = value; }
  void serialNumber(const std::string &text) override { serial = text; }
  void vendorId(const std::string &text) override { vendor = text; }
  void productId(const std::string &text) override { product = text; }
};
// Runs the device's whole property report on each call, so a getter that needs one text still
// triggers the full set of callbacks.
LocalReceiver propertiesOf(const QTapeDevice &tape) {
  LocalReceiver receiver;
  tape.getProperties(receiver);
  return receiver;
}
} // namespace

// Shown from 1 like the bus of a physical drive, so port 0 reads "1", while the target below stays
// as it is.
Text FocusOnTape::bus(const FocussableIDGetServiceImpl &impl) const { return decimal(tapeOf(impl).getPort() + 1); }
Text FocusOnTape::scsiId(const FocussableIDGetServiceImpl &impl) const { return decimal(tapeOf(impl).getTarget()); }
Text FocusOnTape::zrvProductId(const FocussableIDGetServiceImpl &impl) const { return propertiesOf(tapeOf(impl)).product; }
Text FocusOnTape::zrvVendorId(const FocussableIDGetServiceImpl &impl) const { return propertiesOf(tapeOf(impl)).vendor; }
Text FocusOnTape::serialNumber(const FocussableIDGetServiceImpl &impl) const { return propertiesOf(tapeOf(impl)).serial; }
Choice FocusOnTape::status(const FocussableIDGetServiceImpl &impl) const {
  // The state number is converted by the drive status table and starts as zero, so a tape that
  // reports no status is converted as state 0.
  return TypeConversion::toDriveStatusChoice(propertiesOf(tapeOf(impl)).state);
}
// A tape device holds no arrays or logical drives, so this and the next three questions have the
// fixed answer NO.
Choice FocusOnTape::hasLdrives(const FocussableIDGetServiceImpl &) const { return NO; }
Choice FocusOnTape::hasNoticeableChange(const FocussableIDGetServiceImpl &) const { return NO; }
Choice FocusOnTape::hasValidPartition(const FocussableIDGetServiceImpl &) const { return NO; }
Choice FocusOnTape::hasZuzoSectors(const FocussableIDGetServiceImpl &) const { return NO; }

} // namespace Service
