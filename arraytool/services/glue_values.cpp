/*
 * Turns an image stamp into its "time_count" text and back, and moves it on by one counted change.
 */
#include "services/glue_values.h"

#include "services/checked_number.h"

namespace Glue {

Tag Tag::fromText(std::string_view text, bool stamps) {
  const std::size_t bar = text.find('_');
  const std::string_view timeText = bar == std::string_view::npos ? text : text.substr(0, bar);
  const std::string_view countText = bar == std::string_view::npos ? text : text.substr(bar + 1);
  return Tag(static_cast<std::time_t>(checkedAtol(timeText)), static_cast<std::uint32_t>(checkedAtoi(countText)),
             stamps);
}

std::string Tag::asText() const { return std::to_string(static_cast<long long>(time_)) + "_" + std::to_string(count_); }

void Tag::touch() { touch(std::time(nullptr)); }

void Tag::touch(std::time_t now) {
  // Only a zero time is set, so "0_0" touched at 1065000000 becomes "1065000000_1", and a later
  // touch gives "1065000000_2".
  if (time_ == 0)
    time_ = now;
  ++count_;
}

} // namespace Glue
