/*
 * Keeps command objects by kind and address and hands out pointers to them. Constant tables, one
 * per family, pair each kind with a function that makes its holder, and the set's constructor
 * fills five maps from them. A get or put finds the holder by kind, and the holder finds the slot,
 * creating the command on first use. Addresses beyond the capacities share one overflow command
 * per holder, which is replaced on each such access. Invalidating clears loaded marks and leaves
 * the objects in place, so the next load reads them again.
 */
#include "model/commands/command_holders.h"

namespace {

// Gives null when the command's class does not match the holder, whatever its kind number says.
// The callers keep the result as a pointer to const, so the given command is not changed through
// it.
template <class CMD> CMD *asClass(const QCommand &c) { return const_cast<CMD *>(dynamic_cast<const CMD *>(&c)); }

// Holds a single command, since a controller command has no address within its controller.
template <class CMD> class ControllerCommandHolder : public IControllerCommandHolder {
public:
  ControllerCommandHolder() = default;
  // The copy gets a command object of its own, or none if the source has not created one yet.
  ControllerCommandHolder(const ControllerCommandHolder &o) : held_(o.held_ ? new CMD(*o.held_) : nullptr) {}
  QCommand *get() override {
    if (!held_)
      held_ = std::make_unique<CMD>();
    return held_.get();
  }
  // A command of another class leaves the held one unchanged, and the held one is still returned.
  // The addressed holders below return null in that case.
  QCommand *put(const QCommand &c) override {
    CMD *held = static_cast<CMD *>(get());
    if (const CMD *given = asClass<CMD>(c))
      *held = *given;
    return held;
  }
  void invalidate() override {
    if (held_)
      held_->setLoaded(false);
  }
  IControllerCommandHolder *clone() const override { return new ControllerCommandHolder(*this); }

private:
  std::unique_ptr<CMD> held_;
};

// Holds one command per logical drive, with the drive number as the slot index.
template <class CMD> class LogicalDriveCommandHolder : public ILogicalDriveCommandHolder {
public:
  explicit LogicalDriveCommandHolder(std::uint8_t L) : table_(L) {}
  // Only the table is copied; the overflow command stays with the source.
  LogicalDriveCommandHolder(const LogicalDriveCommandHolder &o) : ILogicalDriveCommandHolder(), table_(o.table_) {}
  QCommand *get(std::uint8_t drive) override {
    // With a capacity of 64, drive 64 is the first to land here. Even repeated access to the same
    // drive builds a new command, so the previous pointer becomes invalid and anything put there
    // is lost at the next such get.
    if (drive >= table_.capacity()) {
      overflow_ = std::make_unique<CMD>(drive);
      return overflow_.get();
    }
    if (!table_.occupied(drive))
      table_.place(drive, new CMD(drive));
    return &table_.at(drive);
  }
  QCommand *put(const QCommand &c) override {
    const CMD *given = asClass<CMD>(c);
    if (!given)
      return nullptr;
    // The slot is chosen by the command's own drive number, and get creates it if needed, so the
    // assignment below always has a target.
    CMD *held = static_cast<CMD *>(get(given->getDrive()));
    *held = *given;
    return held;
  }
  // The overflow command needs no mark, because the next access beyond the capacity replaces it
  // anyway.
  void invalidate() override {
    for (auto it = table_.begin(); it != table_.end(); ++it)
      it->setLoaded(false);
  }
  ILogicalDriveCommandHolder *clone() const override { return new LogicalDriveCommandHolder(*this); }

private:
  SlotTable<CMD> table_;
  std::unique_ptr<CMD> overflow_;
};

// Two-level tables: bus, then target (or second address byte).
template <class CMD> class TwoLevelTable {
public:
  TwoLevelTable(std::uint8_t outer, std::uint8_t inner) : outer_(outer) {
    // The inner tables are all made up front, so get can use an outer slot without checking that
    // it is occupied. Only the commands themselves are created on demand.
    for (std::uint16_t i = 0; i < outer; ++i)
      outer_.place(i, new SlotTable<CMD>(inner));
  }
  // The overflow command is never copied: it lives only until the next access.
  TwoLevelTable(const TwoLevelTable &o) : outer_(o.outer_) {}
  // Calls make only for an empty slot or an address outside the table. With 2 buses and 16
  // targets, (1, 15) has its own slot, while (1, 16) and (2, 0) both fall through to the overflow
  // command. The table owns what make returns.
  template <class Make> CMD *get(std::uint8_t a, std::uint8_t b, Make &&make) {
    if (a < outer_.capacity()) {
      SlotTable<CMD> &inner = outer_.at(a);
      if (b < inner.capacity()) {
        if (!inner.occupied(b))
          inner.place(b, make());
        return &inner.at(b);
      }
    }
    overflow_.reset(make());
    return overflow_.get();
  }
  void invalidate() {
    for (auto o = outer_.begin(); o != outer_.end(); ++o)
      for (auto i = o->begin(); i != o->end(); ++i)
        i->setLoaded(false);
  }

private:
  SlotTable<SlotTable<CMD>> outer_;
  std::unique_ptr<CMD> overflow_;
};

template <class CMD, class I> class DeviceCommandHolder : public I {
public:
  DeviceCommandHolder(std::uint8_t P, std::uint8_t T) : table_(P, T) {}
  DeviceCommandHolder(const DeviceCommandHolder &o) : table_(o.table_) {}
  // The number is not part of the key. It is used only when a command is created, so an occupied
  // slot is returned with whatever number it already carries.
  QCommand *get(std::uint8_t bus, std::uint8_t target, std::uint8_t number) override {
    return table_.get(bus, target, [&] { return new CMD(bus, target, number); });
  }
  QCommand *put(const QCommand &c) override {
    const CMD *given = asClass<CMD>(c);
    if (!given)
      return nullptr;
    CMD *held = static_cast<CMD *>(get(given->getBus(), given->getTarget(), given->getNumber()));
    *held = *given;
    return held;
  }
  void invalidate() override { table_.invalidate(); }
  I *clone() const override { return new DeviceCommandHolder(*this); }

private:
  TwoLevelTable<CMD> table_;
};

// Works like the device holder, but the second address byte takes the place of the target and
// there is no separate number.
template <class CMD> class BusCommandHolder : public IBusCommandHolder {
public:
  BusCommandHolder(std::uint8_t P, std::uint8_t B) : table_(P, B) {}
  BusCommandHolder(const BusCommandHolder &o) : table_(o.table_) {}
  QCommand *get(std::uint8_t bus, std::uint8_t second) override {
    return table_.get(bus, second, [&] { return new CMD(bus, second); });
  }
  QCommand *put(const QCommand &c) override {
    const CMD *given = asClass<CMD>(c);
    if (!given)
      return nullptr;
    CMD *held = static_cast<CMD *>(get(given->getBus(), given->getSecondAddress()));
    *held = *given;
    return held;
  }
  void invalidate() override { table_.invalidate(); }
  IBusCommandHolder *clone() const override { return new BusCommandHolder(*this); }

private:
  TwoLevelTable<CMD> table_;
};

// Factory tables, one per family.
struct Capacities {
  std::uint8_t P, T, L, B;
};
// A plain function pointer keeps the rows constant expressions, so the tables need no set-up at
// run time.
template <class I> struct FactoryRow {
  int kind;
  I *(*make)(const Capacities &);
};

// The capacities go unused here; the parameter is there so that the function fits the row type.
template <class CMD> IControllerCommandHolder *makeController(const Capacities &) {
  return new ControllerCommandHolder<CMD>();
}
template <class CMD> ILogicalDriveCommandHolder *makeLogicalDrive(const Capacities &c) {
  return new LogicalDriveCommandHolder<CMD>(c.L);
}
template <class CMD> IPhysicalDriveCommandHolder *makePhysicalDrive(const Capacities &c) {
  return new DeviceCommandHolder<CMD, IPhysicalDriveCommandHolder>(c.P, c.T);
}
template <class CMD> INonDiskDeviceCommandHolder *makeNonDisk(const Capacities &c) {
  return new DeviceCommandHolder<CMD, INonDiskDeviceCommandHolder>(c.P, c.T);
}
template <class CMD> IBusCommandHolder *makeBus(const Capacities &c) { return new BusCommandHolder<CMD>(c.P, c.B); }

// Takes the kind from the command class itself, so a row cannot pair a number with the wrong
// class.
#define ROW(F, CMD) {CMD::Kind, &F<CMD>}
// A command class needs a row in one of these tables to be cached; without one its get finds no
// holder and its put stores nothing. Its kind must also lie in the range of its family, because
// the cache and invalidate choose the map by range.
constexpr FactoryRow<IControllerCommandHolder> kControllerRows[] = {
    ROW(makeController, QCmdIdController),
    ROW(makeController, QCmdBlinkDriveTrayLEDs),
    ROW(makeController, QCmdLockManagement),
    ROW(makeController, QCmdSenseSubsystemInfo),
    ROW(makeController, QCmdCtlrParameters),
    ROW(makeController, QCmdSenseCacheStatus),
    ROW(makeController, QCmdSetCacheConfig),
    ROW(makeController, QCmdFlushCache),
    ROW(makeController, QCmdSenseRedCtlrParameters),
    ROW(makeController, QCmdSenseExpansionConfiguration),
    ROW(makeController, QCmdSenseSurfaceStatus),
    ROW(makeController, QCmdNotifyOnEvent),
    ROW(makeController, QCmdSetBackgroundTaskMode),
    ROW(makeController, QCmdConnectionNameWWNMapping),
    ROW(makeController, QCmdGetInitiatorList),
    ROW(makeController, QCmdVlp2ACL),
    ROW(makeController, QCmdReorderLogicalDrives),
    ROW(makeController, QCmdScsiInquiry),
    ROW(makeController, QCmdSetSurfaceDelay),
    ROW(makeController, QCmdReportHostModes),
    ROW(makeController, QCmdHostAttributes),
};
constexpr FactoryRow<ILogicalDriveCommandHolder> kLogicalDriveRows[] = {
    ROW(makeLogicalDrive, QCmdIdLogDrv),       ROW(makeLogicalDrive, QCmdLogDrvMBR),
    ROW(makeLogicalDrive, QCmdSenseLogDrvStatus), ROW(makeLogicalDrive, QCmdSetLogDrvConfig),
    ROW(makeLogicalDrive, QCmdACL),            ROW(makeLogicalDrive, QCmdLogDrvInfo),
};
constexpr FactoryRow<IPhysicalDriveCommandHolder> kPhysicalDriveRows[] = {
    ROW(makePhysicalDrive, QCmdIdPhysicalDrive),
    ROW(makePhysicalDrive, QCmdMnPAttributes),
    ROW(makePhysicalDrive, QCmdMnPParameters),
    ROW(makePhysicalDrive, QCmdPhysDrvMBR),
};
constexpr FactoryRow<INonDiskDeviceCommandHolder> kNonDiskRows[] = {
    ROW(makeNonDisk, QCmdPassThroughSpecialInquiry),
};
constexpr FactoryRow<IBusCommandHolder> kBusRows[] = {
    ROW(makeBus, QCmdSenseBusParameters),
};
#undef ROW

// Kinds must be unique within a table: emplace keeps the first entry, so a second row with the
// same kind would have no effect.
template <class I, std::size_t N>
void build(std::map<int, HolderPtr<I>> &map, const FactoryRow<I> (&rows)[N], const Capacities &c) {
  for (const auto &row : rows)
    map.emplace(row.kind, HolderPtr<I>(row.make(c)));
}

// Looks up without inserting, so asking for an unknown kind leaves the map as it was.
template <class I> I *find(const std::map<int, HolderPtr<I>> &map, int kind) {
  auto it = map.find(kind);
  return it == map.end() ? nullptr : it->second.get();
}

} // namespace

