// Planning one new logical drive on an array before it reaches the edited configuration.
//
// The aspect works on two working copies of the array's controller: the planning copy, whose array
// holds the planned drive with every setting applied, and the baseline copy, whose array never
// holds it, so that the baseline's free space is the space the planned drive may take. It offers
// only the RAID levels, stripe sizes and sizes the array can still hold, keeps its six settings
// (level, stripe size, system-model code, size, cache flag, source volume) consistent through two
// rule tables, tells a parameter receiver every setting and limit and an error receiver every
// problem. Nothing reaches the configuration the aspect was made from before `apply`, which may run
// any number of times and replaces its own earlier drive each time.
//
// Re-planning: when the context names a logical drive, the aspect plans that drive anew; the
// baseline copy lacks it, so its old space counts as free, and `apply` rewrites it in place.
//
// On a controller that offers selective storage presentation the plan also holds the planned
// drive's host access settings (read from the planning copy, edited through `accessSettings`);
// `apply` gives them, with the connection names and host modes, to the drive it writes.
//
// Every operation that touches a controller makes it current first and restores the controller
// that was current before, on every path.
#ifndef ZRV_ARRAYTOOL_MODEL_CREATION_CREATE_LOGICAL_DRIVE_ASPECT_H
#define ZRV_ARRAYTOOL_MODEL_CREATION_CREATE_LOGICAL_DRIVE_ASPECT_H

#include "model/commands/context_capsule.h"
#include "model/commands/error.h"
#include "families/raid_table.h"
#include "model/commands/signature.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class ErrorReceiver;
class LogicalDriveAccess;
class LogicalDriveCapabilityReceiver;
class LogicalDriveParameterReceiver;
class QArray;
class QLogicalDrive;
class QScsiController;

namespace createplan {

// What changed: 0 everything, then one event per setting.
enum Event : std::uint8_t {
  Everything = 0,
  RaidLevelChanged = 1,
  StripeSizeChanged = 2,
  ModelCodeChanged = 3,
  SizeChanged = 4,
  CacheChanged = 5,
  SourceVolumeChanged = 6,
};

enum class Update : std::uint8_t {
  ApplyRaidLevel,
  KeepOrDefaultStripeSize,
  DefaultStripeSize,
  CollectStripeSizes,
  ClampSize,
  MaximizeSize,
  ApplyModelCode,
  ApplyCacheFlag,
  Nothing,
};
enum class UpdateCondition : std::uint8_t { Always, ControllerHasCache };

struct UpdateRule {
  Event event;
  Update action;
  UpdateCondition condition;
};

enum class Notify : std::uint8_t {
  TellRaidLevel,
  TellStripeSizeChoices,
  TellStripeSize,
  TellModelCode,
  TellSize,
  TellArraySpace,
  TellMaximumSize,
  TellMaximumArraySpace,
  TellCacheFlag,
  TellSourceVolume,
  ReportTooManyDrives,
  ReportSizeTooSmall,
  ReportSizeAdjusted,
  ReportBigDrive,
};
enum class NotifyCondition : std::uint8_t {
  Receiver,           // a parameter receiver is set
  TooManyDrives,      // the level refuses the planning array's member count
  SourceVolumeChoices, // source-volume choices exist
  UsableSizeZero,     // the planned drive's usable size is 0
  UsableSizeAdjusted, // it differs from the requested size and is not 0
  AboveClassicSize,   // the requested size is above 1,052,819,775
};

struct NotifyRule {
  Event event;
  Notify action;
  NotifyCondition condition;
};

// Every change runs the update rules of its event, every setter the notification rules of its
// event; rows run in table order.
extern const UpdateRule kUpdateRules[16];
extern const NotifyRule kNotifyRules[31];

} // namespace createplan

class CreateLogicalDriveAspect {
public:
  static constexpr std::uint8_t NoSourceVolume = 33;
  static constexpr std::int32_t SizeAdjusted = 786, SizeTooSmall = 787, BigDrive = 789;
  static constexpr std::int32_t ArrayHasFailedDrive = 299, NotEnoughSpace = 1047;

  explicit CreateLogicalDriveAspect(const ContextCapsule &context);
  ~CreateLogicalDriveAspect();
  CreateLogicalDriveAspect(const CreateLogicalDriveAspect &) = delete;
  CreateLogicalDriveAspect &operator=(const CreateLogicalDriveAspect &) = delete;

  // Whether the context's array may get a new logical drive: 283 (no number free) or what the
  // array's own check stores, 299 (a failed or misconnected drive), 1047 (no space for any drive).
  static bool canCreate(const ContextCapsule &context, QError &error);

