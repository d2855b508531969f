// Turns one model error (`QError`: a code and four sets of object numbers) of one controller into
// request errors: one `JError` per object it names, each with that object's focus text. Only the
// most specific kind gives entries: physical drives, else logical drives, else arrays, else the
// controller; an error naming nothing gives one entry with the empty focus text. Numbers the
// controller does not hold are skipped. The list is never empty.
#ifndef ZRV_ARRAYTOOL_SERVICES_ERROR_CONVERTER_H
#define ZRV_ARRAYTOOL_SERVICES_ERROR_CONVERTER_H

#include "model/commands/glue.h"
#include "model/commands/signature.h"

#include <list>
#include <string>

class QError;
class QScsiController;

class ContextCapsule;

namespace Service::TypeConversion {

// The focus text a model object's context writes (the empty text without a context).
std::string focusText(const ContextCapsule *context);

class ErrorConverter {
public:
  using const_iterator = std::list<Glue::JError>::const_iterator;

  // The controller is the one the error's numbers refer to; the caller makes it current.
  ErrorConverter(QScsiController &controller, const QError &error);
  virtual ~ErrorConverter() = default;
  virtual bool isValid() const { return signature_.isValid(); }

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const Glue::JError &first() const { return entries_.front(); }

private:
  CSignature signature_;
  std::list<Glue::JError> entries_;
};

} // namespace Service::TypeConversion

#endif
