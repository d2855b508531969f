// The automatic configuration of one controller: the user's options (highest RAID level, spare,
// migration, policy), the RAID levels and spare choices offered for the controller's drives, the
// plans that build arrays and logical drives from them, and the policies and apply that write the
// planned configuration into the controller image's working copy.
//
// Each controller image owns one `AutoConfigurator` bound to its working copy. Binding saves a
// copy of the controller; every plan starts from that saved copy and works on a copy of its own,
// so options and plans never change the bound controller: only `apply` writes into it. Every check
// made while choosing defaults or plans writes into a scratch error record that is dropped.
// Operations that look at drives make their controller current and restore the previous current
// controller before they return.
//
// Plan levels fold a RAID level and the spare decision into one ordered number:
//   0 nothing, 1 RAID 0, 2 RAID 1, 3 RAID 1 with a spare, 4 RAID 4, 5 RAID 4 with a spare,
//   6 RAID 5, 7 RAID 5 with a spare, 8 ZPR, 9 ZPR with a spare,
//   10 an existing array without logical drives (planning only).
//
// The class is defined in several files of this directory:
//   auto_configurator_options.cpp   - binding, copying, plan levels and tables, achievability,
//                                     RAID and spare choices and defaults, drive facts;
//   auto_configurator_expansion.cpp - whether an unassigned drive can join an array (the array
//                                     expansion check's last step);
//   auto_configurator_plans.cpp     - the plans (reconfigure, new arrays, expand) and their steps;
//   auto_configurator_policies.cpp  - reset, the policies and migration choices, apply.
// Drive-size grouping and stripe-size suggestion live in drive_size_grouping.* and
// stripe_size_suggester.*.
#ifndef ZRV_ARRAYTOOL_MODEL_AUTOCONFIG_AUTO_CONFIGURATOR_H
#define ZRV_ARRAYTOOL_MODEL_AUTOCONFIG_AUTO_CONFIGURATOR_H

#include "autoconfig/drive_size_grouping.h"

#include <cstdint>
#include <memory>
#include <vector>

class QArray;
class QPhysicalDrive;
class QScsiController;

namespace autoconfig {

// Policies, as the services exchange them ("RECONFIGURE", "EXPAND", "ADD_NEW_ARRAYS_AND_LDRIVES",
// "ADD_NEW_ARRAYS_NO_LDRIVES").
constexpr std::int32_t Reconfigure = 0, Expand = 1, AddNewArraysAndLogicalDrives = 2, AddNewArraysNoLogicalDrives = 3;
// Migration options: none ("NO_MIGRATION"), RAID 1 to RAID 5, RAID 1 to ZPR, if necessary (ZPR
// first, then RAID 5; "MIGRATE_IF_NECESSARY").
constexpr std::int32_t NoMigration = 0, MigrateRaid1ToRaid5 = 1, MigrateRaid1ToZpr = 2, MigrateIfNecessary = 3;
// The plan level of an existing array without logical drives.
constexpr std::int32_t EmptyArrayPlanLevel = 10;
// No migration decided (planTakeCount).
constexpr std::int32_t NoMigrationLevel = 99;

// Tables indexed by size class (AutoConfigurator::sizeClass, 0-16). The choice table: the first
// choice of plan level for the largest group, and the fallback when the controller does not
// support the first choice's RAID level.
inline constexpr std::int32_t kFirstChoice[17] = {0, 1, 2, 6, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
inline constexpr std::int32_t kFallbackChoice[17] = {0, 1, 2, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 3, 2};
// The RAID 1 table, used only to judge plan level 3: an odd group of at least three drives gives 3.
inline constexpr std::int32_t kRaid1Table[17] = {0, 1, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2};

// A plan's designated spare drive.
struct DesignatedSpare {
  bool found = false;
  std::uint32_t size = 0;
  std::uint16_t number = 0;
};

// What planTakeCount decides for a group of new drives and an array's group.
struct TakeCount {
  std::uint16_t take = 0;
  std::uint32_t largest = 0;                  // size of the last drive taken; 0 when none
  std::int32_t migration = NoMigrationLevel;  // level the array's RAID 1 drives migrate to
};

// Offered values (policies or migration options) and the default among them.
struct Choices {
  std::vector<std::int32_t> offered;
  std::int32_t byDefault = 0;
};

} // namespace autoconfig

class AutoConfigurator {
public:
  AutoConfigurator() = default;
  // Bound to `controller` without a saved copy: for questions about the controller as it stands
  // (the expansion check's canTakeUnassignedDrive).
  explicit AutoConfigurator(QScsiController &controller) : controller_(&controller) {}
  // Copies the options and the controller pointer and clones the saved controller; the copy's
  // initialized flag is clear.
  AutoConfigurator(const AutoConfigurator &other);
  // Copies the options and the controller pointer and, when `other` holds a saved controller,
  // replaces the one held so far by a clone of it; the initialized flag is left as it was.
  AutoConfigurator &operator=(const AutoConfigurator &other);
  ~AutoConfigurator();

