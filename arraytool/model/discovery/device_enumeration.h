// Device enumeration: the device-access library's probing calls as a forward iteration over the
// devices of one host that match a device-identity table.
//
// An iterator owns the probing state and the library's per-device record; an extractor knows how
// to probe one kind of bus (EISA slots, PCI functions, targets behind a fibre host adapter) and how
// to match what it finds against the rows. Each position yields a `YSKADevice`: the handle under
// which the library registered the device, and the creator of the row it matched. Dereferencing
// registers a device that has no handle yet; the record keeps the handle, so a second dereference
// at the same position registers nothing.
#ifndef ZRV_ARRAYTOOL_MODEL_DISCOVERY_DEVICE_ENUMERATION_H
#define ZRV_ARRAYTOOL_MODEL_DISCOVERY_DEVICE_ENUMERATION_H

#include "discovery/device_identity.h"
#include "lcalltbl.h"
#include "model/commands/signature.h"

#include <cstdint>
#include <memory>
#include <vector>

// What every creator implements.
class YSKADeviceSetup {
public:
  virtual void setup(std::uint16_t handle) = 0;
  virtual ~YSKADeviceSetup() = default;
  virtual bool isValid() const { return true; }
};

class YSKADevice {
public:
  YSKADevice() = default;
  YSKADevice(std::uint16_t handle, YSKADeviceSetup *setup) : handle_(handle), setup_(setup) {}
  std::uint16_t handle() const { return handle_; }
  YSKADeviceSetup *creator() const { return setup_; }
  void setup() const {
    if (setup_)
      setup_->setup(handle_);
  }

private:
  std::uint16_t handle_ = 0;
  YSKADeviceSetup *setup_ = nullptr;
};

// The library's per-device record, created with the call table; copies and destruction clone and
// release its fibre wrappers through the library.
class ControllerRecord {
public:
  explicit ControllerRecord(const CallTable *table);
  ControllerRecord(const ControllerRecord &other);
  ControllerRecord &operator=(const ControllerRecord &other);
  ~ControllerRecord();

  ControllerContext &context() { return context_; }
  const ControllerContext &context() const { return context_; }
  const CallTable *table() const { return table_; }
  std::uint8_t *bytes() { return reinterpret_cast<std::uint8_t *>(&context_); }
  const std::uint8_t *bytes() const { return reinterpret_cast<const std::uint8_t *>(&context_); }

private:
  void cloneWrappers();
  void releaseWrappers();
  ControllerContext context_{};
  const CallTable *table_;
};
static_assert(sizeof(ControllerContext) == 148);

// The rows of one iteration, shared by copies of the iterator.
using IdentityRows = std::shared_ptr<std::vector<DeviceIdentity>>;

class YSKADeviceXtor {
public:
  YSKADeviceXtor(std::uint16_t hostHandle, const IdentityRows &rows, const CallTable *table);
  YSKADeviceXtor(const YSKADeviceXtor &other);
  YSKADeviceXtor &operator=(const YSKADeviceXtor &) = delete;
  virtual ~YSKADeviceXtor();
  virtual bool extract(ControllerRecord &record, std::uint8_t &row) = 0;
  virtual YSKADeviceXtor *clone() const = 0;

protected:
  // Starts a probe from the fresh template record.
  void freshRecord(ControllerRecord &record) const;
  std::uint8_t rowCount() const { return rows_ ? static_cast<std::uint8_t>(rows_->size()) : 0; }
  const DeviceIdentity &rowAt(std::size_t i) const { return (*rows_)[i]; }

  std::uint16_t hostHandle_;
  IdentityRows rows_;
  const CallTable *table_;
};

class YSKANullDeviceXtor : public YSKADeviceXtor {
public:
  YSKANullDeviceXtor() : YSKADeviceXtor(0, nullptr, nullptr) {}
  bool extract(ControllerRecord &, std::uint8_t &) override { return false; }
  YSKADeviceXtor *clone() const override { return new YSKANullDeviceXtor(*this); }
};

