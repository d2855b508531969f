#include "capabilities/command_loader.h"

#include "command_cache.h"
#include "firmware_version.h"

#include <initializer_list>

namespace {
constexpr CommandLoadEntry Unused = {-1, "0.00", "0.00"};

// A row for the listed codes; `ranges` gives the firmware range of codes that have one.
constexpr CommandLoadRow makeRow(int kind, unsigned flags, bool identify, std::initializer_list<int> codes,
                                 std::initializer_list<CommandLoadEntry> ranges = {}) {
  CommandLoadRow row{kind, {}, flags, identify};
  for (auto &entry : row.entries)
    entry = Unused;
  int i = 0;
  for (int code : codes) {
    CommandLoadEntry entry{code, "0.00", "0.00"};
    for (const CommandLoadEntry &range : ranges)
      if (range.code == code)
        entry = range;
    row.entries[i++] = entry;
  }
  return row;
}

constexpr std::initializer_list<int> AllCodes = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};

constexpr CommandLoadRow IdentifyRow = makeRow(1, 0, true, AllCodes);
constexpr CommandLoadRow ParametersRow = makeRow(5, 0, false, AllCodes);
constexpr CommandLoadRow RedundantRow =
    makeRow(9, IdentifyLoaded, false, {4, 5, 11, 16, 18, 23}, {{4, "3.14", "0.00"}, {5, "2.18", "0.00"}});
constexpr CommandLoadRow SubsystemRow =
    makeRow(4, IdentifyLoaded, false, {4, 5, 10, 11, 13, 16, 18, 21, 22, 23}, {{4, "2.60", "0.00"}});
constexpr CommandLoadRow InquiryRow = makeRow(20, IdentifyLoaded, false, {5, 13, 16, 17, 18, 19, 20, 21, 22, 23});
} // namespace

const CommandLoadRow kFullLoadMainRows[22] = {
    IdentifyRow,
    ParametersRow,
    RedundantRow,
    SubsystemRow,
    makeRow(2, IdentifyLoaded, false, AllCodes, {{2, "1.50", "0.00"}, {3, "1.50", "0.00"}}),
    makeRow(6, 0, false, AllCodes),
    makeRow(11, 0, false, AllCodes),
    makeRow(26, 0, false, AllCodes),
    makeRow(28, 0, false, AllCodes),
    makeRow(31, 0, false, AllCodes),
    makeRow(36, 0, false, AllCodes),
    makeRow(40, 0, false, AllCodes),
    makeRow(42, IdentifyLoaded, false, {9, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23},
            {{13, "1.59", "0.00"}, {18, "1.30", "0.00"}}),
    makeRow(10, IdentifyLoaded, false, {9, 12, 14, 15, 19, 20, 21, 22}, {{9, "1.12", "0.00"}}),
    makeRow(43, IdentifyLoaded, false, {16, 18, 23}),
    makeRow(15, IdentifyLoaded, false, {5, 16, 18, 23}, {{5, "2.50", "4.00"}, {18, "1.51", "0.00"}}),
    makeRow(32, IdentifyLoaded, false, {5}, {{5, "2.50", "4.00"}}),
    makeRow(17, IdentifyLoaded, false, {16, 18, 23}, {{18, "1.51", "0.00"}}),
    makeRow(19, IdentifyLoaded, false, {13}),
    makeRow(34, IdentifyLoaded, false, AllCodes),
    InquiryRow,
    makeRow(23, IdentifyLoaded, false, AllCodes),
};

const CommandLoadRow kBootRecordRows[1] = {makeRow(27, 0, false, AllCodes)};
const CommandLoadRow kDriveParameterRows[1] = {makeRow(38, 0, false, AllCodes)};
const CommandLoadRow kHostRows[3] = {
    makeRow(14, IdentifyLoaded, false, {5, 16, 18, 23}, {{5, "2.50", "4.00"}, {18, "1.51", "0.00"}}),
    makeRow(24, IdentifyLoaded, false, {16}, {{16, "2.15", "0.00"}}),
    makeRow(25, IdentifyLoaded, false, {16}, {{16, "2.15", "0.00"}}),
};
const CommandLoadRow kBasicStatusMainRows[6] = {
    IdentifyRow, ParametersRow, RedundantRow, SubsystemRow, makeRow(13, 0, false, AllCodes), InquiryRow,
};

const CommandLoadSelection kCommandLoadSelections[3] = {
    {FullLoad, {kFullLoadMainRows, 22}, {kBootRecordRows, 1}, {kDriveParameterRows, 1}, {kHostRows, 3}},
    {IdentifyOnly, {kFullLoadMainRows, 1}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}},
    {BasicStatus, {kBasicStatusMainRows, 6}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}},
};

