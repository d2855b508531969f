// The choice lists that pages offer the user (RAID levels, stripe sizes, cache splits, drives,
// arrays, host connections) in the one shape the templates' scripts read: the command variable(s)
// that name the form command to post, then one object per option, then the number of options.
//
// Also the collectors that turn lists of drives and host adapters into single display values of
// the property pages.
#ifndef ZRV_ARRAYTOOL_PAGES_CHOICE_LISTS_H
#define ZRV_ARRAYTOOL_PAGES_CHOICE_LISTS_H

#include "pages/javascript_writers.h"
#include "services/output_callback.h"
#include "pages/presentation.h"
#include "services/service_base.h"
#include "services/service_values.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

// The output and the three variable names of one list.
class ChoiceDisplay {
public:
  explicit ChoiceDisplay(OutputCallback &out) : output_(out) {}
  virtual ~ChoiceDisplay() = default;
  virtual bool isValid() const { return output_.isUsable(); }

  void setOptionName(std::string name) { optionName_ = std::move(name); }
  void setCountName(std::string name) { countName_ = std::move(name); }
  void setCommandName(std::string name) { commandName_ = std::move(name); }
  const std::string &optionName() const { return optionName_; }
  const std::string &countName() const { return countName_; }
  const std::string &commandName() const { return commandName_; }

  // variable = "<command name>"; ("UNKNOWN_COMMAND" for an id without a name).
  void writeCommandVariable(const std::string &variable, int commandId);
  void writeCommand(int commandId) { writeCommandVariable(commandName_, commandId); }
  void writeOffCommand(int commandId) { writeCommandVariable("off" + commandName_, commandId); }
  void writeEditCommand(int commandId) { writeCommandVariable("edit" + commandName_, commandId); }
  void writeDeleteCommand(int commandId) { writeCommandVariable("delete" + commandName_, commandId); }

  void writeLink(const std::string &element, const JsPiece &text);
  void writeName(const std::string &element, const JsPiece &text);
  void writeDescription(const std::string &element, const JsPiece &text);
  void writeHotkey(const std::string &element, const JsPiece &text);
  void writeIdText(const std::string &element, const std::string &text);
  void writeIdNumber(const std::string &element, std::uint32_t value);
  void writeChecked(const std::string &element, bool flag);

  // option[i]
  std::string element(std::uint32_t index) const { return jsIndex(optionName_, index); }
  void writeCount(long long count);
  void write(const std::string &statement) { output_.write(statement); }
  OutputCallback &output() { return output_; }

private:
  OutputCallback &output_;
  std::string optionName_ = "option";
  std::string countName_ = "numChoices";
  std::string commandName_ = "command";
};

// The texts of one choice: each a text (written quoted) or an expression such as a LoadString
// call (written bare).
struct ChoiceText {
  JsPiece name;
  JsPiece description;
  JsPiece link;
};
struct HotkeyChoiceText : ChoiceText {
  JsPiece hotkey;
};
using ChoiceTable = std::map<int, ChoiceText>;
using HotkeyChoiceTable = std::map<int, HotkeyChoiceText>;

// The seven RAID levels; RAID01 shows RAID1's texts.
const ChoiceTable &RaidChoiceTable();

// Every writer writes its command variable(s) first: the command id names the form command that
// the page posts with the choice.
using ChoiceIdList = std::list<int>;
using SizeList = std::list<std::uint64_t>;
using CacheRatio = Unit::Percent;
using CacheRatioList = std::list<CacheRatio>;

void writeTableChoices(ChoiceDisplay &display, int commandId, const ChoiceTable &table, const ChoiceIdList &ids, int selected);
void writeHotkeyTableChoices(ChoiceDisplay &display, int commandId, const HotkeyChoiceTable &table, const ChoiceIdList &ids,
                             int selected);
void writeChoiceNameList(ChoiceDisplay &display, int commandId, const ChoiceTable &table, int selected);
void writeChoiceTable(ChoiceDisplay &display, int commandId, const ChoiceIdList &ids, int selected);
void writeRaidChoicesWithMaxDrives(ChoiceDisplay &display, int commandId, const ChoiceIdList &ids, const ChoiceIdList &maxDriveIds,
                                   int selected);
void writeItemList(ChoiceDisplay &display, int commandId, const ServiceHandle &service, const Service::TextList &focusTexts,
                   const Service::TextList &selected);
void writeItemListWithOffCommand(ChoiceDisplay &display, int commandId, int offCommandId, const ServiceHandle &service,
                                 const Service::TextList &focusTexts, const Service::TextList &selected);
void writeUnusedSpaceList(ChoiceDisplay &display, int commandId, const ServiceHandle &service, const Service::TextList &focusTexts,
                          const std::string &selected);
void writeStripeSizeChoices(ChoiceDisplay &display, int commandId, const SizeList &sizes, std::uint64_t selected);
void writeCacheRatioChoices(ChoiceDisplay &display, int commandId, const CacheRatioList &ratios, CacheRatio selected);
void writeConnectionNames(ChoiceDisplay &display, int commandId, int offCommandId, int editCommandId,
                          int deleteCommandId, const ServiceHandle &service, const Service::TextList &worldWideIds,
                          const Service::TextList &selected);

// The handle's service as a focussable service; null when it is not one.
Service::Focussable *asFocussable(const ServiceHandle &service);

// Drive texts by bus: bus text -> the expression of its drives, each followed by a line feed.
using DriveNamesByBus = std::map<std::string, JsExpression>;

// Each drive's location and size (or the failed mark), appended to its bus's entry; the service
// goes back to the request's focus afterwards.
void collectDriveNamesByBus(DriveNamesByBus &byBus, const Service::TextList &drives, const ServiceHandle &service);
// Each drive's location, size and active-spare mark; the service goes back to the request's focus.
void collectDriveDescriptions(std::list<JsExpression> &out, const Service::TextList &drives,
                              const ServiceHandle &service);
// Each host adapter's world-wide id and connection name; the service stays on the last adapter.
void collectConnectionNames(std::list<JsExpression> &out, const Service::TextList &worldWideIds,
                            const ServiceHandle &service);

#endif
