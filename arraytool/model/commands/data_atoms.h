// Data atoms: typed handles on one field of one controller command.
//
// An atom owns no data. Each access builds a local command of its class with the atom's
// address, has its cache (the one it was given, else the process-wide current one, `CacheUser`)
// fill it, and reads or writes the field at the atom's byte offset through the command's
// copy-on-write buffer. Plain
// kinds read from and write to the cache only (a write is a get, a change and a put); the
// read-through, write-through and sector kinds go to the controller at once and report whether
// that worked through `takeSucceeded`.
//
// An atom given a cache (its constructor's argument, `on(cache)`, or a logical-drive kind's
// `setCache`) reads and writes that cache alone and leaves the current one as it is, so code that
// holds its controller's cache need not make the controller current first; the read-through,
// write-through and sector kinds also reach the controller through it. An atom given no cache
// uses the current one. Without a cache an atom reads the zero value and writes nothing. A field
// that lies outside the command's buffer is neither read nor written.
#ifndef ZRV_ARRAYTOOL_MODEL_DATA_ATOMS_H
#define ZRV_ARRAYTOOL_MODEL_DATA_ATOMS_H

#include "model/commands/bitfield_helper.h"
#include "model/commands/command_cache.h"

#include <cstdint>
#include <type_traits>

// The zero value of an atom's value type: numbers 0, strings and records of the atom's length.
template <class V, int LEN> V atomZero() {
  if constexpr (std::is_same_v<V, STRING> || std::is_same_v<V, STRUCT>)
    return V(LEN);
  else
    return V{};
}

// Seeks a command to a field; false when the field's offset lies outside the buffer.
inline bool seekField(QCOWBuffer &command, std::uint16_t offset) {
  command.seek(offset);
  return command.cursor() == offset;
}

// The root of the kinds that report whether they reached the controller.
class QCachedDirectDataAtom {
public:
  QCachedDirectDataAtom() = default;
  QCachedDirectDataAtom(const QCachedDirectDataAtom &) = default;
  QCachedDirectDataAtom &operator=(const QCachedDirectDataAtom &) = default;
  virtual ~QCachedDirectDataAtom() = default;
  virtual bool isValid() const { return CacheUser::cache() && CacheUser::cache()->isValid(); }
  static bool isValid(const QCache *cache) { return cache && cache->isValid(); }

  void setSucceeded(bool value) { succeeded_ = value; }
  bool takeSucceeded() {
    bool value = succeeded_;
    succeeded_ = false;
    return value;
  }
  // No current cache, recorded command failures, or an inactive controller.
  static bool hasFailed() { return hasFailed(CacheUser::cache()); }
  // The same of one cache.
  static bool hasFailed(QCache *cache) { return !cache || cache->hasErrors() || cache->isControllerInactive(); }

private:
  bool succeeded_ = false;
};

// The cached field engine under every cached kind: the command's address is the derived kind's.
template <class V, int LEN, class CMD, std::uint16_t OFF> class QCachedFieldAtom {
public:
  using value_type = V;
  using command_type = CMD;
  static constexpr std::uint16_t offset = OFF;

  // Given a cache, the atom uses that cache alone (as `on(cache)`); given none, the current one.
  explicit QCachedFieldAtom(QCache *cache = nullptr) {
    if (cache)
      on(cache);
  }
  QCachedFieldAtom(const QCachedFieldAtom &) = default;
  QCachedFieldAtom &operator=(const QCachedFieldAtom &) = default;
  virtual ~QCachedFieldAtom() = default;

  virtual V get() const {
    V value = atomZero<V, LEN>();
    read(value);
    return value;
  }
  virtual void read(V &value) const {
    QCache *cache = cacheInUse();
    if (!cache)
      return;
    CMD command = makeCommand();
    cache->get(command);
    if (seekField(command, OFF))
      command >> value;
  }
  virtual void write(V value) {
    QCache *cache = cacheInUse();
    if (!cache)
      return;
    CMD command = makeCommand();
    cache->get(command);
    if (!seekField(command, OFF))
      return;
    command << value;
    cache->put(command);
  }

  // The command of the atom's class with the atom's address (default: all address bytes 0).
  virtual CMD makeCommand() const { return CMD(); }

  // Reads and writes `cache` alone from now on, without making it current.
  QCachedFieldAtom &on(QCache *cache) {
    pinned_ = true;
    pinnedCache_ = cache;
    return *this;
  }

  // The cache the atom was pointed at, else the current one.
  QCache *cacheInUse() const { return pinned_ ? pinnedCache_ : CacheUser::cache(); }

private:
  bool pinned_ = false;
  QCache *pinnedCache_ = nullptr;
};

