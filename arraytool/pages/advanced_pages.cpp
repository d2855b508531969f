/*
 * Answers the tag ids of four advanced pages with JavaScript assignments that carry service values
 * into the page. Each writeData picks its services by handle index, in the order its constructor
 * passed them to WizardPage, and ignores tag ids it does not handle. Plain choices go out as
 * string tables; dash-joined records pass through splitRecord and nestedNames into nested arrays,
 * whose levels openChangedLevels creates before anything is stored in them. Flags such as
 * hasStripeSize precede the tables they govern, because those tables may be absent. The writers
 * keep no state between calls, but PxAVCS01 moves the focus of the item service.
 */
#include "pages/advanced_pages.h"

#include "base/vocabulary.h"
#include "pages/page_messages.h"
#include "pages/presentation_writer.h"
#include "pages/size_format.h"
#include "base/string_dictionary.h"

#include <map>

namespace {

namespace Key {
// These ids play two parts: some are tag ids that writeData compares with, others are parameters
// read from a service. AdvancedTasks is both, the tag of the task panel and the list of tasks read
// for it.
constexpr int AdvancedTasks = KeyId::ADVANCED_TASKS;
constexpr int ExistingLogicalDrives = 118; // no dictionary name
constexpr int HasLogicalDrives = 91;       // no dictionary name
constexpr int HasZuzoSectors = KeyId::HAS_DRAVEL_SECTORS;
constexpr int HasValidPartition = KeyId::HAS_VALID_PARTITION;
constexpr int HasError = KeyId::HAS_ERROR;
constexpr int IsSavePossible = KeyId::IS_SAVE_POSSIBLE;
constexpr int LogicalDriveInfo = KeyId::LDRIVE_INFO;
constexpr int Focus = KeyId::FOCUS;
// New logical drive and migration.
constexpr int AdvancedSettings = KeyId::LDRIVE_ADVANCED_SETTINGS;
constexpr int LastPossibleLogicalDrive = KeyId::IS_LDRIVE_LIMIT_REACHED; // no dictionary name
constexpr int Raid = KeyId::RAID;
constexpr int RaidChoices = KeyId::RAID_CHOICES;
constexpr int Stripe = KeyId::STRIPE;
constexpr int StripeChoices = KeyId::STRIPE_CHOICES;
constexpr int AllStripes = KeyId::LDRIVE_ADVANCED_ALL_STRIPES;
constexpr int DefaultStripeTable = KeyId::LDRIVE_ADVANCED_DEFAULT_STRIPE_SIZE_TABLE;
constexpr int StripePairs = KeyId::LDRIVE_ADVANCED_STRIPE_TABLE; // no dictionary name
constexpr int SizeTable = KeyId::LDRIVE_ADVANCED_SIZE_TABLE;
constexpr int QuendalChoices = KeyId::QUENDAL_CHOICES;
constexpr int IsQuendal = KeyId::IS_QUENDAL;
// Read in two forms: PxAVCD01 takes it as a list of choice ids for one new drive, PxAVCS01 as a
// list of texts from the settings service.
constexpr int CacheChoices = KeyId::LDRIVE_CACHE_CHOICES;
constexpr int Cache = KeyId::LDRIVE_CACHE;
constexpr int LogicalDriveTypes = KeyId::LDRIVE_VOLUME_ROLE_CHOICES; // no dictionary name
constexpr int SourceVolumeChoices = KeyId::SOURCE_VOLUME_CHOICES;
// Controller settings.
constexpr int ControllerSettings = KeyId::CONTROLLER_SETTINGS;
constexpr int ExpandPriorityChoices = KeyId::EXPAND_PRIORITY_CHOICES;
constexpr int ExpandPriority = KeyId::EXPAND_PRIORITY;
constexpr int RebuildPriorityChoices = KeyId::REBUILD_PRIORITY_CHOICES;
constexpr int RebuildPriority = KeyId::REBUILD_PRIORITY;
constexpr int CacheRatioChoices = KeyId::CACHE_RATIO_CHOICES;
constexpr int CacheRatio = KeyId::CACHE_RATIO;
constexpr int HasBoxName = KeyId::HAS_BOXNAME;
constexpr int MaxBoxNameLength = KeyId::MAX_BOXNAME_LEN;
constexpr int BoxName = KeyId::BOXNAME;
constexpr int CacheEnabledLogicalDrives = KeyId::LDRIVE_CACHE_ENABLED_CHOICES; // no dictionary name
constexpr int SurfaceScanDelay = KeyId::SURFACE_SCAN_DELAY;
constexpr int SurfaceScanDelayMin = KeyId::SURFACE_SCAN_DELAY_MIN;
constexpr int SurfaceScanDelayMax = KeyId::SURFACE_SCAN_DELAY_MAX;
} // namespace Key

namespace Command {
constexpr int CacheRatio = CommandId::CACHE_RATIO;
constexpr int DisableLogicalDriveCache = CommandId::DISABLE_LDRIVE_CACHE;
constexpr int EnableLogicalDriveCache = CommandId::ENABLE_LDRIVE_CACHE;
constexpr int NoCommand = CommandId::NO_COMMAND;
} // namespace Command

constexpr int NoneChoice = 87; // NONE: the option does not apply

// These names serve both as array keys (rebuildOption) and as selected values
// (selectedRebuildPriority), so a script can find the selected entry by its name.
std::string choiceName(int id) { return HTTPStringDictionary().getChoiceName(id); }

// The option applies unless the service lists NONE alone.
bool offered(const Service::ChoiceList &choices) { return !(choices.size() == 1 && choices.front() == NoneChoice); }

// name = new Array(); then name["CHOICE"] = <its display text>; in byte order of the names.
void writeStringTable(OutputCallback &out, const std::string &name, Service::ChoiceList ids) {
  // The list is a copy, so sorting it by id leaves the caller's order alone; PxAVCS01 passes lists
  // that it also writes in service order.
  ids.sort();
  PresentationWriter(out).writeChoiceArray(name, ids.cbegin(), ids.cend());
}

// name = new Array(); then name["CHOICE"] = new Array(); per id, in the list's order.
void writeChoiceKeyArray(OutputCallback &out, const std::string &name, const Service::ChoiceList &ids) {
  // The array is created even when there are no ids, so a script finds an empty array instead of
  // an undefined name.
  out.write(jsNewArray(name));
  for (const int id : ids) out.write(jsNewArray(jsKeyIndex(name, choiceName(id))));
}

// Keys are the decimal texts of the sizes' low 32 bits, in byte order ("128" before "16").
void writeStripeSizeTable(OutputCallback &out, const std::string &name, const Service::NumberList &sizes) {
  PresentationWriter::TextMap table;
  // Only the key is cut to 32 bits; the display text is made from the whole size. Below 4294967296
  // the key has the same digits as the size, which lets a script look up selectedStripe in this
  // table.
  for (const unsigned long long size : sizes)
    table.emplace(std::to_string(static_cast<std::uint32_t>(size)), JsPiece(formatSize(size)));
  PresentationWriter(out).writeArray(name, table.cbegin(), table.cend());
}

// Records of two fields, key and value, in the list's order; a missing value is empty.
void writeKeyTable(OutputCallback &out, const std::string &name, const Service::TextList &records) {
  out.write(jsNewArray(name));
  for (const std::string &record : records) {
    // Reading the first field needs no check, since splitRecord returns at least one field even
    // for an empty text. "A-128" under defaultStripeTable gives defaultStripeTable["A"] = "128",
    // "A" alone gives an empty string, and a third field is ignored.
    const std::vector<std::string> fields = splitRecord(record);
    out.write(jsAssignString(jsKeyIndex(name, fields[0]), fields.size() > 1 ? fields[1] : std::string()));
  }
}

// Writes the new-array statement of each nested level whose element differs from the previous
// record's; a change at one level changes every deeper element name, so those are opened anew.
void openChangedLevels(OutputCallback &out, const std::vector<std::string> &levels, std::vector<std::string> &previous) {
  // Records that share a level must stand next to each other. For the first fields A, B, A the
  // second A differs from the B before it, so its array is created again and replaces what the
  // first A had stored. An empty `previous` makes the first record open all its levels.
  for (std::size_t i = 0; i < levels.size(); ++i)
    if (i >= previous.size() || levels[i] != previous[i]) out.write(jsNewArray(levels[i]));
  previous = levels;
}

// Builds the element name of each level by extending the one before: table t with fields A and 64
// at depth 2 gives t["A"] and t["A"]["64"]. The last name is the innermost element. There must be
// at least `depth` fields, which both callers check first.
std::vector<std::string> nestedNames(const std::string &table, const std::vector<std::string> &fields, std::size_t depth) {
  std::vector<std::string> names;
  std::string name = table;
  for (std::size_t i = 0; i < depth; ++i) names.push_back(name = jsKeyIndex(name, fields[i]));
  return names;
}

// Writes one limit twice, in sectors and in whole megabytes of 2048 sectors, rounded down: 4097
// sectors give 2 MB and 2047 give 0. A negative parse result stays as it is in SizeBlocks but
// becomes 0 in SizeMB.
void writeSizeNumbers(OutputCallback &out, const std::string &element, const std::string &suffix, const std::string &text) {
  const long long sectors = parseDecimalText(text);
  out.write(jsAssignNumber(element + "." + suffix + "SizeBlocks", sectors));
  out.write(jsAssignNumber(element + "." + suffix + "SizeMB", sectors < 0 ? 0 : sectors / 2048));
}

// sizeTable["level"]["stripe"]["boot geometry"] (without stripe sizes sizeTable["level"]["boot
// geometry"]) with the minimum and maximum size of each combination.
void writeSizeTable(OutputCallback &out, const Service::TextList &records, bool withStripes) {
  const std::string table = "sizeTable";
  // The two fields after the nested keys are the minimum and the maximum. With stripes,
  // "A-64-32-2048-8192" fills sizeTable["A"]["64"]["32"] with 2048 blocks (1 MB) and 8192 blocks
  // (4 MB); without stripes the limits are the third and fourth fields. The flag must therefore
  // match the layout of the service's records.
  const std::size_t depth = withStripes ? 3 : 2;
  out.write(jsNewArray(table));
  std::vector<std::string> previous;
  for (const std::string &record : records) {
    const std::vector<std::string> fields = splitRecord(record);
    // The check comes before any field is indexed. A skipped record also leaves `previous` alone,
    // so the next one is compared with the last record really written.
    if (fields.size() < depth + 2) continue;
    const std::vector<std::string> names = nestedNames(table, fields, depth);
    openChangedLevels(out, names, previous);
    writeSizeNumbers(out, names.back(), "min", fields[depth]);
    writeSizeNumbers(out, names.back(), "max", fields[depth + 1]);
  }
}

// raidStripeTable["level"]["stripe"]: one element per allowed pair.
void writeCombinationTable(OutputCallback &out, const Service::TextList &records) {
  const std::string table = "raidStripeTable";
  out.write(jsNewArray(table));
  std::vector<std::string> previous;
  for (const std::string &record : records) {
    const std::vector<std::string> fields = splitRecord(record);
    if (fields.size() < 2) continue;
    // The innermost array stays empty, as its existence alone marks the pair as allowed. A pair
    // repeated directly after itself changes no level and writes nothing.
    openChangedLevels(out, nestedNames(table, fields, 2), previous);
  }
}

// sourceVolumeStringTable["n"] = LoadString("PX_TAG_LDRIVE")+"n"; in byte order of the numbers.
void writeSourceVolumeTable(OutputCallback &out, const Service::TextList &numbers) {
  // The keys are texts, so drive "10" comes before drive "2". The label is a script expression,
  // which leaves the wording to LoadString in the page.
  PresentationWriter::TextMap table;
  for (const std::string &number : numbers) table.emplace(number, jsConcat(jsLoadString("PX_TAG_LDRIVE"), number));
  PresentationWriter(out).writeArray("sourceVolumeStringTable", table.cbegin(), table.cend());
}

} // namespace

