// The receiver of the problems a plan runs into (a size that had to be rounded, a level with too
// many drives ...), each handed over as a `QError` with only its code set. The base ignores them.
#ifndef ZRV_ARRAYTOOL_MODEL_CREATION_QERROR_RECEIVER_H
#define ZRV_ARRAYTOOL_MODEL_CREATION_QERROR_RECEIVER_H

#include "model/commands/error.h"
#include "model/commands/signature.h"

class ErrorReceiver {
public:
  virtual ~ErrorReceiver() = default;
  virtual bool isValid() const { return signature_.isValid(); }
  virtual void receive(const QError &) {}

private:
  CSignature signature_;
};

#endif
