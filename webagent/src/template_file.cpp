/*
 * Splits a template into literal text, which goes to the page, and agent tags, which ZrvTag
 * returns one per call until an empty string marks the end. It reads alternately up to "<" and up
 * to ">", leaving each delimiter in the stream for the next step to peek at. WriteMode belongs to
 * the tag returned last, so it must be asked before the next call.
 */
#include "template_file.h"

#include "exceptions.h"
#include "host_path.h"
#include "messages.h"
#include "render.h"

#include <strings.h>

#include <cctype>

bool TemplateFile::mInScript = false;

namespace {

// The cast matters: isalnum is undefined for negative values, which bytes above 127 have where
// char is signed.
bool startsTag(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '#'; }

bool startsWithNoCase(const std::string &text, const char *prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// The last dot counts and stays in the result: "a.b.c" gives ".c".
std::string extensionOf(const std::string &path) {
  size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

} // namespace

TemplateFile::TemplateFile(const std::string &path) : mFile(zrv::hostPath(path)) {
  mChunk[0] = '\0';
  if (!mFile.is_open())
    ExceptionThrow(GetInternationalString(IDS_TMPL_OPEN_ERR) + path, __LINE__, "TemplateFile",
                   static_cast<file_error *>(nullptr));
}

TemplateFile::~TemplateFile() {
  if (mFile.is_open()) mFile.close();
}

std::string TemplateFile::NormalizeName(const std::string &path) {
  std::string out = path;
  for (char &c : out) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool TemplateFile::IsTMPL(const std::string &path) {
  std::string ext = extensionOf(path);
  return !ext.empty() && ext == GetSystemInfoString(IDS_TEMPLATE_EXTENSION);
}

bool TemplateFile::IsTPF(const std::string &path) {
  std::string ext = extensionOf(path);
  return !ext.empty() && ext == GetSystemInfoString(IDS_TPF_EXTENSION);
}

std::string TemplateFile::ReadChunk(char delimiter) {
  // The length comes from gcount, so zero bytes in the template do not cut the chunk short.
  mFile.get(mChunk, kChunk + 1, delimiter);
  std::string chunk(mChunk, static_cast<size_t>(mFile.gcount()));
  // Nothing read before the delimiter is no error: the next step looks at the delimiter.
  if (chunk.empty() && !mFile.eof() && !mFile.bad()) mFile.clear();
  return chunk;
}

// Starts from Plain on each call, so one tag's suffix never carries over to the next. The split is
// at the first dot; a suffix that is neither mode word stays part of the returned name.
std::string TemplateFile::SetMode(const std::string &tag) {
  mMode = ZorvanTagAbstract::Plain;
  size_t dot = tag.find('.');
  if (dot == std::string::npos) return tag;
  std::string suffix = tag.substr(dot + 1);
  if (strcasecmp(suffix.c_str(), GetInternationalString(IDS_TAGMODE_RAW).c_str()) == 0) {
    mMode = ZorvanTagAbstract::Raw;
    return tag.substr(0, dot);
  }
  if (strcasecmp(suffix.c_str(), GetInternationalString(IDS_TAGMODE_ACCESS).c_str()) == 0) {
    mMode = ZorvanTagAbstract::Access;
    return tag.substr(0, dot);
  }
  return tag;
}

std::string TemplateFile::ZrvTag(HTMLFile &page) {
  while (mFile.good()) {
    // 1-2: text up to the next "<".
    std::string text = ReadChunk('<');
    bool comment = false;
    if (!text.empty()) {
      if (mInScript) {
        // A "//" with no newline after it is a line comment still open when the "<" comes.
        for (size_t at = text.find("//"); at != std::string::npos; at = text.find("//", at + 1))
          if (text.find('\n', at) == std::string::npos) {
            comment = true;
            break;
          }
      }
      page.Write(text);
    } else if (mFile.bad()) {
      break;
    }
    // 3-4: a markup chunk up to ">".
    if (mFile.peek() != '<') continue;
    std::string markup = ReadChunk('>');
    // False when the chunk filled up or the template ended first. Ordinary markup leaves its ">"
    // unread, and the next pass copies it as the first character of its text.
    const bool closed = mFile.peek() == '>';
    // 5: after a script line comment everything is text.
    if (comment) {
      page.Write(markup);
      continue;
    }
    // 6: document type declaration.
    if (startsWithNoCase(markup, "<!DOCTYPE")) {
      page.Write(markup);
      continue;
    }
    // 7: the chunk is an agent tag. A tag cut at the chunk's size is no tag: its text is copied
    // and the template goes on after it.
    if (markup.size() > 2 && markup[1] == '!' && startsTag(markup[2])) {
      if (!closed) {
        page.Write(markup);
        continue;
      }
      // Consumes the ">", which the next call would otherwise copy into the page.
      mFile.get();
      return SetMode(markup.substr(2));
    }
    // 8: comments.
    if (markup.find("<!--") != std::string::npos) {
      if (mInScript) {
        // The search starts at 4 to step over a leading "<!--". A tag counts only when no "//"
        // stands before it in the chunk.
        size_t bang = markup.size() > 4 ? markup.find("<!", 4) : std::string::npos;
        size_t slashes = markup.find("//");
        if (bang != std::string::npos && (slashes == std::string::npos || slashes > bang) &&
            bang + 2 < markup.size() && startsTag(markup[bang + 2]) && closed) {
          mFile.get();
          page.Write(markup.substr(0, bang));
          return SetMode(markup.substr(bang + 2));
        }
        page.Write(markup);
        continue;
      }
      // Copies the comment piece by piece, since a ">" may occur inside it. In "<!-- <!x> y -->"
      // the first piece ends after the x, holds no "-->" and is written as it is; the second piece
      // ends the loop.
      while (mFile.good()) {
        if (mFile.peek() == '>') {
          mFile.get();
          markup.push_back('>');
          if (markup.find("-->") != std::string::npos) {
            page.Write(markup);
            markup.clear();
            break;
          }
        }
        page.Write(markup);
        markup = ReadChunk('>');
      }
      if (!markup.empty()) page.Write(markup);
      continue;
    }
    // 9: a tag inside the markup (an attribute value).
    size_t last = markup.rfind('<');
    if (last != std::string::npos && last > 0) {
      if (last + 2 < markup.size() && markup[last + 1] == '!' && startsTag(markup[last + 2])) {
        if (closed) {
          mFile.get();
          page.Write(markup.substr(0, last));
          return SetMode(markup.substr(last + 2));
        }
        // For a chunk that filled up inside the tag, steps back to the tag's "<" so that the next
        // pass reads it from its start: with last at 1000 of 1023 characters, back by 23.
        mFile.seekg(-static_cast<std::streamoff>(markup.size() - last), std::ios::cur);
        page.Write(markup.substr(0, last));
        continue;
      }
      page.Write(markup);
      continue;
    }
    // 10: script blocks.
    if (startsWithNoCase(markup, "<SCRIPT")) mInScript = true;
    else if (startsWithNoCase(markup, "</SCRIPT")) mInScript = false;
    page.Write(markup);
  }
  // Every returned tag begins with a letter, digit or "#", so an empty string can only mean that
  // no tag is left.
  SetMode("");
  return "";
}
