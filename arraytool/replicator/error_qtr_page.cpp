/*
 * Passes the error to the replicator's static report from the constructor body, once the members
 * are set, because the report reads the stored copy error_.
 */
#include "replicator/error_qtr_page.h"

#include "replicator/replicator.h"
#include "pages/wizard_page.h"

PxErrorQTR::PxErrorQTR(std::string sourcePage, Target &, const Glue::JError &error, ServiceHandle common)
    : sourcePage_(std::move(sourcePage)), error_(error), common_(std::move(common)) {
  reportError();
}

bool PxErrorQTR::isValid() const { return Presentation::isValid() && isServiceUsable(common_); }

void PxErrorQTR::write(const int &, OutputCallback &) {}

void PxErrorQTR::reportError() { QTR::ArrayConfigurationReplicator::reportError(error_); }
