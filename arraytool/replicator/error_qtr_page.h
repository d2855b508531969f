// The script error page (page id 20): the error page of the script rows CLI_QTR_CAPTURE_CONFIG,
// CLI_QTR_INPUT_CONFIG and CLI_QTR_SAVE. Creating it reports the request's error once, through
// the replicator's error report; it then writes nothing for any key, so a failed capture request
// adds no lines to the capture.
#ifndef ZRV_ARRAYTOOL_REPLICATOR_ERROR_QTR_PAGE_H
#define ZRV_ARRAYTOOL_REPLICATOR_ERROR_QTR_PAGE_H

#include "model/commands/glue.h"
#include "base/target.h"
#include "pages/presentation.h"

#include <string>

class PxErrorQTR : public Presentation {
public:
  // Keeps the source page name, the error and the Common handle (not the target), then reports
  // the error.
  PxErrorQTR(std::string sourcePage, Target &target, const Glue::JError &error, ServiceHandle common);
  PxErrorQTR(const PxErrorQTR &) = delete;
  PxErrorQTR &operator=(const PxErrorQTR &) = delete;
  ~PxErrorQTR() override = default;

  // The page test, then the Common service alive and valid.
  bool isValid() const override;
  // Writes nothing.
  void write(const int &tagId, OutputCallback &out) override;

  const Glue::JError &error() const { return error_; }

private:
  void reportError();

  std::string sourcePage_;
  Glue::JError error_;
  ServiceHandle common_;
};

#endif
