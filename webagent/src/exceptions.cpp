/*
 * Gathers the story of an error as text while it travels outwards. Construction copies the caught
 * message and the first place, Rethrow() adds a place and passes the error on, and Report() hands
 * the result to the one registered reporter.
 */
#include "exceptions.h"

#include "render.h"
#include "unixdef.h"

#include "http/paths.h"

// Null until Reporter() is called; Report() does nothing until then.
ExceptionReportAbstract *ExceptionTrace::mReporter = nullptr;
bool ExceptionTrace::mDebugEnabled = false;

namespace {
const std::string kStars(68, '*');
}

ExceptionTrace::ExceptionTrace(const std::exception &caught, const std::string &where, int line, const char *source)
    : mCaught(caught) {
  Init(where, line, source);
}

ExceptionTrace::ExceptionTrace(const std::exception &caught, int whereId, int line, const char *source)
    : mCaught(caught) {
  Init(GetInternationalString(whereId), line, source);
}

std::string ExceptionTrace::Location(int line, const char *source) {
  if (!mDebugEnabled) return "";
  std::string name = source ? source : "";
  size_t slash = name.rfind('\\');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  char digits[40];
  return "\nLocation: " + name + "<" + itoa(line, digits, 10) + ">";
}

void ExceptionTrace::Init(const std::string &where, int line, const char *source) {
  mText = std::string(mCaught.what()) + "\n\n" + where + Location(line, source) + "\n";
}

void ExceptionTrace::Report(const std::string &where, int line, const char *source) const {
  if (mReporter == nullptr) return;
  // Called before each report so that the reporter can pick up the page being written now.
  mReporter->Destination();
  (*mReporter)(*this, mText + "\n" + where + Location(line, source) + "\n");
}

// Must be called on the caught object inside its catch block: "throw;" passes on the exception
// being handled, and without one the program terminates.
void ExceptionTrace::Rethrow(const std::string &where, int line, const char *source) {
  mText += "\n" + where + Location(line, source) + "\n";
  throw;
}

void ExceptionReportHTML::Destination() { mDestination = HTMLFile::This(); }

void ExceptionReportHTML::operator()(const ExceptionTrace &, const std::string &report) {
  if (mDestination == nullptr) return;
  // The report names what failed, a host from the request's headers among them: as text.
  mDestination->Write("\n EXCEPTION HANDLING \n" + kStars + "\n" + zrv::web::htmlEscape(report) + kStars + "\n");
}
