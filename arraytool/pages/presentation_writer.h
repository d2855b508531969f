// The writer of the JavaScript data that the templates of the configuration pages read: one object
// per configuration-tree item, the display names and images of the tree, choice arrays with their
// display texts, and the numeric constants the template scripts compare item types and states
// with.
//
// Display texts are never written as texts: the writer writes calls of the templates' text
// function (LoadString("PX_TAG_...")) and text-parameter objects (".text", ".parm",
// ".parmLength") or WriteParmString calls whose parameters the script puts in the placeholders.
// Texts that come from devices or hosts (box names, drive ids, world-wide ids) travel as plain
// texts and are always written as escaped literals; only what the program builds is an expression.
//
// A writer belongs to one page write: the page makes it on its output, calls it while it fills a
// tag and drops it. Every operation that calls another of the virtual operations calls it through
// the virtual table, so a page class may refine one step for all writers that use it.
#ifndef ZRV_ARRAYTOOL_PAGES_PRESENTATION_WRITER_H
#define ZRV_ARRAYTOOL_PAGES_PRESENTATION_WRITER_H

#include "base/vocabulary.h"
#include "pages/javascript_writers.h"
#include "services/output_callback.h"
#include "pages/presentation.h"
#include "services/service_values.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

// The service parameters (key ids, or numbers where the key has no name) that the item writers and
// the tree names read.
namespace WriterParameter {
inline constexpr int ArrayId = KeyId::ARRAY_ID; // getText
inline constexpr int DriveBay = 30;             // getText, when LocatedByBox is YES
inline constexpr int DriveBox = 32;             // getText, when LocatedByBox is YES
inline constexpr int BoxName = KeyId::BOXNAME; // getText
inline constexpr int Bus = KeyId::BUS; // getText
inline constexpr int ConnectionName = KeyId::CONN_NAME; // getText
inline constexpr int ControllerName = KeyId::CONTROLLER_NAME; // getInt: controller model choice
inline constexpr int CurrentHostMode = KeyId::CURRENT_HOST_MODE; // getText
inline constexpr int DriveSize = KeyId::DRIVE_SIZE; // getInt64: sectors
inline constexpr int HasAccess = KeyId::HAS_ACCESS; // getInt
inline constexpr int LocatedByBox = 83;         // getInt
inline constexpr int HasBoxName = KeyId::HAS_BOXNAME; // getInt
inline constexpr int HasHostModeSupport = KeyId::HAS_HOST_MODE_SUPPORT; // getInt
inline constexpr int HasSerialNumber = 94;      // getInt
inline constexpr int HasSlot = KeyId::HAS_SLOT; // getInt
inline constexpr int HasSpare = KeyId::HAS_SPARE; // getInt
inline constexpr int IsFibre = KeyId::IS_FCAL; // getInt (IS_FCAL)
inline constexpr int IsRedundant = KeyId::IS_REDUNDANT; // getInt
inline constexpr int IsResourceVolume = 129;    // getInt
inline constexpr int IsSlotEmbedded = KeyId::IS_SLOT_EMBEDDED; // getInt
inline constexpr int IsSlotUnknown = KeyId::IS_SLOT_UNKNOWN; // getInt
inline constexpr int IsSpare = 135;             // getInt
inline constexpr int IsActiveSpare = 136;       // getInt
inline constexpr int UnusedSpaceKnown = 140;    // getInt
inline constexpr int LogicalDriveId = KeyId::LDRIVE_ID; // getText
inline constexpr int Location = KeyId::LOCATION; // getInt: 71 LOCAL, 134 REMOTE
inline constexpr int MaxConnectionNameLength = KeyId::MAX_CONN_NAME_LEN; // getText
inline constexpr int Name = KeyId::NAME; // getText: a switch's name
inline constexpr int OsStatus = 186;            // getInt
inline constexpr int PossibleHostModes = KeyId::POSSIBLE_HOST_MODES; // getTextList
inline constexpr int Raid = KeyId::RAID; // getInt: RAID level choice
inline constexpr int ScsiId = KeyId::SCSI_ID; // getText
inline constexpr int SerialNumber = KeyId::SERIAL_NUMBER; // getText
inline constexpr int Slot = KeyId::SLOT; // getText
inline constexpr int SourceVolume = KeyId::SOURCE_VOLUME_NUMBER;        // getText
inline constexpr int Status = KeyId::STATUS; // getInt: status choice
inline constexpr int UnusedSpaceSize = KeyId::UNUSED_SPACE_SIZE; // getInt64: sectors
inline constexpr int WorldWideId = KeyId::WW_ID; // getText
inline constexpr int ExpansionProgress = 72;    // getPercent: (done, rest)
inline constexpr int RebuildProgress = 203;     // getPercent: (done, rest)
} // namespace WriterParameter

