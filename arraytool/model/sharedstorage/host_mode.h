// Host modes of a shared controller: the modes the controller offers (code and name) and, per
// host, a host-attribute entry with the host's mode.
//
// A `HostMode` is a snapshot of both records taken when it is made. Its edits change its private
// copy of the attributes and its maps together and put the copy into its controller's cache at
// once (the controller's save sends it); `applyTo` copies the cached attributes to another
// controller. A clear marks the host's entry for deletion and keeps it, so a later set re-uses
// it. At most 126 hosts have entries: the 127th is refused with 1119. Every operation makes its
// controller current and restores the previous one.
#ifndef ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_HOST_MODE_H
#define ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_HOST_MODE_H

#include "model/commands/error.h"
#include "hostadapters/world_wide_name.h"
#include "model/commands/shared_storage_records.h"
#include "model/commands/signature.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QScsiController;

namespace hostmodeerror {
constexpr int NotOffered = 1118;
constexpr int NoPhysicalDrives = 1093;   // "PX_TAG_CTRLR_NO_PHYSICAL_DRIVES"
constexpr int AllDrivesFailed = 1114;
constexpr int AttributeListFull = 1119;  // "PX_TAG_CTRLR_HOST_MODE_ATTRIBUTE_LIST_FULL"
constexpr int NoHostEntry = 1120;
constexpr int PersistentEntry = 1121;
} // namespace hostmodeerror

class HostMode {
public:
  static constexpr int maxModes = 129;
  static constexpr int maxHostEntries = 126;
  using Modes = std::vector<std::string>;
  using HostEntries = std::map<WorldWideName, std::uint8_t>;

  // Whether host modes can be used on the controller; false with 1118, 1093 or 1114.
  static bool isSupported(QScsiController &controller, QError &error);

  explicit HostMode(QScsiController &controller);
  virtual ~HostMode() = default;
  virtual bool isValid() const;

  Modes::const_iterator offeredModesBegin() const { return offered_.begin(); }
  Modes::const_iterator offeredModesEnd() const { return offered_.end(); }
  std::size_t modeCount() const { return offered_.size(); }
  bool isOfferedMode(const std::string &name) const;
  HostEntries::const_iterator hostEntriesBegin() const { return entries_.begin(); }
  HostEntries::const_iterator hostEntriesEnd() const { return entries_.end(); }
  std::size_t hostEntryCount() const { return entries_.size(); }
  bool hasHostEntry(const WorldWideName &host) const { return entries_.count(host) != 0; }

  // The name of the host's current mode; empty without an entry, for a cleared entry and for a
  // code the controller does not offer.
  std::string getHostMode(const WorldWideName &host) const;
  bool canSetHostMode(const WorldWideName &host, const std::string &mode, QError &error) const;
  // Sets the host's mode to the lowest code of that name (nothing for a name not offered); the
  // attributes are written either way.
  void setHostMode(const WorldWideName &host, const std::string &mode);
  bool canClearHostMode(const WorldWideName &host, QError &error) const;
  void clearHostMode(const WorldWideName &host);
  void applyTo(QScsiController &target);

  const HostAttributesData &attributes() const { return attributes_; }

private:
  void load();
  void writeAttributes();
  int findAttribute(const WorldWideName &host) const;
  bool wide() const;

  CSignature signature_;
  QScsiController *controller_;
  HostAttributesData attributes_{};
  std::map<std::uint8_t, std::string> names_;
  Modes offered_;
  HostEntries entries_;
};

#endif