// Empty fields are kept, so positions stay fixed: "A--5" gives "A", "" and "5", "A-" gives "A" and
// "", and an empty text gives one empty field. A minus sign would count as a separator, so a field
// cannot hold a negative number.
std::vector<std::string> splitRecord(const std::string &text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t dash; (dash = text.find('-', start)) != std::string::npos; start = dash + 1)
    fields.push_back(text.substr(start, dash - start));
  fields.push_back(text.substr(start));
  return fields;
}

// The table is built on the first call and shared by later ones; C++ guarantees that the
// initialisation of a local static runs once, even with several threads. Names are LoadString
// expressions, so no translated text is stored. A link is either a page to open or a script call
// that acts in the current page.
const ChoiceTable &AdvancedTaskTable() {
  static const ChoiceTable table = [] {
    auto task = [](const char *tag, const char *link) { return ChoiceText{jsLoadString(tag), "", link}; };
    ChoiceTable t;
    t[ChoiceId::UNKNOWN_CHOICE] = ChoiceText{};
    t[ChoiceId::MORE_INFO] = task("PX_TAG_MORE_INFO", "javascript: return OpenMoreInfoWindow('infoForm', focusTag, userTag);");
    t[ChoiceId::CREATE_LDRIVE] = task("PX_TAG_AV_CREATE_LDRIVE", "AV-CD-00.htm");
    t[ChoiceId::CREATE_RESOURCE_VOLUME] = task("PX_TAG_AV_CREATE_RESOURCE_VOLUME", "AV-CRV-00.htm");
    t[ChoiceId::MIGRATE_LDRIVE] = task("PX_TAG_AV_MIGRATE_LDRIVE", "AV-MD-00.htm");
    t[ChoiceId::DELETE_LDRIVE] = task("PX_TAG_DELETE", "javascript: return AdvancedDeleteLogicalDrive();");
    t[ChoiceId::CONTROLLER_SETTINGS] = task("PX_TAG_AV_CONTROLLER_SETTINGS", "AV-CS-00.htm");
    // Both VLP versions show the same name and differ only in the page they lead to.
    t[ChoiceId::VLPV1_SETTINGS] = task("PX_TAG_AV_VLP", "AV-SP-00.htm");
    t[ChoiceId::VLPV2_SETTINGS] = task("PX_TAG_AV_VLP", "AV-SPV2-00.htm");
    t[ChoiceId::EXTEND_LDRIVE] = task("PX_TAG_AV_EXTEND_LDRIVE", "AV-XD-00.htm");
    t[ChoiceId::CREATE_ARRAY] = task("PX_TAG_AV_CREATE_ARRAY", "AV-CA-00.htm");
    t[ChoiceId::CREATE_ARRAY_SM] = task("PX_TAG_AV_CREATE_ARRAY", "AV-CA-SM-00.htm");
    t[ChoiceId::EXPAND_ARRAY] = task("PX_TAG_AV_EXPAND_ARRAY", "AV-EA-00.htm");
    t[ChoiceId::ADD_SPARE] = task("PX_TAG_AV_ASSIGN_SPARE", "AV-AS-00.htm");
    t[ChoiceId::SPARE_MANAGEMENT] = task("PX_TAG_AV_SPARE_MANAGEMENT", "AV-SM-00.htm");
    t[ChoiceId::DROP_SPARE] = task("PX_TAG_AV_REMOVE_SPARE", "javascript: return AdvancedRemoveSpareArray();");
    t[ChoiceId::DELETE_ARRAY] = task("PX_TAG_DELETE", "javascript: return AdvancedDeleteArray();");
    t[ChoiceId::CLEAR_CONFIG] = task("PX_TAG_AV_CLEAR_CONFIG", "javascript: return AdvancedClearConfig();");
    t[ChoiceId::LDRIVE_ACCELERATOR_SETTINGS] = task("PX_TAG_AV_LDRIVE_ACCELERATOR_SETTINGS", "AV-LDCS-00.htm");
    t[ChoiceId::AV_FLASH_FIRMWARE] = task("PX_TAG_AV_FLASH_FIRMWARE", "AV-FF-01.htm");
    return t;
  }();
  return table;
}

