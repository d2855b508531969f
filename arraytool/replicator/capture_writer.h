// Line writers of a configuration script. `PxCaptureWriter` is the abstract writer over an output
// it does not own: one `writeLine` is one line of the result (the output ends each text with its
// own line end). `PxIniWriter` writes the script file's line forms:
//   comment         "; " + text
//   key and value   key + "= " + value   (no blank before "=", the blank kept for an empty value)
//   end of a block  one empty line
#ifndef ZRV_ARRAYTOOL_REPLICATOR_CAPTURE_WRITER_H
#define ZRV_ARRAYTOOL_REPLICATOR_CAPTURE_WRITER_H

#include "services/output_callback.h"

#include <cstdint>
#include <string>

class PxCaptureWriter {
public:
  explicit PxCaptureWriter(OutputCallback &output) : output_(&output) {}
  PxCaptureWriter(const PxCaptureWriter &) = delete;
  PxCaptureWriter &operator=(const PxCaptureWriter &) = delete;
  virtual ~PxCaptureWriter() = default;

  // The output's own validity test.
  virtual bool isValid() const { return output_->isValid(); }
  // Opens a block titled `title`.
  virtual void beginSection(const std::string &title) = 0;
  virtual void writeComment(const std::string &text) = 0;
  virtual void writeKeyValue(const std::string &key, const std::string &value) = 0;
  virtual void writeKeyNumber(const std::string &key, std::uint32_t number) = 0;
  // Closes the block titled `title`.
  virtual void endSection(const std::string &title) = 0;
  virtual void writeBlankLine() = 0;
  // Hands the text unchanged to the output: one line.
  virtual void writeLine(const std::string &text) { output_->write(text); }

private:
  OutputCallback *output_;
};

class PxIniWriter : public PxCaptureWriter {
public:
  static constexpr const char *Separator = "=";
  static constexpr const char *CommentMark = ";";
  static constexpr const char *Blank = " ";

  using PxCaptureWriter::PxCaptureWriter;

  // The title's comment line.
  void beginSection(const std::string &title) override { writeComment(title); }
  void writeComment(const std::string &text) override;
  void writeKeyValue(const std::string &key, const std::string &value) override;
  // The number as unsigned decimal text.
  void writeKeyNumber(const std::string &key, std::uint32_t number) override;
  // One empty line; the title is not written.
  void endSection(const std::string &) override { writeBlankLine(); }
  void writeBlankLine() override { writeLine(std::string()); }
};

#endif
