/*
 * Leads a template tag from its name to the page's own write, and gives pages two shared writers
 * that put one service text into a script variable.
 */
#include "pages/presentation.h"

#include "pages/javascript_writers.h"
#include "base/string_dictionary.h"

void Presentation::handleTag(const std::string &tagName, OutputCallback &out) {
  const HTTPStringDictionary dictionary;
  const int id = dictionary.getKeyId(tagName);
  write(id, out);
}

namespace {

void writeServiceText(const ServiceHandle &handle, int key, const char *name, OutputCallback &out) {
  // With an empty handle the variable is still assigned, from an empty text.
  const std::string text = handle ? handle->getText(key) : std::string();
  out.write(jsAssignString(name, text));
}

} // namespace

void Presentation::writeUserTag(ServiceHandle handle, OutputCallback &out) {
  writeServiceText(handle, TagKey, "userTag", out);
}

void Presentation::writeFocusTag(ServiceHandle handle, OutputCallback &out) {
  writeServiceText(handle, FocusKey, "focusTag", out);
}
