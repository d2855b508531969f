/*
 * Numbers errors by creation, merges the objects they concern, and walks an error list through a
 * bit filter of codes. Tags draw on process-wide counters shared by all errors. An iterator holds
 * positions in the list, not copies, so the list must outlive it. Each select call replaces the
 * earlier selection; skipping happens only in isValid and ++, so select first and call isValid
 * before dereferencing.
 */
#include "model/commands/error.h"

namespace {
std::uint16_t gNextTag = 0;
std::uint16_t gLiveTags = 0;
} // namespace

QTag::QTag() : value_(gNextTag) {
  ++gNextTag;
  ++gLiveTags;
}

// A copy keeps the number of its source but counts as live, so errors held in a list keep the
// numbering from restarting.
QTag::QTag(const QTag &other) : value_(other.value_) { ++gLiveTags; }

QTag::~QTag() {
  // Numbering restarts at 0 once no tag is left; until then a new tag cannot restart below those
  // still held.
  if (--gLiveTags == 0)
    gNextTag = 0;
}

std::uint16_t QTag::nextValue() { return gNextTag; }
std::uint16_t QTag::liveCount() { return gLiveTags; }

void QError::mergeFocus(const QError &focus) {
  physicalDrives_.insertAll(focus.physicalDrives_);
  logicalDrives_.insertAll(focus.logicalDrives_);
  arrays_.insertAll(focus.arrays_);
  controllers_.insertAll(focus.controllers_);
}

bool QErrorList::containsCode(std::int32_t code) const {
  for (const QError &e : errors_)
    if (e.code() == code)
      return true;
  return false;
}

QErrorIterator QErrorList::errors() const { return QErrorIterator(errors_.begin(), errors_.end()); }

void QErrorList::addFocus(const QError &focus) {
  for (QError &e : errors_)
    e.mergeFocus(focus);
}

QErrorIterator::QErrorIterator(QErrorList::const_iterator current, QErrorList::const_iterator end)
    : current_(current), end_(end), filter_(std::make_unique<std::array<std::array<std::uint8_t, GroupBytes>, Groups>>()) {
  fill(0xFF);
}

void QErrorIterator::fill(std::uint8_t byte) {
  for (auto &group : *filter_)
    group.fill(byte);
}

void QErrorIterator::set(std::uint16_t code, bool on) {
  unsigned group = code >> 8, bit = code & 0xFF;
  if (group >= Groups || bit >= UsedBits)
    return;
  // Code 526 is 0x020E: group 2, bit 14, so byte 1 with mask 0x40.
  std::uint8_t &b = (*filter_)[group][bit / 8];
  std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit % 8));
  b = on ? static_cast<std::uint8_t>(b | mask) : static_cast<std::uint8_t>(b & ~mask);
}

bool QErrorIterator::isSelected(std::uint16_t code) const {
  unsigned group = code >> 8, bit = code & 0xFF;
  if (group >= Groups || bit >= UsedBits)
    return false;
  return ((*filter_)[group][bit / 8] >> (bit % 8)) & 1;
}

void QErrorIterator::selectCodes(const std::uint16_t *codes, int count) {
  fill(0);
  for (int i = 0; i < count; ++i)
    set(codes[i], true);
}

void QErrorIterator::selectAllCodesExcept(const std::uint16_t *codes, int count) {
  fill(0xFF);
  for (int i = 0; i < count; ++i)
    set(codes[i], false);
}

void QErrorIterator::selectCodeRange(std::uint16_t first, std::uint16_t last) {
  fill(0);
  // The counter is wider than the codes: with last at 0xFFFF a 16-bit one would wrap to 0 and
  // never end. A first above last selects nothing.
  for (std::uint32_t n = first; n <= last; ++n)
    set(static_cast<std::uint16_t>(n), true);
}

void QErrorIterator::selectAllCodesExceptRange(std::uint16_t first, std::uint16_t last) {
  fill(0xFF);
  for (std::uint32_t n = first; n <= last; ++n)
    set(static_cast<std::uint16_t>(n), false);
}

// A code outside 0..65535 cannot be represented in the filter and counts as not selected.
static bool selectedCode(const QErrorIterator &it, std::int32_t code) {
  return code >= 0 && code <= 0xFFFF && it.isSelected(static_cast<std::uint16_t>(code));
}

void QErrorIterator::skipUnselected() {
  while (current_ != end_ && !selectedCode(*this, current_->code()))
    ++current_;
}

bool QErrorIterator::isValid() {
  skipUnselected();
  return current_ != end_;
}

QErrorIterator &QErrorIterator::operator++() {
  if (current_ != end_)
    ++current_;
  skipUnselected();
  return *this;
}
