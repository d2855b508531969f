/*
 * Implements command buffers whose copies share one block of bytes until a write. A typed write
 * checks the range, gives the handle storage of its own if others share it, and then copies at the
 * cursor; a typed read checks the range and the loaded flag first. Failed transfers through the
 * stream operators are silent, so callers who need to know use readBytes and writeBytes. The
 * reference count is a plain int, so handles that share storage need outside locking across
 * threads.
 */
#include "model/commands/cow_buffer.h"

#include <algorithm>

bool holdsData(const std::uint8_t *data, int size) {
  if (!data)
    return false;
  int differing = 0;
  // The third differing byte ends the scan: 01 02 DD DD gives false, 01 02 03 DD gives true.
  for (int i = 0; i < size; ++i)
    if (data[i] != FillByte && ++differing > 2)
      return true;
  return false;
}

// Answers null for a size of zero or less, which is why the copying code tests the size before
// memcpy.
static std::uint8_t *newFilled(int size) {
  if (size <= 0)
    return nullptr;
  auto *p = new std::uint8_t[static_cast<std::size_t>(size)];
  std::memset(p, FillByte, static_cast<std::size_t>(size));
  return p;
}

// QBasicBuffer

QBasicBuffer::QBasicBuffer(int size) : data_(newFilled(size)), size_(size < 0 ? 0 : size) {}

QBasicBuffer::QBasicBuffer(const QBasicBuffer &other)
    : QSignature(other), data_(newFilled(other.size_)), size_(other.size_) {
  if (size_)
    std::memcpy(data_, other.data_, static_cast<std::size_t>(size_));
}

QBasicBuffer &QBasicBuffer::operator=(const QBasicBuffer &other) {
  if (this == &other)
    return *this;
  // The self-assignment test above must come first, or this would free the bytes about to be
  // copied.
  delete[] data_;
  size_ = other.size_;
  data_ = newFilled(size_);
  if (size_)
    std::memcpy(data_, other.data_, static_cast<std::size_t>(size_));
  return *this;
}