template <class T, class CMD, std::uint16_t OFF> class QCachedNumericDataAtom : public QCachedFieldAtom<T, 0, CMD, OFF> {
public:
  using QCachedFieldAtom<T, 0, CMD, OFF>::QCachedFieldAtom;
};

template <class S, int LEN, class CMD, std::uint16_t OFF>
class QCachedStringDataAtom : public QCachedFieldAtom<STRING, LEN, CMD, OFF> {
  static_assert(std::is_same_v<S, STRING>);

public:
  using QCachedFieldAtom<STRING, LEN, CMD, OFF>::QCachedFieldAtom;
  void write(STRING value) override {
    STRING sized(LEN);
    sized = value;
    QCachedFieldAtom<STRING, LEN, CMD, OFF>::write(sized);
  }
};

template <class S, int LEN, class CMD, std::uint16_t OFF>
class QCachedStructureDataAtom : public QCachedFieldAtom<STRUCT, LEN, CMD, OFF> {
  static_assert(std::is_same_v<S, STRUCT>);

public:
  using QCachedFieldAtom<STRUCT, LEN, CMD, OFF>::QCachedFieldAtom;
  void write(STRUCT value) override {
    STRUCT sized(LEN);
    sized = value;
    QCachedFieldAtom<STRUCT, LEN, CMD, OFF>::write(sized);
  }
};

// Bits BIT..BIT+WIDTH-1 of the byte at OFF. The plain kind reads and writes the byte with two
// cache accesses; the addressed kinds change it on one local command.
template <class B, class CMD, std::uint16_t OFF, std::uint16_t BIT, std::uint16_t WIDTH>
class QCachedBitfieldDataAtom : public QCachedNumericDataAtom<std::uint8_t, CMD, OFF> {
  static_assert(std::is_same_v<B, unsigned char>);
  using Base = QCachedNumericDataAtom<std::uint8_t, CMD, OFF>;

public:
  using Base::Base;
  std::uint8_t get() const override {
    std::uint8_t value = 0;
    read(value);
    return value;
  }
  void read(std::uint8_t &value) const override {
    std::uint8_t byte = 0;
    Base::read(byte);
    value = BitfieldHelper<unsigned char>::extract(byte, BIT, WIDTH);
  }
  void write(std::uint8_t value) override {
    if (!oneCommand()) {
      std::uint8_t byte = 0;
      Base::read(byte);
      BitfieldHelper<unsigned char>::insert(byte, value, BIT, WIDTH);
      Base::write(byte);
      return;
    }
    QCache *cache = this->cacheInUse();
    if (!cache)
      return;
    CMD command = this->makeCommand();
    cache->get(command);
    if (!seekField(command, OFF))
      return;
    std::uint8_t byte = 0;
    command >> byte;
    BitfieldHelper<unsigned char>::insert(byte, value, BIT, WIDTH);
    command << byte;
    cache->put(command);
  }

protected:
  virtual bool oneCommand() const { return false; }
};

// ---- logical-drive kinds ----

constexpr int NoLogicalDrive = 187;

template <class Base> class LogicalDriveAddress : public Base {
public:
  LogicalDriveAddress() = default;
  explicit LogicalDriveAddress(int drive, QCache *cache = nullptr) : Base(cache), logicalDrive_(drive) {}
  // Points the atom at `cache` alone (null: it reads and writes nothing).
  LogicalDriveAddress &setCache(QCache *cache) {
    this->on(cache);
    return *this;
  }
  LogicalDriveAddress &setLogicalDrive(int drive) {
    logicalDrive_ = drive;
    return *this;
  }
  int getLogicalDrive() const { return logicalDrive_; }
  typename Base::command_type makeCommand() const override {
    return typename Base::command_type(static_cast<std::uint8_t>(logicalDrive_));
  }

protected:
  int logicalDrive_ = NoLogicalDrive;
};

