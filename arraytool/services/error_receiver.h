// Error receivers: the path by which a service hands a failure (a `Glue::JError`) to the request.
//
// `Error::ErrorReceiver` only receives errors. `Service::JErrorReceiver` is what every set
// operation is given: before a command is applied it hears a notice with the command id and the
// value, and it remembers whether any error arrived. The model has a receiver of its own for
// `QError` values; the two live in different namespaces.
#ifndef ZRV_ARRAYTOOL_SERVICES_ERROR_RECEIVER_H
#define ZRV_ARRAYTOOL_SERVICES_ERROR_RECEIVER_H

#include "model/commands/glue.h"
#include "services/service_values.h"
#include "model/commands/signature.h"

namespace Error {

class ErrorReceiver {
public:
  virtual ~ErrorReceiver() = 0;
  virtual bool isValid() const { return signature_.isValid(); }
  virtual void receive(const Glue::JError &) {}

private:
  CSignature signature_;
};

} // namespace Error

namespace Service {

class JErrorReceiver : public Error::ErrorReceiver {
public:
  JErrorReceiver() = default;
  JErrorReceiver(const JErrorReceiver &) = default;
  JErrorReceiver &operator=(const JErrorReceiver &) = default;
  ~JErrorReceiver() override = default;

  // Sets the error flag, then lets the derived receiver handle the error.
  void receive(const Glue::JError &error) final {
    hasError_ = true;
    handleError(error);
  }
  bool hasError() const { return hasError_; }
  // A warning about a change that was made and stands. By default it is handed on as an error.
  void warn(const Glue::JError &warning) { handleWarning(warning); }

  // The notices of the eight write kinds, heard before a command is applied.
  void noteParameter(int command) { noticeNoValue(command); }
  void noteParameter(int command, Option::EnChoice value) { noticeChoice(command, value); }
  void noteParameter(int command, const unsigned long long *value) { noticeNumber(command, value); }
  void noteParameter(int command, const NumberList &value) { noticeNumberList(command, value); }
  void noteParameter(int command, Unit::Percent value) { noticePercent(command, value); }
  void noteParameter(int command, const ReservedValue &value) { noticeReserved(command, value); }
  void noteParameter(int command, const TextList &value) { noticeTextList(command, value); }
  void noteParameter(int command, const std::string &value) { noticeText(command, value); }

protected:
  virtual void handleError(const Glue::JError &error) = 0;
  virtual void handleWarning(const Glue::JError &warning) { receive(warning); }
  virtual void noticeNoValue(int) {}
  virtual void noticeChoice(int, Option::EnChoice) {}
  virtual void noticeNumber(int, const unsigned long long *) {}
  virtual void noticeNumberList(int, const NumberList &) {}
  virtual void noticePercent(int, Unit::Percent) {}
  virtual void noticeReserved(int, const ReservedValue &) {}
  virtual void noticeTextList(int, const TextList &) {}
  virtual void noticeText(int, const std::string &) {}

private:
  bool hasError_ = false;
};

} // namespace Service

// The dialog session's receiver: copies every error it receives into the request's error (the
// last one wins).
class DialogErrorReceiver : public Service::JErrorReceiver {
public:
  explicit DialogErrorReceiver(Glue::JError &target) : target_(&target) {}

protected:
  void handleError(const Glue::JError &error) override { *target_ = error; }
  // A warning does not fail the step: a failed step is undone and answered with the error page,
  // while the change a warning is about stands, and the page after the step shows its state.
  void handleWarning(const Glue::JError &) override {}

private:
  Glue::JError *target_;
};

#endif
