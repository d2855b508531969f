// Test support for pages: an output that records each statement a page writes.
#ifndef ZRV_ARRAYTOOL_PAGES_TESTING_RECORDING_OUTPUT_H
#define ZRV_ARRAYTOOL_PAGES_TESTING_RECORDING_OUTPUT_H

#include "services/output_callback.h"

#include <string>
#include <vector>

namespace PagesTesting {

class RecordingOutputCallback : public OutputCallback {
public:
  void write(const std::string &text) override { writes.push_back(text); }
  bool isValid() const override { return true; }
  RecordingOutputCallback *clone() const override { return new RecordingOutputCallback(*this); }

  // Everything written, in order, as one text.
  std::string text() const;
  void clear() { writes.clear(); }

  std::vector<std::string> writes;
};

} // namespace PagesTesting

#endif
