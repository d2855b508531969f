// A read/write cache ratio in percent.
#ifndef ZRV_ARRAYTOOL_MODEL_CACHE_RATIO_H
#define ZRV_ARRAYTOOL_MODEL_CACHE_RATIO_H

#include "signature.h"

// Pairs a read and a write share, stored exactly as given; equality compares those two numbers,
// while validity comes from the signature alone, whatever the numbers are.
class QCacheRatio {
public:
  QCacheRatio() = default;
  QCacheRatio(int read, int write) : read_(read), write_(write) {}

  int getRead() const { return read_; }
  int getWrite() const { return write_; }
  bool isValid() const { return signature_.isValid(); }
  bool operator==(const QCacheRatio &other) const { return read_ == other.read_ && write_ == other.write_; }

private:
  CSignature signature_;
  int read_ = 0;
  int write_ = 0;
};

#endif
