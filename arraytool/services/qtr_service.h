// The script application service (id 2, read and write): applies the lines of one controller's part
// of a configuration script to the working copy of that controller's image, one command per line,
// each at once, through the same operation services and commands the wizard pages use. Nothing
// reaches the controller here; the replicator's save request does that.
//
// Over the lines of one request the service keeps the Action and Method, the array and logical
// drive the last Array and LogicalDrive lines selected or created, the two cache percentages and
// whether the first error was reported. What an array or logical-drive line does depends on that
// state: fourteen handler slots are chosen again after every Method, Array and LogicalDrive line.
// Under Method Auto the array and logical-drive blocks are ignored and the automatic configurator
// plans the controller; under Custom each line acts on the array and logical drive chosen last; with
// no valid Method every slot does nothing.
//
// Every failure is reported through the request's receiver as a request error naming the
// controller and, when set, the current array and logical drive; the last report is the request's
// error. After the first report the handlers that depend on earlier lines (drives, logical-drive
// settings) skip the rest of the request. Values outside a percentage (0-100) are refused, not cut
// to their low byte; sizes are worked out in 64 bits.
//
// Every operation makes the service's controller current and restores the previous one.
#ifndef ZRV_ARRAYTOOL_SERVICES_QTR_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_QTR_SERVICE_H

#include "base/qtr_string_dictionary.h"
#include "base/vocabulary.h"
#include "services/service_base.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AutoConfigurator;
class OnePathContext;
class QArray;
class QLogicalDrive;
class QScsiController;

namespace Images {
class ControllerImage;
}

namespace Service {

class QTRService {
public:
  // Key ids: the accepted Action and Method words (no dictionary names) and the focus.
  static constexpr int ACTION_CHOICES = 0, METHOD_CHOICES = 2, FOCUS = KeyId::FOCUS;

  // The codes this service reports (message numbers of the error map in the comments).
  enum Code : std::int32_t {
    InvalidAction = 2817,            // 2000
    InvalidMethod = 2818,            // 2001
    InvalidCacheRatio = 2822,        // 2005
    InvalidRebuildPriority = 2823,   // 2006
    InvalidExpandPriority = 2824,    // 2007
    ArrayNotSpecified = 2826,        // 2009
    ArrayIdMismatch = 2827,          // 2010
    ArrayIdExists = 2828,            // 2011
    CannotCreateArray = 2829,        // 2012
    CannotExpandArray = 2830,        // 2013
    CannotChangeSpare = 2831,        // 2014
    InvalidPhysicalDrive = 2832,     // 2015
    InvalidSpare = 2833,             // 2016
    LogicalDriveNotSpecified = 2835, // 2018
    LogicalDriveIdMismatch = 2836,   // 2019
    LogicalDriveIdExists = 2837,     // 2020
    CannotCreateLogicalDrive = 2838, // 2021
    CannotMigrateRaid = 2839,        // 2022
    CannotMigrateStripeSize = 2840,  // 2023
    CannotExtend = 2841,             // 2024
    InvalidRaid = 2842,              // 2025
    InvalidSize = 2843,              // 2026
    InvalidStripeSize = 2844,        // 2027
    InvalidSectors = 2845,           // 2028
    CannotChangeSectors = 2846,      // 2029
    InvalidSwiftbay = 2847,          // 2030
    CannotChangeSwiftbay = 2848,     // 2031
    InvalidClearConfiguration = 2849, // 2055
    NoRaidArrayId = 2850,            // 2062
    InvalidRaidArrayId = 2851,       // 2063
    InvalidVlpState = 2852,          // 2069
    CannotChangeVlp = 2853,          // 2067
    InvalidVlpAdapter = 2854,        // 2068
    NoLogicalDriveVlp = 2855,        // 2065
    NoControllerVlp = 2856,          // 2066
    InvalidSurfaceScanDelay = 2857,  // 2070
    InvalidVolumeOwner = 2859,       // 2072
    CannotChangeVolumeOwner = 2860,  // 2073
    OddDrivesRequired = 1052,        // 2054
    CannotRemoveDrives = 1053,       // 2052
    NoVlp = 1091,                    // 2064
  };