QBasicBuffer::~QBasicBuffer() {
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

bool QBasicBuffer::isValid() const { return QSignature::isValid() && data_ && size_ > 0; }

// With size 10, offset 8 and length 4, two bytes are copied and two stay 0xDD. An offset past the
// end gives fill bytes only.
QBasicBuffer QBasicBuffer::slice(std::uint16_t offset, std::uint16_t length) const {
  QBasicBuffer out(length);
  // Only the part that lies inside this buffer is copied; the rest keeps the fill byte.
  int avail = std::max(0, std::min<int>(length, size_ - offset));
  if (avail > 0)
    std::memcpy(out.data_, data_ + offset, static_cast<std::size_t>(avail));
  return out;
}

// QRefCountBuffer

QRefCountBuffer::QRefCountBuffer(int size) : count_(1), size_(size < 0 ? 0 : size), data_(newFilled(size)) {}

QRefCountBuffer::QRefCountBuffer(const QRefCountBuffer &other)
    : QSignature(other), count_(1), size_(other.size_), data_(newFilled(other.size_)) {
  if (size_)
    std::memcpy(data_, other.data_, static_cast<std::size_t>(size_));
}

QRefCountBuffer::~QRefCountBuffer() {
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

bool QRefCountBuffer::isValid() const { return QSignature::isValid() && data_ && count_ > 0 && size_ > 0; }

// May delete the object, so the caller must not use its pointer afterwards. Storage must come from
// new.
void QRefCountBuffer::release() {
  if (--count_ == 0)
    delete this;
}

QRefCountBuffer *QRefCountBuffer::unshare() {
  if (count_ == 1)
    return this;
  --count_;
  return new QRefCountBuffer(*this);
}

// Overridden so that the copy keeps the loaded flag, which the base version would drop. The
// release cannot delete the source here, as at least one other reference remains.
QControlledRefCountBuffer *QControlledRefCountBuffer::unshare() {
  if (count() == 1)
    return this;
  auto *copy = new QControlledRefCountBuffer(*this);
  release();
  return copy;
}

// QCOWBuffer

QCOWBuffer::QCOWBuffer(int size) : storage_(new QControlledRefCountBuffer(size)), cursor_(0) {}

QCOWBuffer::QCOWBuffer(const QCOWBuffer &other)
    : QSignature(other), storage_(other.storage_), cursor_(other.cursor_) {
  if (storage_)
    storage_->addRef();
}

QCOWBuffer &QCOWBuffer::operator=(const QCOWBuffer &other) {
  if (this == &other)
    return *this;
  if (other.storage_)
    other.storage_->addRef();
  if (storage_)
    storage_->release();
  storage_ = other.storage_;
  cursor_ = other.cursor_;
  return *this;
}

QCOWBuffer::~QCOWBuffer() {
  if (storage_)
    storage_->release();
  storage_ = nullptr;
  cursor_ = -1;
}

bool QCOWBuffer::isValid() const {
  return QSignature::isValid() && storage_ && cursor_ >= 0 && cursor_ < storage_->size() && storage_->isValid();
}

// An offset equal to the size is refused too. The cursor then stays where it was, and the next
// transfer happens at that old place.
QCOWBuffer &QCOWBuffer::seek(int offset) {
  if (offset >= 0 && offset < size())
    cursor_ = offset;
  return *this;
}

void QCOWBuffer::makeUnique() {
  if (storage_)
    storage_ = storage_->unshare();
}

void QCOWBuffer::setLoaded(bool loaded) {
  if (storage_)
    storage_->setLoaded(loaded);
}

// With size 8 and cursor 6, two bytes fit (end 8) but three do not (end 9).
bool QCOWBuffer::fits(int n) const {
  long end = static_cast<long>(cursor_) + n;
  return storage_ && cursor_ >= 0 && end >= 0 && end <= storage_->size();
}

bool QCOWBuffer::readBytes(void *out, int n) const {
  if (!fits(n) || !storage_->isLoaded())
    return false;
  if (n > 0)
    std::memcpy(out, storage_->data() + cursor_, static_cast<std::size_t>(n));
  return true;
}

bool QCOWBuffer::writeBytes(const void *in, int n) {
  if (!fits(n))
    return false;
  // Done only after the range check, so a refused write leaves the storage shared.
  makeUnique();
  if (n > 0)
    std::memcpy(storage_->data() + cursor_, in, static_cast<std::size_t>(n));
  return true;
}

QCOWBuffer &QCOWBuffer::operator>>(bool &value) {
  std::uint8_t b;
  if (readBytes(&b, 1))
    value = b != 0;
  return *this;
}

QCOWBuffer &QCOWBuffer::operator<<(const bool &value) {
  std::uint8_t b = value ? 1 : 0;
  writeBytes(&b, 1);
  return *this;
}

QCOWBuffer &QCOWBuffer::operator>>(QBasicBuffer &value) {
  readBytes(value.data(), value.size());
  return *this;
}

QCOWBuffer &QCOWBuffer::operator<<(const QBasicBuffer &value) {
  writeBytes(value.data(), value.size());
  return *this;
}

// Repeats the checks of readBytes because fill takes its bytes straight from the storage.
QCOWBuffer &QCOWBuffer::operator>>(STRING &value) {
  if (fits(value.width()) && isLoaded())
    value.fill(storage_->data() + cursor_);
  return *this;
}

QCOWBuffer &QCOWBuffer::operator<<(const STRING &value) {
  writeBytes(value.c_str(), value.width());
  return *this;
}

QCOWBuffer &QCOWBuffer::operator>>(STRUCT &value) {
  if (fits(value.length()) && isLoaded())
    value = STRUCT(storage_->data() + cursor_, value.length());
  return *this;
}

QCOWBuffer &QCOWBuffer::operator<<(const STRUCT &value) {
  writeBytes(value.data(), value.length());
  return *this;
}