// ---- PxAV00 ----

PxAV00::PxAV00(ServiceHandle common, ServiceHandle tasks, ServiceHandle errors, ServiceHandle save, ServiceHandle items)
    : WizardPage({std::move(common), std::move(tasks), std::move(errors), std::move(save), std::move(items)}) {}

void PxAV00::writeData(int tagId, OutputCallback &out) {
  const ServiceHandle &tasks = handle(1);
  const ServiceHandle &items = handle(4);
  switch (tagId) {
  case Key::AdvancedTasks: {
    // The Focus text of the task service names the selected object, and the item service supplies
    // its details.
    PresentationWriter(out).writeItem("focusElement", tasks->getText(Key::Focus), items);
    ChoiceDisplay display(out);
    writeTableChoices(display, Command::NoCommand, AdvancedTaskTable(), choiceIdsOf(tasks, Key::AdvancedTasks),
                      Option::NO_CHOICE);
    break;
  }
  case Key::HasError:
    writeMessageFlags(out, handle(2));
    break;
  case Key::IsSavePossible:
    out.write(jsAssignBoolean("canSave", isYes(handle(3), Key::IsSavePossible)));
    break;
  case Key::LogicalDriveInfo:
    // This branch sets no focus itself: the four answers concern whatever object the item service
    // points at when the tag is handled.
    out.write(jsAssignBoolean("isConfigured", isYes(items, Key::ExistingLogicalDrives)));
    out.write(jsAssignBoolean("hasLogicalDrives", isYes(items, Key::HasLogicalDrives)));
    out.write(jsAssignBoolean("hasPartitions", isYes(items, Key::HasValidPartition)));
    out.write(jsAssignBoolean("hasZUZOSectors", isYes(items, Key::HasZuzoSectors)));
    break;
  default:
    break;
  }
}

