// A template page: its server-side tags expanded by the form engine, some taken (a value written
// back, escaped as a page writes one), some left as they stand.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "forms/form_engine.h"
#include "http/paths.h"

using namespace zrv::web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  size_t calls = 0;
  std::string out = expandTemplate(text, [&](std::string_view name, const std::optional<std::string> &value,
                                             std::string &o) {
    ++calls;
    if (name.empty() || name[0] == 'K') return false; // kept as it stands
    o += htmlEscape(value ? *value : std::string(name));
    return true;
  });
  // Every tag starts with "<!=": there cannot be more calls than such marks.
  size_t marks = 0;
  for (size_t at = text.find("<!="); at != std::string_view::npos; at = text.find("<!=", at + 1)) ++marks;
  if (calls > marks) __builtin_trap();
  return 0;
}
