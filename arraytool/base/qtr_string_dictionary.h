// The vocabulary of configuration scripts: keywords (command ids), value words (choice ids), the
// block each keyword belongs to and its order number inside the block, the list separators and
// the reference forms by which a script names controllers, arrays, logical drives and drives.
//
// The tables are static and shared: every instance answers alike, and any number may exist.
// Name lookups ignore case (byte by byte through `toupper`) but trim nothing, so a value that
// keeps the carriage return of a CRLF line end does not match its word. Lookups never fail: an
// unlisted id gives the fallback name, an unlisted name the fallback id (key 245, command 84,
// choice 170).
//
// The reference forms (`objectName` and its helpers) read a get service; they are defined with
// the services (arraytool/services/qtr_object_names.cpp), which this library does not link.
#ifndef ZRV_ARRAYTOOL_BASE_QTR_STRING_DICTIONARY_H
#define ZRV_ARRAYTOOL_BASE_QTR_STRING_DICTIONARY_H

#include "base/string_dictionary.h"
#include "base/vocabulary.h"

#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Service {
class GetService;
}

namespace QTR {

// The script's keywords by command id.
enum Keyword : int {
  ActionKeyword = 0,
  ArrayKeyword = 1,
  ControllerKeyword = 2,
  LogicalDriveKeyword = 3,
  MethodKeyword = 4,
  DriveKeyword = 5,
  VLPAdaptersWithAccessKeyword = 7,
  RaidArrayIdKeyword = 15,
  ClearConfigurationKeyword = 18,
  ExpandPriorityKeyword = 38,
  ArraySwiftbayKeyword = 52,
  SizeKeyword = 54,
  SectorsKeyword = 57,
  RaidKeyword = 60,
  ReadCacheKeyword = 61,
  RebuildPriorityKeyword = 63,
  ResourceVolumeOwnerKeyword = 69,
  OnlineSpareKeyword = 70,
  LogicalDriveVLPStateKeyword = 72,
  VLPStateKeyword = 73,
  StripeSizeKeyword = 74,
  SurfaceScanDelayKeyword = 75,
  WriteCacheKeyword = 80,
};

// The script's value words by choice id (the ids of the web front end's choices).
enum Word : int {
  AllWord = 6,
  AutoWord = 9,
  ConfigureWord = 17,
  CustomWord = 23,
  DisableWord = 28,
  EnableWord = 35,
  HighWord = 55,
  LowWord = 73,
  MaxWord = 74,
  Sectors32Word = 75,
  Sectors63Word = 76,
  MediumWord = 77,
  NoWord = 85,
  NoneWord = 87,
  Raid0Word = 125,
  Raid10Word = 126,
  Raid1Word = 127,
  Raid4Word = 128,
  Raid5Word = 129,
  RaidZprWord = 130,
  ReconfigureWord = 132,
  SerialNumberWord = 146,
  SlotWord = 152,
  UnknownWord = 173,
  WwnWord = 180,
  YesWord = 182,
};

class QTRStringDictionary : public StringDictionary {
public:
  static constexpr int UnknownKey = 245;
  static constexpr int UnknownCommand = CommandId::UNKNOWN_COMMAND;
  static constexpr int UnknownChoice = ChoiceId::UNKNOWN_CHOICE;

  static constexpr std::string_view ListSeparator = ",";
  static constexpr std::string_view DriveSeparator = ":";
  static constexpr std::string_view WordSeparator = " ";

  std::string getKeyName(int id) const override;
  std::string getCommandName(int id) const override;
  std::string getChoiceName(int id) const override;
  int getKeyId(std::string name) const override;
  int getCommandId(std::string name) const override;
  int getChoiceId(std::string name) const override;
  ~QTRStringDictionary() override = default;
  bool isValid() const override { return true; }

  static bool hasKeyId(int id);
  static bool hasCommandId(int id);
  static bool hasChoiceId(int id);

  // Block kinds and order numbers, by keyword (looked up through getCommandId) or by command id.
  bool isControllerCommand(const std::string &keyword) const;
  bool isArrayCommand(const std::string &keyword) const;
  bool isLogicalDriveCommand(const std::string &keyword) const;
  int commandOrder(const std::string &keyword) const;
  static bool isControllerCommandId(int id);
  static bool isArrayCommandId(int id);
  static bool isLogicalDriveCommandId(int id);
  // The keyword's place inside its block; 0 for an id without one.
  static int commandOrderOfId(int id);

  // Equality after removing every blank and tab from both and ignoring case.
  static bool equalsIgnoringBlanks(const std::string &a, const std::string &b);
  // Whether the text begins with the prefix, ignoring case.
  static bool beginsWithIgnoringCase(const std::string &text, const std::string &prefix);

  // Cuts at every ","; each piece loses blanks, tabs, carriage returns and line feeds at its ends.
  // Empty pieces stay: an empty text gives one empty piece.
  static std::list<std::string> split(const std::string &text);
  // The items with a "," before each one that follows a non-empty text.
  static std::string join(const std::list<std::string> &items);

  // The reference form of the object a focus text names, read from a get service that also offers
  // the focussable interface (identifier or discovery service). An array or logical drive needs
  // the service focused on it already. Defined with the services.
  std::string objectName(const std::string &focusText, const std::shared_ptr<Service::GetService> &service) const;
  std::string objectNames(const std::list<std::string> &focusTexts,
                          const std::shared_ptr<Service::GetService> &service) const;
  std::string controllerName(const std::string &focusText, const std::shared_ptr<Service::GetService> &service) const;
  std::string physicalDriveName(const std::string &focusText,
                                const std::shared_ptr<Service::GetService> &service) const;
};

// The tables, in ascending id order.
std::span<const DictionaryEntry> scriptCommandNames();
std::span<const DictionaryEntry> scriptChoiceNames();

} // namespace QTR

#endif