// ---- PxAVCD01 ----

PxAVCD01::PxAVCD01(ServiceHandle common, ServiceHandle newChild, ServiceHandle create)
    : WizardPage({std::move(common), std::move(newChild), std::move(create)}) {}

void PxAVCD01::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::AdvancedSettings) return;
  const ServiceHandle &create = handle(2);
  out.write(jsAssignBoolean("isLastPossibleLogicalDrive", isYes(create, Key::LastPossibleLogicalDrive)));
  // The offered stripe sizes decide whether the page has a stripe setting at all, while the table
  // further down is filled from AllStripes. The same flag sets the nesting depth of sizeTable.
  const bool hasStripeSize = !create->getNumberList(Key::StripeChoices).empty();
  out.write(jsAssignBoolean("hasStripeSize", hasStripeSize));
  out.write(jsAssignString("selectedRaid", choiceName(create->getChoice(Key::Raid))));
  const Service::ChoiceList quendal = create->getChoiceList(Key::QuendalChoices);
  // Only a list holding NONE alone hides the setting; an empty list still counts as offered.
  const bool hasQuendal = offered(quendal);
  out.write(jsAssignBoolean("hasQuendal", hasQuendal));
  // Any answer other than NO is shown as ENABLE. This value is written even when hasQuendal is
  // false, whereas selectedCache is left out without an accelerator.
  out.write(jsAssignString("selectedQuendal", create->getChoice(Key::IsQuendal) == Option::NO ? "DISABLE" : "ENABLE"));
  const Service::ChoiceList cache = create->getChoiceList(Key::CacheChoices);
  const bool hasAccelerator = offered(cache);
  out.write(jsAssignBoolean("hasAccelerator", hasAccelerator));
  if (hasAccelerator)
    out.write(jsAssignString("selectedCache", create->getChoice(Key::Cache) == Option::NO ? "DISABLE" : "ENABLE"));
  writeStringTable(out, "raidStringTable", create->getChoiceList(Key::RaidChoices));
  if (hasStripeSize) {
    out.write(jsAssignNumber("selectedStripe", static_cast<long long>(create->getNumber(Key::Stripe))));
    writeStripeSizeTable(out, "stripeSizeStringTable", create->getNumberList(Key::AllStripes));
    writeKeyTable(out, "defaultStripeTable", create->getTextList(Key::DefaultStripeTable));
  }
  if (hasQuendal) writeStringTable(out, "quendalStringTable", quendal);
  if (hasAccelerator) writeStringTable(out, "cacheStringTable", cache);
  writeSizeTable(out, create->getTextList(Key::SizeTable), hasStripeSize);
  const Service::TextList sources = create->getTextList(Key::SourceVolumeChoices);
  out.write(jsAssignBoolean("isResourceVolumePossible", !sources.empty()));
  // Everything after this return concerns source volumes. A setting that does not depend on them
  // has to be written above, or it would be missing whenever the list is empty.
  if (sources.empty()) return;
  writeStringTable(out, "logicalDriveTypeStringTable", create->getChoiceList(Key::LogicalDriveTypes));
  writeSourceVolumeTable(out, sources);
  // The preselected volume is the first in the service's order, which may differ from the first
  // key of the table. The return above keeps front() off an empty list.
  out.write(jsAssignString("selectedSourceVolume", sources.front()));
}