  // The handler slots, by the line that reaches them.
  enum Slot {
    ArraySlot,
    DriveSlot,
    OnlineSpareSlot,
    LogicalDriveSlot,
    SectorsSlot,
    RaidSlot,
    StripeSizeSlot,
    SizeSlot,
    SwiftbaySlot,
    MethodSlot,
    LogicalDriveVlpSlot,
    ControllerVlpSlot,
    AdapterAccessSlot,
    VolumeOwnerSlot,
    Slots
  };
  using Handler = void (QTRService::*)(const std::string &value, JErrorReceiver &receiver);

  // The sectors of a size in megabytes (the value read as an unsigned 32-bit number), rounded up to
  // the end of its last megabyte.
  static std::uint64_t sizeToSectors(const std::string &value);
  // Kilobytes to 512-byte sectors.
  static std::uint64_t stripeSizeToSectors(const std::string &value);
  // A decimal number as scripts write it: leading blanks skipped, an optional sign, the digits up to
  // the first other character; 0 without digits. Saturates instead of overflowing.
  static long long readNumber(const std::string &text);
  // The characters a RAID array id may hold, not empty and not ending in a blank.
  static bool isValidRaidArrayId(const std::string &id);

  // Takes the image of the context's `ControllerImageContext` (none without one: the service is
  // then not valid and every line does nothing).
  explicit QTRService(ContextPtr context);
  ~QTRService();
  QTRService(const QTRService &) = delete;
  QTRService &operator=(const QTRService &) = delete;
  bool isValid() const;

  // Reads.
  std::string focus();
  ChoiceList actionChoices();
  ChoiceList methodChoices();

  // The lines, by keyword.
  void setAction(const std::string &value, JErrorReceiver &receiver);
  void setMethod(const std::string &value, JErrorReceiver &receiver);
  void setClearConfiguration(const std::string &value, JErrorReceiver &receiver);
  void setRebuildPriority(const std::string &value, JErrorReceiver &receiver);
  void setExpandPriority(const std::string &value, JErrorReceiver &receiver);
  void setReadCache(const std::string &value, JErrorReceiver &receiver);
  void setWriteCache(const std::string &value, JErrorReceiver &receiver);
  void setSurfaceScanDelay(const std::string &value, JErrorReceiver &receiver);
  void setRaidArrayId(const std::string &value, JErrorReceiver &receiver);
  void setVlpState(const std::string &value, JErrorReceiver &receiver);
  void setArray(const std::string &value, JErrorReceiver &receiver);
  void setDrive(const std::string &value, JErrorReceiver &receiver);
  void setOnlineSpare(const std::string &value, JErrorReceiver &receiver);
  void setLogicalDrive(const std::string &value, JErrorReceiver &receiver);
  void setSectors(const std::string &value, JErrorReceiver &receiver);
  void setRaid(const std::string &value, JErrorReceiver &receiver);
  void setStripeSize(const std::string &value, JErrorReceiver &receiver);
  void setSize(const std::string &value, JErrorReceiver &receiver);
  void setArraySwiftbay(const std::string &value, JErrorReceiver &receiver);
  void setResourceVolumeOwner(const std::string &value, JErrorReceiver &receiver);
  void setLogicalDriveVlpState(const std::string &value, JErrorReceiver &receiver);
  void setVlpAdaptersWithAccess(const std::string &value, JErrorReceiver &receiver);

  // State, for callers and tests.
  QArray *array() const { return array_; }
  QLogicalDrive *logicalDrive() const { return logicalDrive_; }
  std::int32_t action() const { return action_; }
  std::int32_t method() const { return method_; }
  bool errorReported() const { return errorReported_; }
  Handler handler(Slot slot) const { return handlers_[slot]; }

  static const ReadTable<QTRService> *readTable();
  static const WriteTable<QTRService> *writeTable();

private:
  void installHandlers();
  // Runs a slot's handler with the controller current.
  void run(Slot slot, const std::string &value, JErrorReceiver &receiver);
  void nothing(const std::string &, JErrorReceiver &) {}