  // ---- Binding (options share) ----
  // Clears the initialized flag, remembers the controller and saves a fresh copy of it (the
  // baseline of every plan). The options are kept.
  void setController(QScsiController *controller);
  // Binds to a copy of the bound controller that an image's transaction level holds, as `from`
  // (the configurator of the level below) was bound: the saved copy, the options and the
  // initialized flag stay. The steps of one wizard thus each plan from the configuration the
  // wizard began with, under the options chosen so far; a fresh saved copy would hold the plan
  // of the step before and plan again on top of it, with the options back at their defaults.
  void followLevel(QScsiController *controller, const AutoConfigurator &from);
  QScsiController *controller() const { return controller_; }
  const QScsiController *saved() const { return saved_.get(); }
  // Set by reset, cleared by setController (the images' "analysis" flag).
  bool isInitialized() const { return initialized_; }

  // ---- Plan levels and tables (options share) ----
  // The RAID level code of a plan level (0 outside 2-9).
  static std::int32_t levelOfPlanLevel(std::int32_t planLevel);
  // 1 → 4, 2 → 2, 3 → 6, 5 → 8; any other code (0, 99) → 1.
  static std::int32_t planLevelOfLevel(std::int32_t level);
  // 0 → 1; 1 → 4/5; 2 → 2/3; 3 → 6/7; 5 → 8/9 (without/with spare); any other code → 0.
  static std::int32_t planLevelFor(std::int32_t level, bool spare);
  // n below 15 → n; otherwise 15 for an odd n and 16 for an even n.
  static std::int32_t sizeClass(std::uint32_t count);
  // The maximum drive count of the plan level's RAID level.
  static std::uint16_t maxDrivesForPlanLevel(std::int32_t planLevel);

  // ---- Achievability (options share) ----
  // The plan level's RAID level is supported by the bound controller.
  bool isLevelSupported(std::int32_t planLevel) const;
  // For the size class of the grouping's largest group: the first choice when supported, else
  // the fallback when supported, else the first plan level below the fallback whose RAID level
  // is supported (1 at least).
  std::int32_t bestPlanLevel(const DriveSizeGrouping &grouping) const;
  // On a fresh grouping of every error-free drive of the bound controller with the level's
  // maximum group size: plan level 3 through an odd group of at least 3; any other plan level
  // when bestPlanLevel reaches it.
  bool isPlanLevelAchievable(std::int32_t planLevel) const;
  // The highest plan level of the bound controller's logical drives (RAID 4 read as RAID 5;
  // raised to the spare level in an array with spares); 0 without logical drives.
  std::int32_t existingPlanLevel() const;

  // ---- Highest RAID level and spare (options share) ----
  std::int32_t getMaxRaid() const { return maxRaid_; }
  // Stores the level, then chooses the default spare option for it.
  void setMaxRaid(std::int32_t level);
  void setHighestRaidLevel(std::int32_t level) { setMaxRaid(level); }
  // The levels of the controller's RAID table, in table order, achievable with or without a
  // spare; never RAID 4.
  std::vector<std::int32_t> getRaidChoices() const;
  // The highest level code of the table achievable without a spare, and whether it can take one.
  void chooseDefaultMaxRaid();
  bool getSpareOption() const { return spareOption_ != 0; }
  void setSpareOption(bool spare) { spareOption_ = spare ? 1 : 0; }
  void setSpareFlag(bool spare) { setSpareOption(spare); }
  // False for RAID 0 and for a code that names no level; else the spare plan level is achievable.
  bool isSpareAvailable(std::int32_t level) const;
  bool usesSpare() const { return isSpareAvailable(maxRaid_); }
  void chooseDefaultSpareOption() { spareOption_ = isSpareAvailable(maxRaid_) ? 1 : 0; }

  // ---- Migration option (options share; its choices are the policies share) ----
  std::int32_t getMigrationOption() const { return migrationOption_; }
  void setMigrationOption(std::int32_t option) { migrationOption_ = option; }

  // ---- Drive facts (options share; used by the plans) ----
  // The drive's error list is empty.
  static bool isErrorFree(const QPhysicalDrive &drive);
  // Blocks on the drive (identify-physical-drive offset 4), read on the current controller.
  static std::uint32_t driveSize(const QPhysicalDrive &drive);
  // Neither a member nor a spare of any array of the controller.
  static bool isUnassigned(QScsiController &controller, std::uint16_t driveNumber);

