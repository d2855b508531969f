// The command-load table and the command loader.
//
// Which commands a controller's cache reads is decided by one static table keyed by the
// controller's type code and its firmware version (from the identify-controller reply of the
// current controller; versions compared as single-precision numbers, both bounds inclusive, a
// maximum of "0.00" meaning none). The loader walks the table in typed passes, asks the cache to
// read every command the table allows, remembers which kinds loaded, and after each pass installs
// a capability set rebuilt from the capability table (unless a failure was recorded). A row whose
// command loaded runs its action: the identify-controller rows' action sets `IdentifyLoaded`, from
// which on every row is judged by its firmware range.
#ifndef ZRV_ARRAYTOOL_MODEL_CAPABILITIES_COMMAND_LOADER_H
#define ZRV_ARRAYTOOL_MODEL_CAPABILITIES_COMMAND_LOADER_H

#include "capabilities/capability_table.h"
#include "model/commands/drive_bitmap.h"
#include "model/commands/signature.h"

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class QCache;

constexpr unsigned IdentifyLoaded = 1;

struct CommandLoadEntry {
  int code; // -1: unused place, never matches
  const char *minimum;
  const char *maximum; // "0.00": no upper bound
};

// The action run after a row's command loaded, given the loader's flags.
class QCmdLoadFunctor : public QSignature {
public:
  virtual void apply(unsigned *flags) const = 0;
};

// The identify-controller rows' action: from the next row on, rows are judged by firmware.
class QCmdIdCtlrLoadFunctor final : public QCmdLoadFunctor {
public:
  void apply(unsigned *flags) const override { *flags |= IdentifyLoaded; }
};
// The one instance the identify-controller rows point to; it lives as long as the program.
extern const QCmdIdCtlrLoadFunctor kIdCtlrLoadFunctor;

struct CommandLoadRow {
  int kind;
  CommandLoadEntry entries[24];
  unsigned requiredFlags;
  const QCmdLoadFunctor *functor; // not owned; only the identify-controller rows have one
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

class ICanLoadCommandPredicateFunctor {
public:
  virtual bool operator()(const CommandLoadRow &row) const = 0;
  virtual ~ICanLoadCommandPredicateFunctor() = default;
  virtual bool isValid() const = 0;
  virtual ICanLoadCommandPredicateFunctor *clone() const = 0;
};

// Asks an `ICanLoadCommand` it does not own.
class CanLoadCommandPredicateFunctor final : public ICanLoadCommandPredicateFunctor {
public:
  explicit CanLoadCommandPredicateFunctor(const ICanLoadCommand *target) : target_(target) {}
  bool operator()(const CommandLoadRow &row) const override { return target_ && target_->canLoad(row); }
  bool isValid() const override { return target_ && target_->isValid(); }
  ICanLoadCommandPredicateFunctor *clone() const override { return new CanLoadCommandPredicateFunctor(*this); }

private:
  const ICanLoadCommand *target_;
};

// Whether a pass runs a row: the row lists the code, the pass's kind filter takes the row's kind
// and the can-load test holds, asked in that order.
class CommandRowPredicate {
public:
  using KindFilter = bool (*)(int kind);
  CommandRowPredicate(int code, const ICanLoadCommandPredicateFunctor &canLoad, KindFilter filter)
      : code_(code), canLoad_(canLoad.clone()), filter_(filter) {}
  CommandRowPredicate(const CommandRowPredicate &other)
      : code_(other.code_), canLoad_(other.canLoad_->clone()), filter_(other.filter_) {}
  CommandRowPredicate &operator=(const CommandRowPredicate &other) {
    if (this != &other) {
      code_ = other.code_;
      canLoad_.reset(other.canLoad_->clone());
      filter_ = other.filter_;
    }
    return *this;
  }
  bool operator()(const CommandLoadRow &row) const;

private:
  int code_;
  std::unique_ptr<ICanLoadCommandPredicateFunctor> canLoad_;
  KindFilter filter_;
};

// The load operations of the passes. Each tries the row's command for every element of its range
// in order and records the row (its kind into the loaded kinds, then its action on the flags) only
// when every element loaded; an empty range records nothing.
struct CommandLoadOp {
  std::set<int> *loadedKinds;
  unsigned *flags;
  QCache *cache;
  void record(const CommandLoadRow &row) const;
};
struct ControllerCommandLoadOp : CommandLoadOp {
  void operator()(const CommandLoadRow &row) const;
};
struct LogicalDriveCommandLoadOp : CommandLoadOp {
  std::vector<std::uint8_t>::const_iterator begin, end;
  void operator()(const CommandLoadRow &row) const;
};
// The set positions of a drive bitmap, in (port, target) order.
struct PhysicalDriveCommandLoadOp : CommandLoadOp {
  const QDriveBitmap *positions;
  void operator()(const CommandLoadRow &row) const;
};
struct NonDiskCommandLoadOp : CommandLoadOp {
  const QDriveBitmap *positions;
  void operator()(const CommandLoadRow &row) const;
};
struct BusCommandLoadOp : CommandLoadOp {
  std::set<std::pair<std::uint8_t, std::uint8_t>>::const_iterator begin, end;
  void operator()(const CommandLoadRow &row) const;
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
  template <class Op> void pass(const CommandLoadTableRange &rows, CommandRowPredicate::KindFilter filter, Op op);
  CommandLoadOp opBase() { return {&loadedKinds_, &flags_, cache_}; }
  void refreshCapabilities();
  void loadNumbers(const CommandLoadTableRange &rows, const std::vector<std::uint8_t> &drives);

  int code_;
  QCache *cache_;
  unsigned flags_ = 0;
  std::set<int> loadedKinds_;
  CommandLoadTableRange mainRows_{}, bootRecordRows_{}, driveParameterRows_{}, hostRows_{};
};

#endif