class YSKAEisaDeviceXtor : public YSKADeviceXtor {
public:
  using YSKADeviceXtor::YSKADeviceXtor;
  bool extract(ControllerRecord &record, std::uint8_t &row) override;
  YSKADeviceXtor *clone() const override { return new YSKAEisaDeviceXtor(*this); }

private:
  std::uint8_t slot_ = 0;
};

class YSKAPciDeviceXtor : public YSKADeviceXtor {
public:
  using YSKADeviceXtor::YSKADeviceXtor;
  bool extract(ControllerRecord &record, std::uint8_t &row) override;
  YSKADeviceXtor *clone() const override { return new YSKAPciDeviceXtor(*this); }
  // Whether a probed function matches a row.
  static bool matches(const ControllerRecord &record, const DeviceIdentity &row);

private:
  bool probe(ControllerRecord &record, const DeviceIdentity &row);
  std::uint8_t row_ = 0;
  std::uint32_t index_ = 0;
};

class YSKAFcDeviceXtor : public YSKADeviceXtor {
public:
  YSKAFcDeviceXtor(std::uint16_t hostHandle, const IdentityRows &rows, const CallTable *table, std::uint16_t hbaHandle)
      : YSKADeviceXtor(hostHandle, rows, table), hbaHandle_(hbaHandle) {}
  bool extract(ControllerRecord &record, std::uint8_t &row) override;
  YSKADeviceXtor *clone() const override { return new YSKAFcDeviceXtor(*this); }
  // Whether a target's inquiry identity matches a row.
  static bool matches(const ControllerRecord &record, const DeviceIdentity &row);

private:
  std::uint8_t target_ = 0;
  std::uint16_t hbaHandle_;
  bool more_ = true;
};

class YSKADeviceIterator {
public:
  YSKADeviceIterator() = default;
  YSKADeviceIterator(const DeviceIdentity *first, const DeviceIdentity *last, const CallTable *table,
                     std::uint16_t hostHandle);
  YSKADeviceIterator(const YSKADeviceIterator &other);
  YSKADeviceIterator &operator=(const YSKADeviceIterator &) = delete;
  virtual ~YSKADeviceIterator();

  bool atEnd() const { return !record_; }
  YSKADeviceIterator &operator++() {
    advance();
    return *this;
  }
  YSKADevice operator*();
  // Equal only when both are at their end.
  bool operator==(const YSKADeviceIterator &other) const { return atEnd() && other.atEnd(); }
  bool operator!=(const YSKADeviceIterator &other) const { return !(*this == other); }

protected:
  virtual bool fetchNext(ControllerRecord &record, std::uint8_t &row) = 0;
  void advance();

  std::uint16_t hostHandle_ = 0;
  IdentityRows rows_;
  const CallTable *table_ = nullptr;
  std::unique_ptr<ControllerRecord> record_;
  std::uint8_t row_ = 0;
};

class YSKALocalDeviceIterator : public YSKADeviceIterator {
public:
  YSKALocalDeviceIterator();
  YSKALocalDeviceIterator(const DeviceIdentity *first, const DeviceIdentity *last, const CallTable *table,
                          std::uint16_t hostHandle);
  YSKALocalDeviceIterator(const YSKALocalDeviceIterator &other);
  ~YSKALocalDeviceIterator() override;

protected:
  bool fetchNext(ControllerRecord &record, std::uint8_t &row) override;

private:
  bool switchedToPci_ = false;
  std::unique_ptr<YSKADeviceXtor> xtor_;
};

class YSKARemoteDeviceIterator : public YSKADeviceIterator {
public:
  YSKARemoteDeviceIterator();
  YSKARemoteDeviceIterator(std::uint16_t hbaHandle, const DeviceIdentity *first, const DeviceIdentity *last,
                           const CallTable *table, std::uint16_t hostHandle);
  YSKARemoteDeviceIterator(const YSKARemoteDeviceIterator &other);
  ~YSKARemoteDeviceIterator() override;

protected:
  bool fetchNext(ControllerRecord &record, std::uint8_t &row) override;

private:
  std::unique_ptr<YSKADeviceXtor> xtor_;
  std::uint16_t hbaHandle_ = 0;
};

