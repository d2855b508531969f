// The connection-name table of a shared controller as a map host -> name (the stored 16 bytes),
// and its edits. The map is read from the controller's cached table when it is made; an edit
// writes the whole table back into the cache (the controller's save sends it, dropping entries
// without a name). An 8-byte host is stored in both halves of the entry's name field and read
// from the first; a host that occurs twice keeps its first entry. At most 63 entries fit: a new
// host on a full table is not appended (callers check first, and refuse with 1092).
#ifndef ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_CONNECTION_NAME_MAP_H
#define ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_CONNECTION_NAME_MAP_H

#include "model/commands/context_capsule.h"
#include "hostadapters/world_wide_name.h"
#include "model/commands/shared_storage_records.h"
#include "model/commands/signature.h"

#include <map>
#include <memory>
#include <string>

class QScsiController;

class ConnectionNameMap {
public:
  static constexpr int maxEntries = ConnectionNameWWNEntriesMap::MaxEntries; // 63
  static constexpr std::size_t maxNameLength = 16;
  using Names = std::map<WorldWideName, std::string>;

  explicit ConnectionNameMap(const ContextCapsule &context);
  // A map of the controller's own context.
  explicit ConnectionNameMap(QScsiController &controller);

  bool isValid() const;
  bool contains(const WorldWideName &host) const { return names_.count(host) != 0; }
  // The stored 16 bytes; empty for a host without an entry.
  std::string nameOf(const WorldWideName &host) const;
  std::size_t size() const { return names_.size(); }
  Names::const_iterator begin() const { return names_.begin(); }
  Names::const_iterator end() const { return names_.end(); }

  void setName(const WorldWideName &host, const std::string &name);
  void clearName(const WorldWideName &host);
  void clearAll();

private:
  void load();
  ConnectionNameWWNEntriesMap read() const;
  void write(const ConnectionNameWWNEntriesMap &table);
  int findEntry(const ConnectionNameWWNEntriesMap &table, const WorldWideName &host) const;
  bool wide() const;

  CSignature signature_;
  std::unique_ptr<ContextCapsule> context_;
  QScsiController *controller_ = nullptr;
  Names names_;
};

#endif