template <class T, class CMD, std::uint16_t OFF>
class QLogicalDriveDataAtom : public LogicalDriveAddress<QCachedNumericDataAtom<T, CMD, OFF>> {
public:
  using LogicalDriveAddress<QCachedNumericDataAtom<T, CMD, OFF>>::LogicalDriveAddress;
};

template <class S, int LEN, class CMD, std::uint16_t OFF>
class QLogicalDriveStructureDataAtom : public LogicalDriveAddress<QCachedStructureDataAtom<S, LEN, CMD, OFF>> {
public:
  using LogicalDriveAddress<QCachedStructureDataAtom<S, LEN, CMD, OFF>>::LogicalDriveAddress;
};

template <class B, class CMD, std::uint16_t OFF, std::uint16_t BIT, std::uint16_t WIDTH>
class QLogicalDriveBitfieldDataAtom : public LogicalDriveAddress<QCachedBitfieldDataAtom<B, CMD, OFF, BIT, WIDTH>> {
public:
  using LogicalDriveAddress<QCachedBitfieldDataAtom<B, CMD, OFF, BIT, WIDTH>>::LogicalDriveAddress;

protected:
  bool oneCommand() const override { return true; }
};

// ---- physical-drive and bus kinds ----

template <class Base> class PhysicalDriveAddress : public Base {
public:
  PhysicalDriveAddress(std::uint8_t bus = 0, std::uint8_t target = 0, QCache *cache = nullptr)
      : Base(cache), bus_(bus), target_(target) {}
  std::uint8_t getBus() const { return bus_; }
  std::uint8_t getTarget() const { return target_; }
  void setBus(std::uint8_t bus) { bus_ = bus; }
  void setTarget(std::uint8_t target) { target_ = target; }
  typename Base::command_type makeCommand() const override {
    return typename Base::command_type(bus_, target_, makePhysicalDriveIndex(bus_, target_, this->cacheInUse()));
  }

protected:
  std::uint8_t bus_, target_;
};

template <class T, class CMD, std::uint16_t OFF>
class QPhysicalDriveDataAtom : public PhysicalDriveAddress<QCachedNumericDataAtom<T, CMD, OFF>> {
public:
  using PhysicalDriveAddress<QCachedNumericDataAtom<T, CMD, OFF>>::PhysicalDriveAddress;
};

template <class S, int LEN, class CMD, std::uint16_t OFF>
class QPhysicalDriveStringDataAtom : public PhysicalDriveAddress<QCachedStringDataAtom<S, LEN, CMD, OFF>> {
public:
  using PhysicalDriveAddress<QCachedStringDataAtom<S, LEN, CMD, OFF>>::PhysicalDriveAddress;
};

template <class S, int LEN, class CMD, std::uint16_t OFF>
class QPhysicalDriveStructureDataAtom : public PhysicalDriveAddress<QCachedStructureDataAtom<S, LEN, CMD, OFF>> {
public:
  using PhysicalDriveAddress<QCachedStructureDataAtom<S, LEN, CMD, OFF>>::PhysicalDriveAddress;
};

template <class B, class CMD, std::uint16_t OFF, std::uint16_t BIT, std::uint16_t WIDTH>
class QPhysicalDriveBitfieldDataAtom : public PhysicalDriveAddress<QCachedBitfieldDataAtom<B, CMD, OFF, BIT, WIDTH>> {
public:
  using PhysicalDriveAddress<QCachedBitfieldDataAtom<B, CMD, OFF, BIT, WIDTH>>::PhysicalDriveAddress;

protected:
  bool oneCommand() const override { return true; }
};

template <class B, class CMD, std::uint16_t OFF, std::uint16_t BIT, std::uint16_t WIDTH>
class QBusBitfieldDataAtom : public QCachedBitfieldDataAtom<B, CMD, OFF, BIT, WIDTH> {
public:
  QBusBitfieldDataAtom(std::uint8_t bus = 0, std::uint8_t second = 0, QCache *cache = nullptr)
      : QCachedBitfieldDataAtom<B, CMD, OFF, BIT, WIDTH>(cache), bus_(bus), secondAddress_(second) {}
  CMD makeCommand() const override { return CMD(bus_, secondAddress_); }

protected:
  bool oneCommand() const override { return true; }

private:
  std::uint8_t bus_, secondAddress_;
};

// ---- read-through and write-through kinds ----

