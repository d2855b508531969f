// Command buffers.
//
// Every controller command keeps the bytes it exchanges with the controller in a fixed-size
// buffer. New buffers are filled with 0xDD; a buffer "holds data" when more than two of its bytes
// differ from 0xDD. `QCOWBuffer` is a copy-on-write handle on shared, reference-counted storage:
// copies share the bytes and the loaded flag until one of them writes. Typed readers copy only
// from loaded storage and only inside the buffer; typed writers unshare first and never change the
// loaded flag. The cursor is not moved by reads or writes.
#ifndef ZRV_ARRAYTOOL_MODEL_COW_BUFFER_H
#define ZRV_ARRAYTOOL_MODEL_COW_BUFFER_H

#include "model/commands/shared_storage_records.h"
#include "model/commands/signature.h"
#include "model/commands/values.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

constexpr std::uint8_t FillByte = 0xDD;

// True when more than two of the `size` bytes differ from the fill byte.
bool holdsData(const std::uint8_t *data, int size);

// A plain owned scratch buffer.
class QBasicBuffer : public QSignature {
public:
  explicit QBasicBuffer(int size);
  QBasicBuffer(const QBasicBuffer &other);
  QBasicBuffer &operator=(const QBasicBuffer &other);
  ~QBasicBuffer() override;

  bool isValid() const override;
  // `length` bytes copied from `offset`; the caller keeps the range inside the buffer.
  QBasicBuffer slice(std::uint16_t offset, std::uint16_t length) const;
  int size() const { return size_; }
  std::uint8_t *data() { return data_; }
  const std::uint8_t *data() const { return data_; }
  bool hasData() const { return holdsData(data_, size_); }

private:
  std::uint8_t *data_;
  int size_;
};

// Reference-counted byte storage.
class QRefCountBuffer : public QSignature {
public:
  explicit QRefCountBuffer(int size);
  QRefCountBuffer(const QRefCountBuffer &other);
  QRefCountBuffer &operator=(const QRefCountBuffer &) = delete;
  ~QRefCountBuffer() override;

  bool isValid() const override;
  // Itself when this is the only reference; otherwise one reference fewer and a new copy.
  virtual QRefCountBuffer *unshare();

  void addRef() { ++count_; }
  void release();
  std::uint8_t *data() { return data_; }
  const std::uint8_t *data() const { return data_; }
  int size() const { return size_; }
  int count() const { return count_; }
  bool hasData() const { return holdsData(data_, size_); }

private:
  int count_;
  int size_;
  std::uint8_t *data_;
};

// Storage plus the loaded flag: its bytes are the result of a successful controller call.
class QControlledRefCountBuffer : public QRefCountBuffer {
public:
  explicit QControlledRefCountBuffer(int size) : QRefCountBuffer(size) {}
  QControlledRefCountBuffer(const QControlledRefCountBuffer &other) = default;

  QControlledRefCountBuffer *unshare() override;
  bool isLoaded() const { return loaded_; }
  void setLoaded(bool loaded) { loaded_ = loaded; }

private:
  bool loaded_ = false;
};

// Types that the typed readers and writers copy as their own bytes.
template <class T>
concept PlainBufferValue =
    std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, QWord128> || std::is_same_v<T, ACLEntriesData> ||
    std::is_same_v<T, LoggedInDevices> || std::is_same_v<T, ConnectionNameWWNEntriesMap> ||
    std::is_same_v<T, ReportHostModesData> || std::is_same_v<T, HostAttributesData> ||
    std::is_same_v<T, Vlp2ACLEntriesData> || std::is_same_v<T, QTargetGroupWord>;

// The copy-on-write handle with a cursor.
class QCOWBuffer : public QSignature {
public:
  explicit QCOWBuffer(int size);
  QCOWBuffer(const QCOWBuffer &other);
  QCOWBuffer &operator=(const QCOWBuffer &other);
  ~QCOWBuffer() override;

  bool isValid() const override;
  int size() const { return storage_ ? storage_->size() : 0; }
  int cursor() const { return cursor_; }
  // Sets the cursor when 0 <= offset < size; otherwise leaves it.
  QCOWBuffer &seek(int offset);
  void makeUnique();
  bool isLoaded() const { return storage_ && storage_->isLoaded(); }
  // Marks the shared storage, so every handle on it.
  void setLoaded(bool loaded);
  bool hasData() const { return storage_ && storage_->hasData(); }

  // Read-only view of the bytes (tests and diagnostics).
  const std::uint8_t *bytes() const { return storage_ ? storage_->data() : nullptr; }
  // The number of handles sharing this handle's storage.
  int shareCount() const { return storage_ ? storage_->count() : 0; }
  bool sharesStorageWith(const QCOWBuffer &other) const { return storage_ == other.storage_; }

  template <PlainBufferValue T> QCOWBuffer &operator>>(T &value) {
    readBytes(&value, static_cast<int>(sizeof(T)));
    return *this;
  }
  template <PlainBufferValue T> QCOWBuffer &operator<<(const T &value) {
    writeBytes(&value, static_cast<int>(sizeof(T)));
    return *this;
  }
  QCOWBuffer &operator>>(bool &value);
  QCOWBuffer &operator<<(const bool &value);
  QCOWBuffer &operator>>(QBasicBuffer &value);
  QCOWBuffer &operator<<(const QBasicBuffer &value);
  QCOWBuffer &operator>>(STRING &value);
  QCOWBuffer &operator<<(const STRING &value);
  QCOWBuffer &operator>>(STRUCT &value);
  QCOWBuffer &operator<<(const STRUCT &value);

  // The raw forms: copy n bytes at the cursor under the reader and writer rules.
  bool readBytes(void *out, int n) const;
  bool writeBytes(const void *in, int n);

private:
  bool fits(int n) const;

  QControlledRefCountBuffer *storage_;
  int cursor_;
};

#endif
