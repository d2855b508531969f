// The template scanner: each ZrvTag call copies template text into the page up to the next agent
// tag ("<!" and a letter, digit or "#", up to ">"), leaves the tag out and returns its text. It
// leaves alone document type declarations, HTML comments outside scripts and anything after a
// "//" line comment inside a script.
#ifndef ZRV_WEBAGENT_TEMPLATE_FILE_H
#define ZRV_WEBAGENT_TEMPLATE_FILE_H

#include <fstream>
#include <string>

#include "tags.h"

class HTMLFile;

class TemplateFile {
public:
  // `path` is a host path; raises file_error 208 when it cannot be opened.
  explicit TemplateFile(const std::string &path);
  ~TemplateFile();
  TemplateFile(const TemplateFile &) = delete;
  TemplateFile &operator=(const TemplateFile &) = delete;

  std::string ZrvTag(HTMLFile &page);
  ZorvanTagAbstract::TagType WriteMode() const { return mMode; }

  static std::string NormalizeName(const std::string &path);
  static bool IsTMPL(const std::string &path);
  static bool IsTPF(const std::string &path);
  // The class-wide in-script flag, shared by every scanner of the process.
  static bool InScript() { return mInScript; }
  static void InScript(bool on) { mInScript = on; }

private:
  static constexpr std::streamsize kChunk = 1023;
  // Reads at most 1023 characters up to (not including) `delimiter` into the chunk buffer.
  std::string ReadChunk(char delimiter);
  std::string SetMode(const std::string &tag);

  std::ifstream mFile;
  char mChunk[kChunk + 2];
  ZorvanTagAbstract::TagType mMode = ZorvanTagAbstract::Plain;

  static bool mInScript;
};

#endif