CommandHolderSet::CommandHolderSet(std::uint16_t P, std::uint16_t T, std::uint16_t L, std::uint16_t B) {
  // Capacities are cut to 8 bits like the addresses they bound. They must not exceed 255: 256
  // would become 0 and send every address to the overflow command.
  Capacities c{static_cast<std::uint8_t>(P), static_cast<std::uint8_t>(T), static_cast<std::uint8_t>(L),
               static_cast<std::uint8_t>(B)};
  build(controller_, kControllerRows, c);
  build(logicalDrive_, kLogicalDriveRows, c);
  build(physicalDrive_, kPhysicalDriveRows, c);
  build(nonDisk_, kNonDiskRows, c);
  build(bus_, kBusRows, c);
}

// Command pointers obtained from this set before the assignment must be fetched again, because its
// maps are replaced.
CommandHolderSet &CommandHolderSet::operator=(const CommandHolderSet &other) {
  if (this != &other) {
    controller_ = other.controller_;
    logicalDrive_ = other.logicalDrive_;
    physicalDrive_ = other.physicalDrive_;
    nonDisk_ = other.nonDisk_;
    bus_ = other.bus_;
  }
  return *this;
}

CommandHolderSet::~CommandHolderSet() {
  bus_.clear();
  nonDisk_.clear();
  physicalDrive_.clear();
  logicalDrive_.clear();
  controller_.clear();
}

