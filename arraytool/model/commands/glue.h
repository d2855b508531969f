// The request glue's value types that the model uses too: the focus of a request (the path of
// object ids it is about), the request error, and the release list of long-lived objects.
#ifndef ZRV_ARRAYTOOL_MODEL_GLUE_H
#define ZRV_ARRAYTOOL_MODEL_GLUE_H

#include "model/commands/context_capsule.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct DiscoveryEntry;

namespace Glue {

// Reads a run of decimal digits as atoi would for a non-negative number, but saturates at
// INT32_MAX instead of overflowing.
std::int32_t digitsToInt(std::string_view digits);

// The key of a focused object: discovery, controller, array, logical drive, physical drive, tape
// and switch ids, -1 when absent. Its text form is, for each present level in that order, the
// level name, the id padded to four digits and "-": "CTR0002-ARY0000-LD0003-".
class Focus : public PathReceiver {
public:
  enum Level { Discovery, Controller, Array, LogicalDrive, PhysicalDrive, Tape, SwitchLevel, Levels };
  static constexpr std::int32_t Absent = -1;
  // The level names of the text form, in level order.
  static constexpr std::array<std::string_view, Levels> LevelNames = {"DISC", "CTR", "ARY", "LD",
                                                                      "PHY",  "TAPE", "SWTH"};

  Focus() { ids_.fill(Absent); }
  explicit Focus(std::string_view text) : Focus() { parse(text); }
  Focus(const Focus &) = default;
  Focus &operator=(const Focus &) = default;

  bool setDiscoveryId(std::int32_t id) override { return set(Discovery, id); }
  bool setControllerId(std::int32_t id) override { return set(Controller, id); }
  bool setArrayId(std::int32_t id) override { return set(Array, id); }
  bool setLogicalDriveId(std::int32_t id) override { return set(LogicalDrive, id); }
  bool setPhysicalDriveId(std::int32_t id) override { return set(PhysicalDrive, id); }
  bool setTapeId(std::int32_t id) override { return set(Tape, id); }
  bool setSwitchId(std::int32_t id) override { return set(SwitchLevel, id); }

  std::int32_t id(Level level) const { return ids_[level]; }
  bool has(Level level) const { return ids_[level] != Absent; }
  bool hasDiscoveryId() const { return has(Discovery); }
  bool hasControllerId() const { return has(Controller); }
  bool hasArrayId() const { return has(Array); }
  bool hasLogicalDriveId() const { return has(LogicalDrive); }
  bool hasPhysicalDriveId() const { return has(PhysicalDrive); }
  bool hasTapeId() const { return has(Tape); }
  bool hasSwitchId() const { return has(SwitchLevel); }
  // The DISC id as 16 bits, the width of a discovery key (absent reads as 0xFFFF).
  std::uint16_t discoveryId() const { return static_cast<std::uint16_t>(ids_[Discovery]); }
  std::int32_t controllerId() const { return ids_[Controller]; }
  std::int32_t arrayId() const { return ids_[Array]; }
  std::int32_t logicalDriveId() const { return ids_[LogicalDrive]; }
  std::int32_t physicalDriveId() const { return ids_[PhysicalDrive]; }
  std::int32_t tapeId() const { return ids_[Tape]; }
  std::int32_t switchId() const { return ids_[SwitchLevel]; }

  // The focus of a discovery entry (a copy of the entry's focus).
  static Focus makeControllerFocus(const DiscoveryEntry &entry);

  std::string asText() const { return format(Levels); }
  // The text form of the levels up to and including `stop` (every level for `Levels`).
  std::string format(Level stop) const;
  // Reads a focus text into this focus: non-letters separate tokens; a token is a level name
  // (exact case) and at least one digit. A bad token stops the walk with false; the levels read
  // before it stay set, and a level that occurs twice takes the later number.
  bool parse(std::string_view text);
  static bool isWellFormed(std::string_view text);

  // Hands each present level, in level order, to the receiver; `visitDeepest` only the last one.
  void visit(PathReceiver &receiver) const;
  void visitDeepest(PathReceiver &receiver) const;

