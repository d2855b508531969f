/*
 * Reads a controller's commands into its cache, one typed pass at a time, and keeps the cache's
 * capability set in step. A selection picks the row arrays that a loader walks. Each pass filters
 * rows by kind, asks canLoad, and hands the remaining rows to a load operation that reads the
 * drives, positions or addresses it was given. The passes share the loaded kinds and the flags, so
 * loadAll goes first: rows that need IdentifyLoaded are skipped until it has read the
 * identify-controller row.
 */
#include "capabilities/command_loader.h"

#include "model/commands/command_cache.h"
#include "model/commands/firmware_version.h"

#include <initializer_list>

const QCmdIdCtlrLoadFunctor kIdCtlrLoadFunctor;

namespace {
constexpr CommandLoadEntry Unused = {-1, "0.00", "0.00"};

// A row for the listed codes; `ranges` gives the firmware range of codes that have one.
constexpr CommandLoadRow makeRow(int kind, unsigned flags, const QCmdLoadFunctor *functor,
                                 std::initializer_list<int> codes, std::initializer_list<CommandLoadEntry> ranges = {}) {
  CommandLoadRow row{kind, {}, flags, functor};
  // A zeroed entry would carry code 0 and null version texts, and entryFor would match it for code
  // 0; code -1 keeps the free places out of the search.
  for (auto &entry : row.entries)
    entry = Unused;
  int i = 0;
  for (int code : codes) {
    CommandLoadEntry entry{code, "0.00", "0.00"};
    // A code without a range keeps 0.00 to 0.00, which canLoad takes as any version; a range whose
    // code is not in `codes` has no effect.
    for (const CommandLoadEntry &range : ranges)
      if (range.code == code)
        entry = range;
    row.entries[i++] = entry;
  }
  return row;
}

constexpr std::initializer_list<int> AllCodes = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};

constexpr CommandLoadRow IdentifyRow = makeRow(1, 0, &kIdCtlrLoadFunctor, AllCodes);
constexpr CommandLoadRow ParametersRow = makeRow(5, 0, nullptr, AllCodes);
constexpr CommandLoadRow RedundantRow =
    makeRow(9, IdentifyLoaded, nullptr, {4, 5, 11, 16, 18, 23}, {{4, "3.14", "0.00"}, {5, "2.18", "0.00"}});
constexpr CommandLoadRow SubsystemRow =
    makeRow(4, IdentifyLoaded, nullptr, {4, 5, 10, 11, 13, 16, 18, 21, 22, 23}, {{4, "2.60", "0.00"}});
constexpr CommandLoadRow InquiryRow = makeRow(20, IdentifyLoaded, nullptr, {5, 13, 16, 17, 18, 19, 20, 21, 22, 23});
} // namespace

// The identify row has to stay first: rows that need IdentifyLoaded are refused until its action
// has run, and the IdentifyOnly selection is simply the first element of this array. If it fails
// to load, rows without required flags are still tried.
const CommandLoadRow kFullLoadMainRows[22] = {
    IdentifyRow,
    ParametersRow,
    RedundantRow,
    SubsystemRow,
    makeRow(2, IdentifyLoaded, nullptr, AllCodes, {{2, "1.50", "0.00"}, {3, "1.50", "0.00"}}),
    makeRow(6, 0, nullptr, AllCodes),
    makeRow(11, 0, nullptr, AllCodes),
    makeRow(26, 0, nullptr, AllCodes),
    makeRow(28, 0, nullptr, AllCodes),
    makeRow(31, 0, nullptr, AllCodes),
    makeRow(36, 0, nullptr, AllCodes),
    makeRow(40, 0, nullptr, AllCodes),
    makeRow(42, IdentifyLoaded, nullptr, {9, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23},
            {{13, "1.59", "0.00"}, {18, "1.30", "0.00"}}),
    makeRow(10, IdentifyLoaded, nullptr, {9, 12, 14, 15, 19, 20, 21, 22}, {{9, "1.12", "0.00"}}),
    makeRow(43, IdentifyLoaded, nullptr, {16, 18, 23}),
    makeRow(15, IdentifyLoaded, nullptr, {5, 16, 18, 23}, {{5, "2.50", "4.00"}, {18, "1.51", "0.00"}}),
    makeRow(32, IdentifyLoaded, nullptr, {5}, {{5, "2.50", "4.00"}}),
    makeRow(17, IdentifyLoaded, nullptr, {16, 18, 23}, {{18, "1.51", "0.00"}}),
    makeRow(19, IdentifyLoaded, nullptr, {13}),
    makeRow(34, IdentifyLoaded, nullptr, AllCodes),
    InquiryRow,
    makeRow(23, IdentifyLoaded, nullptr, AllCodes),
};