// Since holders create commands on demand, null from this and the other four getters means that
// the kind has no holder, not that nothing was read yet.
QCommand *CommandHolderSet::getController(int kind) {
  auto *h = find(controller_, kind);
  return h ? h->get() : nullptr;
}
QCommand *CommandHolderSet::getLogicalDrive(int kind, std::uint8_t drive) {
  auto *h = find(logicalDrive_, kind);
  return h ? h->get(drive) : nullptr;
}
QCommand *CommandHolderSet::getPhysicalDrive(int kind, std::uint8_t bus, std::uint8_t target, std::uint8_t number) {
  auto *h = find(physicalDrive_, kind);
  return h ? h->get(bus, target, number) : nullptr;
}
QCommand *CommandHolderSet::getNonDiskDevice(int kind, std::uint8_t bus, std::uint8_t target, std::uint8_t number) {
  auto *h = find(nonDisk_, kind);
  return h ? h->get(bus, target, number) : nullptr;
}
QCommand *CommandHolderSet::getBus(int kind, std::uint8_t bus, std::uint8_t second) {
  auto *h = find(bus_, kind);
  return h ? h->get(bus, second) : nullptr;
}
// The put methods take the kind from the command and let the holder take the address from it too.
// Null means that no holder exists or, in the addressed families, that the class did not match.
QCommand *CommandHolderSet::putController(const QCommand &c) {
  auto *h = find(controller_, c.kind());
  return h ? h->put(c) : nullptr;
}
QCommand *CommandHolderSet::putLogicalDrive(const QCommand &c) {
  auto *h = find(logicalDrive_, c.kind());
  return h ? h->put(c) : nullptr;
}
QCommand *CommandHolderSet::putPhysicalDrive(const QCommand &c) {
  auto *h = find(physicalDrive_, c.kind());
  return h ? h->put(c) : nullptr;
}
QCommand *CommandHolderSet::putNonDiskDevice(const QCommand &c) {
  auto *h = find(nonDisk_, c.kind());
  return h ? h->put(c) : nullptr;
}
QCommand *CommandHolderSet::putBus(const QCommand &c) {
  auto *h = find(bus_, c.kind());
  return h ? h->put(c) : nullptr;
}