// Reloads the field's bytes from the controller (the whole command when it is not loaded yet)
// and reads them; nothing happens when the atom's cache already reports failures.
template <class Atom, class V>
void readThroughField(QCachedDirectDataAtom &report, const Atom &atom, V &value, std::uint16_t length) {
  QCache *cache = atom.cacheInUse();
  if (QCachedDirectDataAtom::hasFailed(cache))
    return;
  auto command = atom.makeCommand();
  cache->loadPart(command, Atom::offset, length);
  if (QCachedDirectDataAtom::hasFailed(cache))
    return;
  if (seekField(command, Atom::offset)) {
    command >> value;
    report.setSucceeded(true);
  }
}

// Gets the command, writes the field and sends the command at once; succeeds when no failure
// was recorded on the way.
template <class Atom, class V> void writeThroughField(QCachedDirectDataAtom &report, const Atom &atom, const V &value) {
  bool ok = false;
  QCache *cache = atom.cacheInUse();
  if (!QCachedDirectDataAtom::hasFailed(cache)) {
    auto command = atom.makeCommand();
    cache->get(command);
    if (!QCachedDirectDataAtom::hasFailed(cache) && seekField(command, Atom::offset)) {
      command << value;
      if constexpr (std::is_same_v<decltype(command), QCmdBlinkDriveTrayLEDs>)
        cache->writeBlinkDriveTrayLEDs(command);
      else
        cache->write(command);
      ok = !QCachedDirectDataAtom::hasFailed(cache);
    }
  }
  report.setSucceeded(ok);
}

template <class T, class CMD, std::uint16_t OFF>
class QCachedReadThruNumericDataAtom : public QCachedDirectDataAtom, public QCachedNumericDataAtom<T, CMD, OFF> {
public:
  explicit QCachedReadThruNumericDataAtom(QCache *cache = nullptr) : QCachedNumericDataAtom<T, CMD, OFF>(cache) {}
  bool isValid() const override { return QCachedDirectDataAtom::isValid(this->cacheInUse()); }
  virtual void readThrough(T &value) { readThroughField(*this, *this, value, sizeof(T)); }
  T get() const override {
    T value{};
    const_cast<QCachedReadThruNumericDataAtom *>(this)->readThrough(value);
    return value;
  }
};

template <class B, class CMD, std::uint16_t OFF, std::uint16_t BIT, std::uint16_t WIDTH>
class QCachedReadThruBitfieldDataAtom : public QCachedDirectDataAtom,
                                        public QCachedBitfieldDataAtom<B, CMD, OFF, BIT, WIDTH> {
public:
  explicit QCachedReadThruBitfieldDataAtom(QCache *cache = nullptr)
      : QCachedBitfieldDataAtom<B, CMD, OFF, BIT, WIDTH>(cache) {}
  bool isValid() const override { return QCachedDirectDataAtom::isValid(this->cacheInUse()); }
  virtual void readThrough(std::uint8_t &value) {
    std::uint8_t byte = 0;
    readThroughField(*this, *this, byte, 1);
    value = BitfieldHelper<unsigned char>::extract(byte, BIT, WIDTH);
  }
  std::uint8_t get() const override {
    std::uint8_t value = 0;
    const_cast<QCachedReadThruBitfieldDataAtom *>(this)->readThrough(value);
    return value;
  }
};

template <class T, class CMD, std::uint16_t OFF>
class QLogicalDriveReadThruDataAtom : public QCachedDirectDataAtom, public QLogicalDriveDataAtom<T, CMD, OFF> {
public:
  QLogicalDriveReadThruDataAtom() = default;
  explicit QLogicalDriveReadThruDataAtom(int drive, QCache *cache = nullptr)
      : QLogicalDriveDataAtom<T, CMD, OFF>(drive, cache) {}
  bool isValid() const override { return QCachedDirectDataAtom::isValid(this->cacheInUse()); }
  void readThrough(T &value) { readThroughField(*this, *this, value, sizeof(T)); }
  T get() const override {
    T value{};
    const_cast<QLogicalDriveReadThruDataAtom *>(this)->readThrough(value);
    return value;
  }
};

