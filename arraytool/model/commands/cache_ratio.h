// A read/write cache ratio in percent. Valid while alive with both parts at 0 or more and their
// sum at most 100 (signed arithmetic); a split below 100 is valid.
#ifndef ZRV_ARRAYTOOL_MODEL_CACHE_RATIO_H
#define ZRV_ARRAYTOOL_MODEL_CACHE_RATIO_H

#include "model/commands/signature.h"

class QCacheRatio {
public:
  QCacheRatio() = default;
  QCacheRatio(int read, int write) : read_(read), write_(write) {}

  int getRead() const { return read_; }
  int getWrite() const { return write_; }
  bool isValid() const {
    return signature_.isValid() && read_ >= 0 && write_ >= 0 && static_cast<long long>(read_) + write_ <= 100;
  }
  bool operator==(const QCacheRatio &other) const { return read_ == other.read_ && write_ == other.write_; }
  bool operator!=(const QCacheRatio &other) const { return !(*this == other); }

private:
  CSignature signature_;
  int read_ = 0;
  int write_ = 0;
};

#endif