// The choice ids the writer compares with.
namespace WriterChoice {
inline constexpr int Degraded = ChoiceId::DEGRADED;
inline constexpr int Expanding = ChoiceId::EXPANDING;
inline constexpr int Failed = ChoiceId::FAILED;
inline constexpr int Local = ChoiceId::LOCAL;
inline constexpr int LogicalDriveNotAvailable = ChoiceId::LOG_DRIVE_NOT_AVAILABLE;
inline constexpr int Normal = ChoiceId::NORMAL;
inline constexpr int Online = ChoiceId::ONLINE;
inline constexpr int ParityInitializing = ChoiceId::PARITY_INITIALIZING;
inline constexpr int QueuedForExpansion = ChoiceId::QUEUED_FOR_EXPANSION;
inline constexpr int QueuedForRebuilding = ChoiceId::QUEUED_FOR_REBUILDING;
inline constexpr int Rebuilding = ChoiceId::REBUILDING;
inline constexpr int Remote = ChoiceId::REMOTE;
inline constexpr int Yes = ChoiceId::YES;
} // namespace WriterChoice

// The item types of the ".itemType" field, which writeItemTypeName publishes under these names.
namespace ItemType {
inline constexpr int CONTROLLER = 0;
inline constexpr int ARRAY = 1;
inline constexpr int LOGICAL_DRIVE = 2;
inline constexpr int PHYSICAL_DRIVE = 3;
inline constexpr int UNUSED_SPACE = 4;
inline constexpr int TAPE_DRIVE = 5;
inline constexpr int UNASSIGNED_DRIVE = 6;
inline constexpr int SWITCH = 7;
inline constexpr int UNKNOWN = 8;
} // namespace ItemType

struct ItemTypeName {
  std::string_view name;
  int value;
};
// The nine item types in the order writeItemTypeName writes them.
extern const ItemTypeName kItemTypeNames[9];
// The thirteen status choice ids in the order writeStatusConstants writes them.
extern const int kStatusChoiceIds[13];

struct ChoiceTextRow {
  std::int32_t choiceId;
  std::string_view textName; // the LoadString name; empty for the empty text
};
// The rows of the choice text table, in table order.
std::span<const ChoiceTextRow> choiceTextRows();
// The display text of a choice id: a LoadString call, or the empty expression for an id without a
// row. A miss adds nothing, so pages on several threads may look ids up at once.
JsExpression choiceTextTable(std::int32_t choiceId);

// The arrays and logical drives a save would write anew or change, from the save service's
// parameter 59 (Images::ControllerImage::plannedConfiguration), as the array "plannedConfig" of
// objects {kind: "array", id: "A", drives: [name...], spares: [name...]} and {kind: "ldrive", id: 3,
// array: "B", raid: name, blocks: sectors the controller will hold}. Drives are named as the views
// name them ("Box 0: Bay 4", "Port 2: ID 0"); logical drives are counted from 1. Nothing is written
// when the save lays nothing out.
void writePlannedConfiguration(const ServiceHandle &save, OutputCallback &out);

class PresentationWriter {
public:
  // A map from key text to value text, for writeArray.
  using TextMap = std::map<std::string, JsPiece>;

  explicit PresentationWriter(OutputCallback &out);
  PresentationWriter(const PresentationWriter &) = delete;
  PresentationWriter &operator=(const PresentationWriter &) = delete;