// Kept out of the main rows so that the general logical-drive pass does not read kind 27; it is
// read just for the drives named to loadLogicalDriveBootRecords.
const CommandLoadRow kBootRecordRows[1] = {makeRow(27, 0, nullptr, AllCodes)};
const CommandLoadRow kDriveParameterRows[1] = {makeRow(38, 0, nullptr, AllCodes)};
const CommandLoadRow kHostRows[3] = {
    makeRow(14, IdentifyLoaded, nullptr, {5, 16, 18, 23}, {{5, "2.50", "4.00"}, {18, "1.51", "0.00"}}),
    makeRow(24, IdentifyLoaded, nullptr, {16}, {{16, "2.15", "0.00"}}),
    makeRow(25, IdentifyLoaded, nullptr, {16}, {{16, "2.15", "0.00"}}),
};
// These kinds all lie in 1 to 25, so the drive, non-disk and bus passes find nothing to run under
// BasicStatus.
const CommandLoadRow kBasicStatusMainRows[6] = {
    IdentifyRow, ParametersRow, RedundantRow, SubsystemRow, makeRow(13, 0, nullptr, AllCodes), InquiryRow,
};

const CommandLoadSelection kCommandLoadSelections[3] = {
    {FullLoad, {kFullLoadMainRows, 22}, {kBootRecordRows, 1}, {kDriveParameterRows, 1}, {kHostRows, 3}},
    {IdentifyOnly, {kFullLoadMainRows, 1}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}},
    {BasicStatus, {kBasicStatusMainRows, 6}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}},
};

namespace {
const CommandLoadEntry *entryFor(const CommandLoadRow &row, int code) {
  // The test for a code of 0 or more keeps a loader built with code -1 from matching the unused
  // places.
  for (const CommandLoadEntry &entry : row.entries)
    if (entry.code >= 0 && entry.code == code)
      return &entry;
  return nullptr;
}

bool controllerKind(int kind) { return kind >= 1 && kind <= 25; }
bool logicalDriveKind(int kind) { return kind >= 26 && kind <= 35; }
bool physicalDriveKind(int kind) { return kind >= 36 && kind <= 41; }
bool nonDiskKind(int kind) { return kind == 42; }
bool busKind(int kind) { return kind == 43; }

// Every set position of a bitmap, in (port, target) order, until `load` fails; true when at least
// one was tried and all loaded.
template <class Load> bool eachPosition(const QDriveBitmap *positions, Load load) {
  if (!positions)
    return false;
  bool any = false;
  for (int bus = 0; bus < positions->busCount(); ++bus)
    for (int target = 0; target < positions->drivesPerBus(); ++target) {
      if (!positions->contains(bus, target))
        continue;
      // One failed position ends the row: if the second of three drives cannot be read, the third
      // is not tried and the kind is not recorded.
      if (!load(static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(target)))
        return false;
      any = true;
    }
  return any;
}

// Every element of a range until `load` fails; true when the range is not empty and all loaded.
template <class It, class Load> bool eachElement(It begin, It end, Load load) {
  // Without this test an empty range would count as success and mark a kind as loaded that was not
  // read for anything.
  if (begin == end)
    return false;
  for (It element = begin; element != end; ++element)
    if (!load(*element))
      return false;
  return true;
}
} // namespace

// ---- row machinery ----

bool CommandRowPredicate::operator()(const CommandLoadRow &row) const {
  // The code test matters before identify has loaded, when canLoad accepts a row without looking
  // at its entries.
  return entryFor(row, code_) && filter_ && filter_(row.kind) && (*canLoad_)(row);
}

void CommandLoadOp::record(const CommandLoadRow &row) const {
  // Both pointers lead into the loader itself, so a flag set here already counts for the next row
  // of the same pass.
  loadedKinds->insert(row.kind);
  if (row.functor)
    row.functor->apply(flags);
}

void ControllerCommandLoadOp::operator()(const CommandLoadRow &row) const {
  std::uint8_t result = 0;
  if (cache->isReadable(row.kind, result))
    record(row);
}

void LogicalDriveCommandLoadOp::operator()(const CommandLoadRow &row) const {
  if (eachElement(begin, end, [&](std::uint8_t number) {
        std::uint8_t result = 0;
        return cache->isReadableLogicalDrive(row.kind, number, result);
      }))
    record(row);
}

void PhysicalDriveCommandLoadOp::operator()(const CommandLoadRow &row) const {
  if (eachPosition(positions, [&](std::uint8_t port, std::uint8_t target) {
        std::uint8_t result = 0;
        return cache->isReadablePhysicalDrive(row.kind, port, target, result);
      }))
    record(row);
}

void NonDiskCommandLoadOp::operator()(const CommandLoadRow &row) const {
  if (eachPosition(positions, [&](std::uint8_t port, std::uint8_t target) {
        std::uint8_t result = 0;
        return cache->isReadableNonDiskDevice(row.kind, port, target, result);
      }))
    record(row);
}

void BusCommandLoadOp::operator()(const CommandLoadRow &row) const {
  if (eachElement(begin, end, [&](const std::pair<std::uint8_t, std::uint8_t> &address) {
        std::uint8_t result = 0;
        return cache->isReadableBus(row.kind, address.first, address.second, result);
      }))
    record(row);
}