// Affects every slot of the kind, whatever its address. The ranges do not overlap, so at most one
// map is searched, and a kind without a holder is ignored.
void CommandHolderSet::invalidate(int kind) {
  if (QCommand::isRangeController(kind)) {
    if (auto *h = find(controller_, kind))
      h->invalidate();
  } else if (QCommand::isRangeLogicalDrive(kind)) {
    if (auto *h = find(logicalDrive_, kind))
      h->invalidate();
  } else if (QCommand::isRangePhysicalDrive(kind)) {
    if (auto *h = find(physicalDrive_, kind))
      h->invalidate();
  } else if (QCommand::isRangeNonDiskDevice(kind)) {
    if (auto *h = find(nonDisk_, kind))
      h->invalidate();
  } else if (QCommand::isRangeBus(kind)) {
    if (auto *h = find(bus_, kind))
      h->invalidate();
  }
}

void CommandHolderSet::invalidateAll() {
  for (auto &[k, h] : controller_)
    h->invalidate();
  for (auto &[k, h] : logicalDrive_)
    h->invalidate();
  for (auto &[k, h] : physicalDrive_)
    h->invalidate();
  for (auto &[k, h] : nonDisk_)
    h->invalidate();
  for (auto &[k, h] : bus_)
    h->invalidate();
}

// Searches all five maps instead of going by range, and creates no command in doing so.
bool CommandHolderSet::hasHolder(int kind) const {
  return find(controller_, kind) || find(logicalDrive_, kind) || find(physicalDrive_, kind) ||
         find(nonDisk_, kind) || find(bus_, kind);
}