template <class T, class CMD, std::uint16_t OFF>
class QCachedWriteThruNumericDataAtom : public QCachedDirectDataAtom, public QCachedNumericDataAtom<T, CMD, OFF> {
public:
  explicit QCachedWriteThruNumericDataAtom(QCache *cache = nullptr) : QCachedNumericDataAtom<T, CMD, OFF>(cache) {}
  bool isValid() const override { return QCachedDirectDataAtom::isValid(this->cacheInUse()); }
  void write(T value) override { writeThroughField(*this, *this, value); }
};

template <class S, int LEN, class CMD, std::uint16_t OFF>
class QWriteThruCachedStructureDataAtom : public QCachedDirectDataAtom,
                                          public QCachedStructureDataAtom<S, LEN, CMD, OFF> {
public:
  explicit QWriteThruCachedStructureDataAtom(QCache *cache = nullptr)
      : QCachedStructureDataAtom<S, LEN, CMD, OFF>(cache) {}
  bool isValid() const override { return QCachedDirectDataAtom::isValid(this->cacheInUse()); }
  void write(STRUCT value) override {
    STRUCT sized(LEN);
    sized = value;
    writeThroughField(*this, *this, sized);
  }
};

// Reads and writes one logical-drive sector directly, with a private executor: the cache's
// holders and failure list are not touched.
template <class S, int LEN, class CMD, std::uint16_t OFF>
class QLogicalDriveSectorDirectStructureDataAtom : public QCachedDirectDataAtom,
                                                   public QLogicalDriveStructureDataAtom<S, LEN, CMD, OFF> {
  using Base = QLogicalDriveStructureDataAtom<S, LEN, CMD, OFF>;

public:
  QLogicalDriveSectorDirectStructureDataAtom(int drive, int sector, QCache *cache = nullptr)
      : Base(drive, cache), sector_(sector) {}
  bool isValid() const override { return QCachedDirectDataAtom::isValid(this->cacheInUse()); }
  CMD makeCommand() const override {
    return CMD(static_cast<std::uint8_t>(this->logicalDrive_), static_cast<std::uint32_t>(sector_));
  }
  void read(STRUCT &value) const override {
    auto *self = const_cast<QLogicalDriveSectorDirectStructureDataAtom *>(this);
    bool ok = false;
    if (QCache *cache = this->cacheInUse()) {
      CMD command = makeCommand();
      CommandExecutor executor = cache->executor();
      executor.loadPart(command, OFF, LEN);
      if (!executor.hasErrors() && seekField(command, OFF)) {
        command >> value;
        ok = true;
      }
    }
    self->setSucceeded(ok);
  }
  void write(STRUCT value) override {
    bool ok = false;
    if (QCache *cache = this->cacheInUse()) {
      CMD command = makeCommand();
      CommandExecutor executor = cache->executor();
      executor.loadPart(command, OFF, LEN);
      if (!executor.hasErrors() && seekField(command, OFF)) {
        STRUCT sized(LEN);
        sized = value;
        command << sized;
        executor.sendAlways(command);
        ok = !executor.hasErrors();
      }
    }
    setSucceeded(ok);
  }
  int getSector() const { return sector_; }

private:
  int sector_;
};

// ---- atoms over a command source ----

template <class CMD> class ICommandSource {
public:
  virtual ~ICommandSource() = default;
  virtual bool isValid() const { return true; }
  virtual void load(CMD &command) = 0;
  virtual void store(const CMD &command) = 0;
};

template <class T, int LEN, class CMD, std::uint16_t OFF> class QGenericDataAtom {
public:
  explicit QGenericDataAtom(ICommandSource<CMD> *source = nullptr) : source_(source) {}
  virtual ~QGenericDataAtom() = default;
  virtual bool isValid() const { return source_ != nullptr; }
  virtual T get() const {
    T value = atomZero<T, LEN>();
    read(value);
    return value;
  }
  virtual void read(T &value) const {
    if (!source_)
      return;
    CMD command;
    source_->load(command);
    if (seekField(command, OFF))
      command >> value;
  }
  virtual void write(T value) {
    if (!source_)
      return;
    CMD command;
    source_->load(command);
    if (!seekField(command, OFF))
      return;
    if constexpr (std::is_same_v<T, STRUCT> || std::is_same_v<T, STRING>) {
      T sized(LEN);
      sized = value;
      command << sized;
    } else {
      command << value;
    }
    source_->store(command);
  }

private:
  ICommandSource<CMD> *source_;
};

#endif
