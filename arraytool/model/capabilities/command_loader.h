// The command-load table and the command loader.
//
// Which commands a controller's cache reads is decided by one static table keyed by the
// controller's type code and its firmware version (from the identify-controller reply of the
// current controller; versions compared as single-precision numbers, both bounds inclusive, a
// maximum of "0.00" meaning none). The loader walks the table in typed passes, asks the cache to
// read every command the table allows, remembers which kinds loaded, and after each pass installs
// a capability set rebuilt from the capability table (unless a failure was recorded).
#ifndef ZRV_ARRAYTOOL_MODEL_CAPABILITIES_COMMAND_LOADER_H
#define ZRV_ARRAYTOOL_MODEL_CAPABILITIES_COMMAND_LOADER_H

#include "capabilities/capability_table.h"
#include "drive_bitmap.h"

#include <cstdint>
#include <set>
#include <vector>

class QCache;

constexpr unsigned IdentifyLoaded = 1;

struct CommandLoadEntry {
  int code; // -1: unused place, never matches
  const char *minimum;
  const char *maximum; // "0.00": no upper bound
};

struct CommandLoadRow {
  int kind;
  CommandLoadEntry entries[24];
  unsigned requiredFlags;
  bool setsIdentifyLoaded; // the identify-controller rows' action
};

struct CommandLoadTableRange {
  const CommandLoadRow *first;
  std::size_t count;
};

struct CommandLoadSelection {
  int key;
  CommandLoadTableRange mainRows, bootRecordRows, driveParameterRows, hostRows;
};

enum CommandLoadSelectionKey { FullLoad = 0, IdentifyOnly = 1, BasicStatus = 2 };

extern const CommandLoadRow kFullLoadMainRows[22];
extern const CommandLoadRow kBootRecordRows[1];
extern const CommandLoadRow kDriveParameterRows[1];
extern const CommandLoadRow kHostRows[3];
extern const CommandLoadRow kBasicStatusMainRows[6];
extern const CommandLoadSelection kCommandLoadSelections[3];

class ICanLoadCommand {
public:
  virtual bool canLoad(const CommandLoadRow &row) const = 0;
  virtual ~ICanLoadCommand() = default;
  virtual bool isValid() const = 0;
};

class CommandLoader : public ICanLoadCommand {
public:
  CommandLoader(int selection, int code, QCache *cache);
  ~CommandLoader() override;

  void loadAll();
  void loadHostCommands();
  void loadLogicalDriveCommands();
  void loadLogicalDriveBootRecords(const std::vector<std::uint8_t> &drives);
  void loadPhysicalDriveCommands(const QDriveBitmap &positions);
  void loadPhysicalDriveParameters(const QDriveBitmap &positions);
  void loadNonDiskCommands(const QDriveBitmap &positions);
  // Bus addresses as (first byte, second byte) pairs, in ascending order.
  void loadBusCommands(const std::set<std::pair<std::uint8_t, std::uint8_t>> &addresses);

  bool hasErrors() const;
  bool canLoad(const CommandLoadRow &row) const override;
  bool isValid() const override;

  unsigned flags() const { return flags_; }
  const std::set<int> &loadedKinds() const { return loadedKinds_; }

private:
  template <class Load> void pass(const CommandLoadTableRange &rows, int firstKind, int lastKind, Load load);
  void record(const CommandLoadRow &row);
  void refreshCapabilities();
  void loadControllerRows(const CommandLoadTableRange &rows);
  void loadNumbers(const CommandLoadTableRange &rows, const std::vector<std::uint8_t> &drives);
  void loadPositions(const CommandLoadTableRange &rows, int firstKind, int lastKind, const QDriveBitmap &positions,
                     bool nonDisk);

  int code_;
  QCache *cache_;
  unsigned flags_ = 0;
  std::set<int> loadedKinds_;
  CommandLoadTableRange mainRows_{}, bootRecordRows_{}, driveParameterRows_{}, hostRows_{};
};

#endif