// ---- PxAVCS01 ----

PxAVCS01::PxAVCS01(ServiceHandle common, ServiceHandle settings, ServiceHandle settingsData, ServiceHandle items)
    : WizardPage({std::move(common), std::move(settings), std::move(settingsData), std::move(items)}) {}

void PxAVCS01::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::ControllerSettings) return;
  const ServiceHandle &settings = handle(2);
  const ServiceHandle &items = handle(3);
  // Expand priority is optional and its three variables exist only when hasExpandPriority is true.
  // Rebuild priority has no such flag and is written every time.
  const Service::ChoiceList expand = settings->getChoiceList(Key::ExpandPriorityChoices);
  out.write(jsAssignBoolean("hasExpandPriority", !expand.empty()));
  if (!expand.empty()) {
    writeChoiceKeyArray(out, "expandOption", expand);
    writeStringTable(out, "expandStringTable", expand);
    out.write(jsAssignString("selectedExpandPriority", choiceName(settings->getChoice(Key::ExpandPriority))));
  }
  const Service::ChoiceList rebuild = settings->getChoiceList(Key::RebuildPriorityChoices);
  writeChoiceKeyArray(out, "rebuildOption", rebuild);
  writeStringTable(out, "rebuildStringTable", rebuild);
  out.write(jsAssignString("selectedRebuildPriority", choiceName(settings->getChoice(Key::RebuildPriority))));

  out.write(jsNewArray("ratioOption"));
  ChoiceDisplay ratios(out);
  // This page carries two choice lists, ratios and caches. Each gets its own array and count name,
  // so the second does not overwrite the first.
  ratios.setOptionName("ratioOption");
  ratios.setCountName("numRatioOptions");
  const Service::PercentList offeredRatios = settings->getPercentList(Key::CacheRatioChoices);
  writeCacheRatioChoices(ratios, Command::CacheRatio, CacheRatioList(offeredRatios.begin(), offeredRatios.end()),
                         settings->getPercent(Key::CacheRatio));

  // The item service answers for the object it points at, so it must be turned to the focus before
  // HasBoxName is read.
  pointServiceAt(items, settings->getText(Key::Focus));
  const bool hasBoxname = isYes(items, Key::HasBoxName);
  out.write(jsAssignBoolean("hasBoxname", hasBoxname));
  if (hasBoxname) {
    out.write(jsAssignNumberText("maxBoxnameLength", settings->getText(Key::MaxBoxNameLength)));
    out.write(jsAssignString("boxname", settings->getText(Key::BoxName)));
  }

  out.write(jsNewArray("cacheOption"));
  ChoiceDisplay caches(out);
  caches.setOptionName("cacheOption");
  caches.setCountName("numCacheOptions");
  // The first list holds the logical drives to show, the second those whose cache is on. Both
  // commands are handed over because an entry can be switched either way.
  writeItemListWithOffCommand(caches, Command::EnableLogicalDriveCache, Command::DisableLogicalDriveCache, items,
                              settings->getTextList(Key::CacheChoices),
                              settings->getTextList(Key::CacheEnabledLogicalDrives));

  out.write(jsAssignNumberText("surfaceScanDelay", settings->getText(Key::SurfaceScanDelay)));
  out.write(jsAssignNumberText("minSurfaceScanDelay", settings->getText(Key::SurfaceScanDelayMin)));
  out.write(jsAssignNumberText("maxSurfaceScanDelay", settings->getText(Key::SurfaceScanDelayMax)));
}