// ---- the loader ----

CommandLoader::CommandLoader(int selection, int code, QCache *cache) : code_(code), cache_(cache) {
  // An unknown selection leaves all four ranges empty, so the passes read nothing and isValid
  // returns false.
  for (const CommandLoadSelection &s : kCommandLoadSelections)
    if (s.key == selection) {
      mainRows_ = s.mainRows;
      bootRecordRows_ = s.bootRecordRows;
      driveParameterRows_ = s.driveParameterRows;
      hostRows_ = s.hostRows;
      break;
    }
}

CommandLoader::~CommandLoader() { cache_ = nullptr; }

bool CommandLoader::hasErrors() const { return cache_ && cache_->hasErrors(); }

bool CommandLoader::isValid() const {
  return cache_ && cache_->isValid() && mainRows_.first && mainRows_.count != 0 &&
         (!bootRecordRows_.first || bootRecordRows_.count != 0);
}

bool CommandLoader::canLoad(const CommandLoadRow &row) const {
  if ((row.requiredFlags & flags_) != row.requiredFlags)
    return false;
  // Until identify has loaded there is no firmware version to judge by, so a row whose required
  // flags are met runs for any version.
  if (!(flags_ & IdentifyLoaded))
    return true;
  const CommandLoadEntry *entry = entryFor(row, code_);
  if (!entry)
    return false;
  float firmware = firmwareFloat(currentFirmwareText());
  float minimum = firmwareFloat(entry->minimum);
  float maximum = firmwareFloat(entry->maximum);
  // Kind 15 of code 5 runs from 2.50 to 4.00: 2.48 fails the minimum, 4.00 passes and 4.02 fails
  // the maximum. For code 18 the maximum is 0, so 1.51 and anything above it passes.
  return minimum <= firmware && (maximum == 0 || firmware <= maximum);
}

// A failed row never stops the walk: later rows are still tried.
template <class Op>
void CommandLoader::pass(const CommandLoadTableRange &rows, CommandRowPredicate::KindFilter filter, Op op) {
  if (!cache_)
    return;
  const CommandRowPredicate runs(code_, CanLoadCommandPredicateFunctor(this), filter);
  for (std::size_t i = 0; i < rows.count; ++i)
    if (runs(rows.first[i]))
      op(rows.first[i]);
  refreshCapabilities();
}

void CommandLoader::refreshCapabilities() {
  // After an error the cache's present set is left alone. Otherwise the set is rebuilt from the
  // kinds loaded in all passes so far, not just the last; kinds are added but not taken out, so
  // one that loaded earlier stays in even if a later read of it fails.
  if (!cache_ || cache_->hasErrors())
    return;
  QCommandCapabilitySet set = ControllerCommandCapabilityMap::lookup(code_, currentFirmwareText(), loadedKinds_);
  cache_->setCapabilities(&set);
}

// Runs just kinds 1 to 25 of the main rows; the drive, non-disk and bus kinds in the same array
// wait for their own calls.
void CommandLoader::loadAll() { pass(mainRows_, controllerKind, ControllerCommandLoadOp{opBase()}); }
void CommandLoader::loadHostCommands() { pass(hostRows_, controllerKind, ControllerCommandLoadOp{opBase()}); }

void CommandLoader::loadNumbers(const CommandLoadTableRange &rows, const std::vector<std::uint8_t> &drives) {
  pass(rows, logicalDriveKind, LogicalDriveCommandLoadOp{opBase(), drives.begin(), drives.end()});
}

void CommandLoader::loadLogicalDriveCommands() {
  // A row is recorded only if all 32 numbers, 0 to 31, read successfully.
  std::vector<std::uint8_t> all;
  for (std::uint8_t n = 0; n < 32; ++n)
    all.push_back(n);
  loadNumbers(mainRows_, all);
}

void CommandLoader::loadLogicalDriveBootRecords(const std::vector<std::uint8_t> &drives) {
  loadNumbers(bootRecordRows_, drives);
}

void CommandLoader::loadPhysicalDriveCommands(const QDriveBitmap &positions) {
  pass(mainRows_, physicalDriveKind, PhysicalDriveCommandLoadOp{opBase(), &positions});
}
void CommandLoader::loadPhysicalDriveParameters(const QDriveBitmap &positions) {
  pass(driveParameterRows_, physicalDriveKind, PhysicalDriveCommandLoadOp{opBase(), &positions});
}
void CommandLoader::loadNonDiskCommands(const QDriveBitmap &positions) {
  pass(mainRows_, nonDiskKind, NonDiskCommandLoadOp{opBase(), &positions});
}

void CommandLoader::loadBusCommands(const std::set<std::pair<std::uint8_t, std::uint8_t>> &addresses) {
  // The operation holds iterators into the caller's set, which are used up before this call
  // returns.
  pass(mainRows_, busKind, BusCommandLoadOp{opBase(), addresses.begin(), addresses.end()});
}