// Targets behind an adapter that the library has not registered before. The second constructor
// does not advance (a derived kind advances itself).
class YSKARemoteNewDeviceIterator : public YSKADeviceIterator {
public:
  YSKARemoteNewDeviceIterator();
  YSKARemoteNewDeviceIterator(std::uint16_t hbaHandle, const DeviceIdentity *first, const DeviceIdentity *last,
                              const CallTable *table, std::uint16_t hostHandle);
  struct NoAdvance {};
  YSKARemoteNewDeviceIterator(std::uint16_t hbaHandle, const DeviceIdentity *first, const DeviceIdentity *last,
                              const CallTable *table, std::uint16_t hostHandle, NoAdvance);
  YSKARemoteNewDeviceIterator(const YSKARemoteNewDeviceIterator &other);
  ~YSKARemoteNewDeviceIterator() override;
  virtual bool hasHost() const { return hbaHandle_ != 0; }

protected:
  bool fetchNext(ControllerRecord &record, std::uint8_t &row) override;
  std::unique_ptr<YSKADeviceXtor> xtor_;
  std::uint16_t hbaHandle_ = 0;
};

// New targets and targets that logged in again; the library forgets a re-logged target's handle
// before it is yielded.
class YSKARemoteNewAndReloggedDeviceIterator : public YSKARemoteNewDeviceIterator {
public:
  YSKARemoteNewAndReloggedDeviceIterator() = default;
  YSKARemoteNewAndReloggedDeviceIterator(std::uint16_t hbaHandle, const DeviceIdentity *first,
                                         const DeviceIdentity *last, const CallTable *table,
                                         std::uint16_t hostHandle);

protected:
  bool fetchNext(ControllerRecord &record, std::uint8_t &row) override;
};

// Devices the library reports as inactive.
class QInactiveDevicesIterator {
public:
  QInactiveDevicesIterator() = default;
  explicit QInactiveDevicesIterator(const CallTable *table);
  virtual ~QInactiveDevicesIterator() = default;
  virtual bool isValid() const { return signature_.isValid() && current_ && next_ && table_; }
  QInactiveDevicesIterator &operator++() {
    advance();
    return *this;
  }
  const ControllerRecord &operator*() const { return *current_; }
  bool operator==(const QInactiveDevicesIterator &other) const { return !hasDevice_ && !other.hasDevice_; }
  bool operator!=(const QInactiveDevicesIterator &other) const { return !(*this == other); }

private:
  void advance();
  CSignature signature_;
  bool hasDevice_ = false;
  std::unique_ptr<ControllerRecord> current_, next_;
  const CallTable *table_ = nullptr;
};

class YSKADeviceEnumerator {
public:
  YSKADeviceEnumerator(const CallTable *table, std::uint16_t hostHandle) : table_(table), hostHandle_(hostHandle) {}
  YSKALocalDeviceIterator begin(const DeviceIdentity *first, const DeviceIdentity *last) const {
    return YSKALocalDeviceIterator(first, last, table_, hostHandle_);
  }
  YSKALocalDeviceIterator end() const { return YSKALocalDeviceIterator(); }
  YSKARemoteDeviceIterator remoteBegin(std::uint16_t hbaHandle, const DeviceIdentity *first,
                                       const DeviceIdentity *last) const {
    return YSKARemoteDeviceIterator(hbaHandle, first, last, table_, hostHandle_);
  }
  YSKARemoteDeviceIterator remoteEnd() const { return YSKARemoteDeviceIterator(); }

private:
  const CallTable *table_;
  std::uint16_t hostHandle_;
};

#endif