// ---- PxAVMD01 ----

PxAVMD01::PxAVMD01(ServiceHandle common, ServiceHandle migrate, ServiceHandle migrateData)
    : WizardPage({std::move(common), std::move(migrate), std::move(migrateData)}) {}

// Unlike PxAVCD01, this page writes no hasStripeSize flag: the stripe tables go out every time,
// and an empty list gives an empty array.
void PxAVMD01::writeData(int tagId, OutputCallback &out) {
  if (tagId != Key::AdvancedSettings) return;
  const ServiceHandle &migrate = handle(2);
  out.write(jsAssignString("selectedRaid", choiceName(migrate->getChoice(Key::Raid))));
  out.write(jsAssignNumber("selectedStripe", static_cast<long long>(migrate->getNumber(Key::Stripe))));
  writeStringTable(out, "raidStringTable", migrate->getChoiceList(Key::RaidChoices));
  writeStripeSizeTable(out, "stripeSizeStringTable", migrate->getNumberList(Key::AllStripes));
  writeKeyTable(out, "defaultStripeTable", migrate->getTextList(Key::DefaultStripeTable));
  // The level and stripe tables list values separately; only raidStripeTable tells which of them
  // go together.
  writeCombinationTable(out, migrate->getTextList(Key::StripePairs));
}