  // 1: releases the service.
  virtual ~PresentationWriter();
  // 2: name = new Object(); then writeNamedObject.
  virtual void writeObject(const std::string &name, const JsPiece &text, const JsPiece &p1 = {},
                           const JsPiece &p2 = {}, const JsPiece &p3 = {}, const JsPiece &p4 = {},
                           const JsPiece &p5 = {});
  // 3: name = new Object(); then the text objects ".first" and ".second" with the same parameters.
  virtual void writePairArray(const std::string &name, const JsPiece &first, const JsPiece &second,
                              const JsPiece &p1 = {}, const JsPiece &p2 = {}, const JsPiece &p3 = {},
                              const JsPiece &p4 = {}, const JsPiece &p5 = {});
  // 4: name = new Array(); then name["key"] = value for each pair of [first, last), in order.
  virtual void writeArray(const std::string &name, TextMap::const_iterator first,
                          TextMap::const_iterator last);
  // 5: the choice names of [first, last) with their display texts, in ascending byte order of the
  // names; of ids with one name the first in the range wins.
  virtual void writeChoiceArray(const std::string &name, Service::ChoiceList::const_iterator first,
                                Service::ChoiceList::const_iterator last);
  // 6: the item of the focus's deepest level among switch, tape, physical drive, logical drive,
  // array and controller; nothing for an empty focus.
  virtual void writeItem(const std::string &name, const std::string &focusText, const ServiceHandle &handle);
  // 7-15: one item each.
  virtual void writeController(const std::string &name, const std::string &focusText, const ServiceHandle &handle);
  virtual void writeArrayItem(const std::string &name, const std::string &focusText, const ServiceHandle &handle);
  virtual void writeLogicalDrive(const std::string &name, const std::string &focusText, const ServiceHandle &handle);
  virtual void writePhysicalDrive(const std::string &name, const std::string &focusText, const ServiceHandle &handle);
  virtual void writeUnassignedDrive(const std::string &name, const std::string &focusText,
                                    const ServiceHandle &handle);
  virtual void writeTapeDrive(const std::string &name, const std::string &focusText, const ServiceHandle &handle);
  virtual void writeSwitch(const std::string &name, const std::string &focusText, const ServiceHandle &handle);
  virtual void writeUnusedSpace(const std::string &name, const std::string &focusText, const ServiceHandle &handle);
  // The focus text of a host access entry is the host adapter's world-wide id.
  virtual void writeHostAccess(const std::string &name, const std::string &focusText, const ServiceHandle &handle);
  // 16: the labelled item of the focus's deepest level among physical drive, logical drive, array
  // and controller.
  virtual void writeLabelledItem(const JsPiece &label, const std::string &name, const std::string &focusText,
                                 const ServiceHandle &handle);
  // 17-20: the item's focus tag and a ".name" whose text is the label.
  virtual void writeLabelledController(const JsPiece &label, const std::string &name,
                                       const std::string &focusText, const ServiceHandle &handle);
  virtual void writeLabelledArray(const JsPiece &label, const std::string &name, const std::string &focusText,
                                  const ServiceHandle &handle);
  virtual void writeLabelledLogicalDrive(const JsPiece &label, const std::string &name,
                                         const std::string &focusText, const ServiceHandle &handle);
  virtual void writeLabelledPhysicalDrive(const JsPiece &label, const std::string &name,
                                          const std::string &focusText, const ServiceHandle &handle);
  // 21: CHOICE_NAME = id; returns the name ("UNKNOWN_CHOICE" for an id without one).
  virtual std::string writeChoiceConstant(int choiceId);
  // 22: the thirteen status constants.
  virtual void writeStatusConstants();
  // 23: CONTROLLER = 0 ... UNKNOWN = 8.
  virtual void writeItemTypeName();
  // 24: points the service at the focus, then name = new Object(); and name.focusTag.
  virtual void beginItem(const std::string &name, const std::string &focusText, const ServiceHandle &handle);
  // 25: nothing; every item writer calls it last.
  virtual void endItem(const std::string &name, const std::string &focusText, const ServiceHandle &handle);
  // 26: the text-parameter object name.name.
  virtual void writeNamedObject(const std::string &name, const JsPiece &text, const JsPiece &p1 = {},
                                const JsPiece &p2 = {}, const JsPiece &p3 = {}, const JsPiece &p4 = {},
                                const JsPiece &p5 = {});
  // 27: base+suffix = new Object(); ".text"; ".parm" with the parameters up to the first empty
  // one; ".parmLength".
  virtual void writeTextParameter(const std::string &base, const std::string &suffix, const JsPiece &text,
                                  const JsPiece &p1 = {}, const JsPiece &p2 = {}, const JsPiece &p3 = {},
                                  const JsPiece &p4 = {}, const JsPiece &p5 = {});

  // Keeps the handle and points its service at the focus.
  void setFocusService(const std::string &focusText, const ServiceHandle &handle);
  // One statement to the output.
  void write(const std::string &text);
  // name.focusTag = "<focus text>";
  void writeFocusTag(const std::string &name, const std::string &focusText);
  void setDetail(int detail) { detail_ = detail; }
  int detail() const { return detail_; }
  bool isValid() const { return output_.isUsable(); }

  // WriteParmString(tag,p1,...); with each empty parameter left out alone.
  static JsExpression makeWriteParmString(const JsPiece &nameTag, const JsPiece &p1 = {}, const JsPiece &p2 = {},
                                          const JsPiece &p3 = {}, const JsPiece &p4 = {}, const JsPiece &p5 = {});
  // Port and SCSI id, or box and bay for a drive in an enclosure; the service must already be
  // pointed at the drive.
  static JsExpression physicalDriveLocation(const ServiceHandle &handle);

  // The tree's display names (WriteParmString calls) and image paths of the object the service
  // was pointed at by setFocusService.
  JsExpression controllerName() const;
  std::string controllerImage() const;
  JsExpression arrayName() const;
  std::string arrayImage() const;
  JsExpression logicalDriveName() const;
  std::string logicalDriveImage() const;
  // The state of a logical drive in words, for the tree beside its name: a running rebuild or
  // expansion with its percent done, one waiting to run, degraded, failed or not available; empty
  // for a drive in order.
  JsExpression logicalDriveState() const;
  JsExpression physicalDriveName() const;
  std::string physicalDriveImage() const;
  JsExpression unassignedDriveName() const;
  std::string unassignedDriveImage() const;
  JsExpression unusedSpaceName() const;
  std::string unusedSpaceImage() const;
  JsExpression tapeDriveName() const;
  std::string tapeDriveImage() const;

private:
  OutputCallback &output_;
  int detail_ = 1;
  ServiceHandle service_;
};

#endif