  // Setters: each updates the plan only when the value changes and notifies always.
  void setRaidLevel(const Raid &level);
  void setStripeSize(std::uint16_t sectors);
  void setSize(std::uint64_t sectors);
  void setCacheEnabled(bool enabled);
  void enableQuendal();
  void disableQuendal();
  void setSourceVolume(std::uint8_t number);
  void clearSourceVolume();
  // Takes the defaults again (the offered levels stay as collected at construction).
  void reset();

  // A new parameter receiver learns every setting at once.
  void setParameterReceiver(LogicalDriveParameterReceiver *receiver);
  void clearParameterReceiver(LogicalDriveParameterReceiver *receiver);
  void setErrorReceiver(ErrorReceiver *receiver);
  void clearErrorReceiver(ErrorReceiver *receiver);

  void describe(LogicalDriveCapabilityReceiver &receiver) const;
  // Writes the plan into the configuration of the context's controller.
  void apply();
  bool isValid() const;

  // The plan as it stands.
  const Raid *raidLevel() const { return raid_.get(); }
  std::uint16_t stripeSize() const { return stripe_; }
  std::uint16_t modelCode() const { return model_; }
  std::uint64_t size() const { return size_; }
  bool cacheEnabled() const { return cache_ != 0; }
  std::uint8_t sourceVolume() const { return source_; }
  bool isReplanning() const { return replanning_ != 0; }
  std::uint8_t plannedNumber() const { return plannedNumber_; }
  // The number of the drive the last `apply` added (0xFF before the first).
  std::uint8_t appliedNumber() const { return appliedNumber_; }
  const std::vector<const Raid *> &offeredRaidLevels() const { return levels_; }
  const std::set<std::uint16_t> &offeredStripeSizes() const { return stripes_; }
  bool hasCache() const;
  bool quendalMakesNoDifference() const;
  // The usable size of the baseline array for the chosen level and stripe size with `code`.
  std::uint64_t usableSize(std::uint16_t code) const;
  QScsiController *planningController() const { return planning_.get(); }
  QArray *planningArray() const { return planningArray_; }
  QLogicalDrive *plannedDrive() const { return planned_; }
  QArray *baselineArray() const { return baselineArray_; }
  // The planned drive's host access settings; null where the controller offers no selective
  // storage presentation.
  LogicalDriveAccess *accessSettings() const { return access_.get(); }

private:
  std::uint64_t usable(const Raid &level, std::uint16_t stripe, std::uint16_t code) const;
  std::uint64_t maximumArraySpace() const;
  std::set<std::uint16_t> stripeChoices(const Raid &level, std::uint16_t code) const;
  void collectRaidLevels();
  void takeDefaults();
  void update(createplan::Event event);
  void notify(createplan::Event event);
  void runUpdate(createplan::Update action);
  bool holds(createplan::NotifyCondition condition, QError &tooMany) const;
  void runNotify(createplan::Notify action, const QError &tooMany);
  void report(std::int32_t code) const;
  // Stores a setting and runs the event's update rules when it differs; notifies always.
  template <class T> void change(T &setting, T value, createplan::Event event);
  // Writes one setting into the planned drive with the planning copy current, then lets the drive
  // derive its fields and the planning array lay its drives out again (`rebuild` false skips that).
  template <class F> void writePlanned(F write, bool rebuild = true);

  CSignature signature_;
  std::unique_ptr<ContextCapsule> context_;
  std::unique_ptr<QScsiController> planning_;
  QArray *planningArray_ = nullptr;
  std::unique_ptr<QScsiController> baseline_;
  QArray *baselineArray_ = nullptr;
  QLogicalDrive *planned_ = nullptr;
  std::unique_ptr<ControllerRaidTable> table_;
  std::vector<const Raid *> levels_;
  // Offered source volumes of a new resource volume. No controller reports which of its logical
  // drives may be a source, so the set stays empty and no resource volume is offered; a re-planned
  // drive that already is one keeps its source through the source setting.
  std::set<std::uint16_t> sourceChoices_;
  std::unique_ptr<Raid> raid_;
  std::uint16_t stripe_ = 0;
  std::uint16_t model_ = 0xFD00;
  std::set<std::uint16_t> stripes_;
  std::uint64_t size_ = 0;
  std::uint8_t cache_ = 0;
  std::uint8_t replanning_ = 0;
  std::uint8_t source_ = NoSourceVolume;
  std::uint8_t plannedNumber_ = 0xFF;
  std::uint8_t appliedNumber_ = 0xFF;
  LogicalDriveParameterReceiver *parameterReceiver_ = nullptr;
  ErrorReceiver *errorReceiver_ = nullptr;
  // Declared last: it refers to the planning copy, so it goes first.
  std::unique_ptr<LogicalDriveAccess> access_;
};

#endif