  // The levels of this focus up to and including the named one; empty when it is absent.
  Focus upTo(Level level) const;
  Focus upToDiscovery() const { return upTo(Discovery); }
  Focus upToController() const { return upTo(Controller); }
  Focus upToArray() const { return upTo(Array); }
  Focus upToLogicalDrive() const { return upTo(LogicalDrive); }
  Focus upToPhysicalDrive() const { return upTo(PhysicalDrive); }
  Focus upToTape() const { return upTo(Tape); }
  Focus upToSwitch() const { return upTo(SwitchLevel); }

  bool empty() const;
  void reset() { ids_.fill(Absent); }
  // Foci compare by their text forms.
  bool operator==(const Focus &other) const { return asText() == other.asText(); }
  bool operator<(const Focus &other) const { return asText() < other.asText(); }

private:
  bool set(Level level, std::int32_t id) {
    ids_[level] = id;
    return true;
  }
  std::array<std::int32_t, Levels> ids_;
};

// Where an error's object is named: the error converter calls one of these with the focus text
// of the object an error entry concerns.
class ErrorContextFocus {
public:
  ErrorContextFocus() = default;
  ErrorContextFocus(const ErrorContextFocus &) = default;
  ErrorContextFocus &operator=(const ErrorContextFocus &) = default;
  virtual ~ErrorContextFocus() = default;
  virtual bool isValid() const { return signature_.isValid(); }
  virtual void setControllerContext(const std::string &focusText) = 0;
  virtual void setArrayContext(const std::string &focusText) = 0;
  virtual void setPhysicalDriveContext(const std::string &focusText) = 0;
  virtual void setLogicalDriveContext(const std::string &focusText) = 0;

private:
  CSignature signature_;
};

// The outcome of a request: a code (0 = no error) and the focus text of the object it concerns.
// Codes of the request layer: 518, 2561-2565; every other code is a model error code.
class JError : public ErrorContextFocus {
public:
  static constexpr std::int32_t ControllerDropped = 518;
  static constexpr std::int32_t NoHandler = 2561;
  static constexpr std::int32_t UnknownService = 2562;
  static constexpr std::int32_t TagMismatch = 2563;
  static constexpr std::int32_t LockedByOtherUser = 2564;
  static constexpr std::int32_t BadFirmwareImage = 2565;

  JError() = default;
  explicit JError(std::int32_t code) : code_(code) {}
  JError(const JError &) = default;
  JError &operator=(const JError &) = default;
  ~JError() override = default;

  void setControllerContext(const std::string &focusText) override { text_ = focusText; }
  void setArrayContext(const std::string &focusText) override { text_ = focusText; }
  void setPhysicalDriveContext(const std::string &focusText) override { text_ = focusText; }
  void setLogicalDriveContext(const std::string &focusText) override { text_ = focusText; }

  std::int32_t code() const { return code_; }
  bool is(std::int32_t code) const { return code_ == code; }
  bool hasError() const { return code_ != 0; }
  std::string text() const { return text_; }
  // The context read as a focus and cut after the named level; empty when it does not reach it.
  std::string controllerText() const { return Focus(text_).upToController().asText(); }
  std::string arrayText() const { return Focus(text_).upToArray().asText(); }
  std::string logicalDriveText() const { return Focus(text_).upToLogicalDrive().asText(); }
  std::string physicalDriveText() const { return Focus(text_).upToPhysicalDrive().asText(); }

  bool operator==(const JError &other) const { return code_ == other.code_ && text_ == other.text_; }
  bool operator<(const JError &other) const { return code_ < other.code_; }

private:
  std::int32_t code_ = 0;
  std::string text_;
};

// Long-lived singletons enter the release list when made and are destroyed in reverse order of
// creation by `releaseAll` at shutdown. The list has no lock: objects are made under the request
// mutex or at start-up and released once when no request runs.
class LIFOReleaseable {
public:
  LIFOReleaseable();
  LIFOReleaseable(const LIFOReleaseable &) = delete;
  LIFOReleaseable &operator=(const LIFOReleaseable &) = delete;
  virtual ~LIFOReleaseable();
  // Destroys the last-made object until the list is empty (objects made meanwhile go too).
  static void releaseAll();
};

// The owner role that releases the singletons (the script replicator, the web front end).
class LIFOReleaser {
public:
  virtual ~LIFOReleaser() = default;
  void release() { LIFOReleaseable::releaseAll(); }
};

} // namespace Glue

#endif
