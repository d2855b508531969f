// The hierarchy service (id 23): walks the configuration tree of the focused controller in display
// order and reports every item with its depth to a visitor (`HierarchyReceiver`): the controller,
// its unassigned physical drives, each array with its drives, logical drives and unused space, and
// its tape and other non-disk devices. It also tells whether an item is the last child of its
// parent, from an index built by walking the tree once. Without a controller it reports nothing.
#ifndef ZRV_ARRAYTOOL_SERVICES_HIERARCHY_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_HIERARCHY_SERVICE_H

#include "base/vocabulary.h"
#include "services/service_base.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QScsiController;

namespace Service {

// The depth of an item: 1 controller; 2 array, unassigned drive, tape; 3 array drive, logical
// drive, unused space.
class Level {
public:
  constexpr explicit Level(std::int32_t depth = 0) : depth_(depth) {}
  constexpr std::int32_t depth() const { return depth_; }
  friend constexpr bool operator<(Level a, Level b) { return a.depth_ < b.depth_; }
  friend constexpr bool operator==(Level a, Level b) { return a.depth_ == b.depth_; }

private:
  std::int32_t depth_;
};

// The visitor: every item operation takes the item's level and focus text; all do nothing here.
class HierarchyReceiver {
public:
  virtual bool isValid() const { return signature_.isValid(); }
  virtual void controllerItem(Level, std::string) {}
  virtual void arrayItem(Level, std::string) {}
  virtual void logicalDriveItem(Level, std::string) {}
  virtual void arrayDriveItem(Level, std::string) {}
  virtual void unassignedDriveItem(Level, std::string) {}
  virtual void otherItem(Level, std::string) {} // never called by the walk
  virtual void tapeItem(Level, std::string) {}
  virtual void unusedSpaceItem(Level, std::string) {} // the array's focus text
  virtual ~HierarchyReceiver() = default;

private:
  CSignature signature_;
};

// Collects the last children of a walk: an item enters the index when the next item is shallower
// or when the walk ends; an item followed by one of the same level does not.
class LastChildImpl : public HierarchyReceiver {
public:
  bool isValid() const override { return HierarchyReceiver::isValid() && signature_.isValid(); }
  void controllerItem(Level l, std::string t) override { receive(l, std::move(t)); }
  void arrayItem(Level l, std::string t) override { receive(l, std::move(t)); }
  void logicalDriveItem(Level l, std::string t) override { receive(l, std::move(t)); }
  void arrayDriveItem(Level l, std::string t) override { receive(l, std::move(t)); }
  void unassignedDriveItem(Level l, std::string t) override { receive(l, std::move(t)); }
  void otherItem(Level l, std::string t) override { receive(l, std::move(t)); }
  void tapeItem(Level l, std::string t) override { receive(l, std::move(t)); }
  void unusedSpaceItem(Level l, std::string t) override { receive(l, std::move(t)); }

  // Moves the items still open into the index (call once the walk is over).
  void finish();
  bool contains(const std::string &text, Level level) const;

private:
  void receive(Level level, std::string text);

  CSignature signature_;
  std::vector<std::pair<Level, std::string>> open_;
  std::multimap<std::int32_t, std::string> lastChildren_;
};

class ConcreteHierarchyService {
public:
  static constexpr int FOCUS = KeyId::FOCUS;

  explicit ConcreteHierarchyService(ContextPtr context);
  ~ConcreteHierarchyService();
  bool isValid() const;

  // Makes the controller current for the walk and restores the previous one, also on exceptions.
  void walk(HierarchyReceiver &receiver);
  // Builds the last-child index on its first call.
  bool isLastChild(const std::string &focusText, int level);
  std::string focus();

  static const ReadTable<ConcreteHierarchyService> *readTable();

private:
  void walkTree(HierarchyReceiver &receiver);

  CSignature signature_;
  ContextPtr context_;
  QScsiController *controller_ = nullptr;
  std::unique_ptr<LastChildImpl> lastChildren_;
};

} // namespace Service

#endif