  // ---- Expansion (expansion share) ----
  // The bound controller has array `arrayNumber`, none of its members carries an error, and an
  // error-free unassigned drive is at least as large as its smallest member.
  bool canTakeUnassignedDrive(std::uint16_t arrayNumber) const;

  // ---- Plans (plans share: auto_configurator_plans.cpp) ----
  // Each copies the bound controller, makes the copy current, plans in it and returns it; the
  // previous current controller is restored and the bound controller left unchanged.
  std::unique_ptr<QScsiController> planReconfigure(std::int32_t planLevel) const;
  std::unique_ptr<QScsiController> planNewArrays() const;
  std::unique_ptr<QScsiController> planExpand() const;
  // Steps of the plans.
  static void collectHealthyDrives(QScsiController &controller, DriveSizeGrouping &grouping);
  static void collectUnassignedDrives(QScsiController &controller, DriveSizeGrouping &grouping);
  void collectArrayGroups(QScsiController &controller, DriveSizeGroupList &list) const;
  void arrayLevelInfo(QArray &array, DriveSizeGroup &group) const;
  static std::int32_t highestGroupPlanLevel(const DriveSizeGroupList &list);
  static autoconfig::DesignatedSpare chooseGroupSpare(const DriveSizeGrouping &grouping, std::int32_t planLevel);
  static autoconfig::DesignatedSpare chooseExistingSpare(QScsiController &controller);
  void mergeIntoArrays(QScsiController &copy, const DriveSizeGroup &group, DriveSizeGroupList &list) const;
  autoconfig::TakeCount planTakeCount(QScsiController &copy, const DriveSizeGroup &group,
                                      const DriveSizeGroup &array) const;
  std::uint32_t arrayMaxDrives(QScsiController &copy, std::uint16_t arrayNumber) const;
  static std::uint16_t planTakeBySize(const DriveSizeGroup &group, const DriveSizeGroup &array);
  bool canMigrate(QScsiController &copy, const DriveSizeGroup &array, const DriveSizeGroup &group,
                  std::int32_t fromLevel, std::int32_t toLevel) const;
  static void recordMigration(DriveSizeGroup &array, std::int32_t toLevel);
  static void appendEntries(DriveSizeGroup &to, const DriveSizeGroup &from, std::size_t n);
  void configureGroup(QScsiController &copy, const DriveSizeGroup &group, const autoconfig::DesignatedSpare &spare,
                      std::int32_t planLevel) const;
  void fillArray(QScsiController &copy, QArray &array, const DriveSizeGroup &drives, std::int32_t planLevel,
                 std::uint16_t excluded) const;
  void createLogicalDrives(QArray &array, std::int32_t planLevel) const;
  static void dropArraysWithoutLogicalDrives(QScsiController &copy);
  // The per-level tables (ZPR for 8-9, RAID 5 for 4-7, RAID 1 for 2-3): a group's plan level and
  // its own-spare and shared-spare flags (the flags only for odd plan levels).
  static std::int32_t groupPlanLevel(std::uint32_t count, std::int32_t planLevel);
  static bool ownSpareFlag(std::uint32_t count, std::int32_t planLevel);
  static bool sharedSpareFlag(std::uint32_t count, std::int32_t planLevel);

  // ---- Policies and apply (policies share: auto_configurator_policies.cpp) ----
  // Chooses the default migration option, highest RAID level, spare option and policy; then
  // sets the initialized flag.
  void reset();
  std::int32_t getPolicy() const { return policy_; }
  // Stores the policy; a change of value chooses the default migration option again.
  void setPolicy(std::int32_t policy);
  // The policies offered for the saved controller and the default among them.
  autoconfig::Choices evaluate();
  void chooseDefaultPolicy();
  // Under EXPAND: {0} or {0, 3} and the default; otherwise nothing offered, default 0.
  autoconfig::Choices getMigrationChoices();
  void chooseDefaultMigrationOption();
  // Some array of the bound controller grows in the EXPAND plan and passes its expansion check.
  bool isExpandPossible() const;
  // Restores the bound controller from the saved copy and writes the plan of the policy into it.
  void apply();

private:
  std::int32_t migrationOption_ = 0;
  std::int32_t maxRaid_ = 0;
  std::int32_t spareOption_ = 0;
  std::int32_t policy_ = 0;
  QScsiController *controller_ = nullptr;
  std::unique_ptr<QScsiController> saved_;
  bool initialized_ = false;
};

#endif