namespace {
const CommandLoadEntry *entryFor(const CommandLoadRow &row, int code) {
  for (const CommandLoadEntry &entry : row.entries)
    if (entry.code >= 0 && entry.code == code)
      return &entry;
  return nullptr;
}
} // namespace

CommandLoader::CommandLoader(int selection, int code, QCache *cache) : code_(code), cache_(cache) {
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
  if (!(flags_ & IdentifyLoaded))
    return true;
  const CommandLoadEntry *entry = entryFor(row, code_);
  if (!entry)
    return false;
  float firmware = firmwareFloat(currentFirmwareText());
  float minimum = firmwareFloat(entry->minimum);
  float maximum = firmwareFloat(entry->maximum);
  return minimum <= firmware && (maximum == 0 || firmware <= maximum);
}

template <class Load>
void CommandLoader::pass(const CommandLoadTableRange &rows, int firstKind, int lastKind, Load load) {
  if (!cache_)
    return;
  for (std::size_t i = 0; i < rows.count; ++i) {
    const CommandLoadRow &row = rows.first[i];
    if (entryFor(row, code_) && row.kind >= firstKind && row.kind <= lastKind && canLoad(row) && load(row))
      record(row);
  }
  refreshCapabilities();
}

void CommandLoader::record(const CommandLoadRow &row) {
  loadedKinds_.insert(row.kind);
  if (row.setsIdentifyLoaded)
    flags_ |= IdentifyLoaded;
}

void CommandLoader::refreshCapabilities() {
  if (!cache_ || cache_->hasErrors())
    return;
  QCommandCapabilitySet set = ControllerCommandCapabilityMap::lookup(code_, currentFirmwareText(), loadedKinds_);
  cache_->setCapabilities(&set);
}

void CommandLoader::loadControllerRows(const CommandLoadTableRange &rows) {
  pass(rows, 1, 25, [this](const CommandLoadRow &row) {
    std::uint8_t result = 0;
    return cache_->isReadable(row.kind, result);
  });
}

void CommandLoader::loadNumbers(const CommandLoadTableRange &rows, const std::vector<std::uint8_t> &drives) {
  pass(rows, 26, 35, [this, &drives](const CommandLoadRow &row) {
    for (std::uint8_t n : drives) {
      std::uint8_t result = 0;
      if (!cache_->isReadableLogicalDrive(row.kind, n, result))
        return false;
    }
    return !drives.empty();
  });
}

void CommandLoader::loadAll() { loadControllerRows(mainRows_); }
void CommandLoader::loadHostCommands() { loadControllerRows(hostRows_); }

void CommandLoader::loadLogicalDriveCommands() {
  std::vector<std::uint8_t> all;
  for (std::uint8_t n = 0; n < 32; ++n)
    all.push_back(n);
  loadNumbers(mainRows_, all);
}

void CommandLoader::loadLogicalDriveBootRecords(const std::vector<std::uint8_t> &drives) {
  loadNumbers(bootRecordRows_, drives);
}

void CommandLoader::loadPositions(const CommandLoadTableRange &rows, int firstKind, int lastKind,
                                  const QDriveBitmap &positions, bool nonDisk) {
  pass(rows, firstKind, lastKind, [this, &positions, nonDisk](const CommandLoadRow &row) {
    bool any = false;
    for (int bus = 0; bus < positions.busCount(); ++bus)
      for (int target = 0; target < positions.drivesPerBus(); ++target) {
        if (!positions.contains(bus, target))
          continue;
        std::uint8_t result = 0;
        auto b = static_cast<std::uint8_t>(bus), t = static_cast<std::uint8_t>(target);
        bool ok = nonDisk ? cache_->isReadableNonDiskDevice(row.kind, b, t, result)
                          : cache_->isReadablePhysicalDrive(row.kind, b, t, result);
        if (!ok)
          return false;
        any = true;
      }
    return any;
  });
}

void CommandLoader::loadPhysicalDriveCommands(const QDriveBitmap &positions) {
  loadPositions(mainRows_, 36, 41, positions, false);
}
void CommandLoader::loadPhysicalDriveParameters(const QDriveBitmap &positions) {
  loadPositions(driveParameterRows_, 36, 41, positions, false);
}
void CommandLoader::loadNonDiskCommands(const QDriveBitmap &positions) {
  loadPositions(mainRows_, 42, 42, positions, true);
}

void CommandLoader::loadBusCommands(const std::set<std::pair<std::uint8_t, std::uint8_t>> &addresses) {
  pass(mainRows_, 43, 43, [this, &addresses](const CommandLoadRow &row) {
    for (const auto &address : addresses) {
      std::uint8_t result = 0;
      if (!cache_->isReadableBus(row.kind, address.first, address.second, result))
        return false;
    }
    return !addresses.empty();
  });
}