  // Method Auto.
  void autoConfigure(const std::string &value, JErrorReceiver &receiver);
  void autoConfigureAdd();
  void autoConfigureNew();
  void setAutoRaid(const std::string &value, JErrorReceiver &receiver);
  void setAutoSpare(const std::string &value, JErrorReceiver &receiver);
  // Method Custom: arrays.
  void selectOrCreateArray(const std::string &value, JErrorReceiver &receiver);
  void addDrivesToNewArray(const std::string &value, JErrorReceiver &receiver);
  void expandArray(const std::string &value, JErrorReceiver &receiver);
  void setArraySpares(const std::string &value, JErrorReceiver &receiver);
  // Method Custom: logical drives.
  void selectOrCreateLogicalDrive(const std::string &value, JErrorReceiver &receiver);
  void chooseSectors(const std::string &value, JErrorReceiver &receiver);
  void keepSectors(const std::string &value, JErrorReceiver &receiver);
  void chooseRaid(const std::string &value, JErrorReceiver &receiver);
  void migrateRaid(const std::string &value, JErrorReceiver &receiver);
  void chooseStripeSize(const std::string &value, JErrorReceiver &receiver);
  void migrateStripeSize(const std::string &value, JErrorReceiver &receiver);
  void chooseSize(const std::string &value, JErrorReceiver &receiver);
  void extendSize(const std::string &value, JErrorReceiver &receiver);
  void setLogicalDriveCache(const std::string &value, JErrorReceiver &receiver);
  void chooseResourceVolumeOwner(const std::string &value, JErrorReceiver &receiver);
  void keepResourceVolumeOwner(const std::string &value, JErrorReceiver &receiver);
  void setLogicalDriveVlp(const std::string &value, JErrorReceiver &receiver);
  void setControllerVlp(const std::string &value, JErrorReceiver &receiver);
  void setAdapterAccess(const std::string &value, JErrorReceiver &receiver);

  void setCachePercent(const std::string &value, bool &given, std::uint8_t &percent, JErrorReceiver &receiver);
  void applyCacheRatio(JErrorReceiver &receiver);
  // Hands the errors of a selective-presentation edit on, holding back its access warning (1096);
  // the next line reports a held warning first, unless it is the adapter line that settles it.
  void forwardReports(const std::vector<Glue::JError> &errors, JErrorReceiver &receiver);
  void flushWarning(JErrorReceiver &receiver);
  bool requireArray(JErrorReceiver &receiver);
  bool requireLogicalDrive(JErrorReceiver &receiver);
  void reportError(std::int32_t code, JErrorReceiver &receiver);
  // The same for a controller setting: the error names the controller alone, also where the line
  // is applied after the array and logical-drive lines.
  void reportControllerError(std::int32_t code, JErrorReceiver &receiver);
  void reportOn(std::int32_t code, QArray *array, QLogicalDrive *drive, JErrorReceiver &receiver);

  // A fresh path context of the controller and, when given, an array and a logical drive.
  ContextPtr makeFocusContext(QArray *array, QLogicalDrive *drive) const;
  // The property service on the controller, focused on the object the focus text names (on the
  // controller for the empty text), or on the current logical drive.
  std::shared_ptr<GetService> identifierService(const std::string &focusText = {}) const;
  std::shared_ptr<GetService> identifierServiceOnDrive() const;
  // The first focus text of the list whose object's script name is the word; "" for none.
  std::string findByScriptName(const TextList &focusTexts, const std::string &word) const;
  std::string arrayIdOf(QArray &array) const;
  std::string logicalDriveIdOf(QLogicalDrive &drive) const;
  std::int32_t choiceOf(const std::string &word) const { return dictionary_.getChoiceId(word); }
  std::int32_t toRaidChoice(const std::string &word) const { return choiceOf(word); }
  // Checks a size against the (minimum, maximum) pair and hands the sectors to `apply`.
  template <class F> void boundedSize(const std::string &value, const NumberList &range, JErrorReceiver &receiver,
                                      F apply);

  CSignature signature_;
  ContextPtr context_;
  Images::ControllerImage *controllerImage_ = nullptr;
  QScsiController *controller_ = nullptr;
  QArray *array_ = nullptr;
  QLogicalDrive *logicalDrive_ = nullptr;
  AutoConfigurator *autoConfigurator_ = nullptr;
  std::int32_t action_ = QTR::UnknownWord;
  std::int32_t method_ = QTR::UnknownWord;
  bool readCacheGiven_ = false;
  bool writeCacheGiven_ = false;
  std::uint8_t readCachePercent_ = 0;
  std::uint8_t writeCachePercent_ = 0;
  std::int32_t vlpState_ = QTR::UnknownWord;
  // The spare choice of an OnlineSpare line under Method Auto: a later RAID line re-plans with it
  // instead of the level's default spare.
  std::optional<bool> autoSpare_;
  bool errorReported_ = false;
  std::optional<Glue::JError> heldWarning_;
  std::array<Handler, Slots> handlers_{};
  QTR::QTRStringDictionary dictionary_;
};

} // namespace Service

#endif
