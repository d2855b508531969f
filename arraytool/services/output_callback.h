// How pages write their output: a page is an `OutputCallbackSink` that expands one tag through an
// `OutputCallback`; the front end that owns the output is an `OutputCallbackSource`. The web
// extension collects text for the web server; `Glue::OstreamOutputCallback` writes a script file.
#ifndef ZRV_ARRAYTOOL_SERVICES_OUTPUT_CALLBACK_H
#define ZRV_ARRAYTOOL_SERVICES_OUTPUT_CALLBACK_H

#include "model/commands/signature.h"

#include <memory>
#include <ostream>
#include <string>

class OutputCallback {
public:
  virtual void write(const std::string &text) = 0;
  // Ends a unit of output.
  virtual void flush() {}
  virtual ~OutputCallback() = default;
  virtual bool isValid() const { return signature_.isValid(); }
  // A new copy on the heap; the caller owns it.
  virtual OutputCallback *clone() const = 0;
  bool isUsable() const { return signature_.isValid() && isValid(); }

private:
  CSignature signature_;
};

class OutputCallbackSink {
public:
  virtual void handleTag(const std::string &tagName, OutputCallback &callback) = 0;
  virtual ~OutputCallbackSink() = default;
  virtual bool isValid() const { return signature_.isValid(); }

private:
  CSignature signature_;
};

class OutputCallbackSource {
public:
  // Keeps the sink for the following output.
  virtual void setSink(std::shared_ptr<OutputCallbackSink> sink) = 0;
  virtual ~OutputCallbackSource() = default;
  virtual bool isValid() const { return true; }
};

namespace Glue {

// Writes each text as one line to a stream it does not own, flushing after each.
class OstreamOutputCallback : public OutputCallback {
public:
  explicit OstreamOutputCallback(std::ostream &stream) : stream_(&stream) {}
  void write(const std::string &text) override { *stream_ << text << std::endl; }
  bool isValid() const override { return true; }
  OstreamOutputCallback *clone() const override { return new OstreamOutputCallback(*stream_); }

private:
  std::ostream *stream_;
};

} // namespace Glue

#endif
