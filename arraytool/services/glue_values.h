// The small value records of the request glue: the image stamp a page was built from
// (`Glue::Tag`) and the requesting user (`Glue::User`). The focus and the request error live with
// the model (glue.h), which uses them too.
#ifndef ZRV_ARRAYTOOL_SERVICES_GLUE_VALUES_H
#define ZRV_ARRAYTOOL_SERVICES_GLUE_VALUES_H

#include "model/commands/glue.h"
#include "model/commands/signature.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace Glue {

// The stamp of a configuration image: the time of its first change and its change count, as text
// "time_count" ("0_0" when fresh). The flag says whether a request carrying the tag may stamp
// the image; it is not part of equality.
class Tag {
public:
  explicit Tag(bool stamps = true) : stamps_(stamps) {}
  // "1065000000_3" reads as time 1065000000, count 3; a text without "_" gives both fields from
  // the whole text ("7" is 7/7). Numbers beyond their field saturate.
  static Tag fromText(std::string_view text, bool stamps = true);
  Tag(std::time_t time, std::uint32_t count, bool stamps = true) : stamps_(stamps), time_(time), count_(count) {}

  std::string asText() const;
  bool stamps() const { return stamps_; }
  void setStamps(bool stamps) { stamps_ = stamps; }
  std::time_t time() const { return time_; }
  std::uint32_t count() const { return count_; }
  bool isFresh() const { return time_ == 0 && count_ == 0; }
  // Sets the time to now on the first change and counts the change.
  void touch();
  void touch(std::time_t now);
  bool operator==(const Tag &other) const { return time_ == other.time_ && count_ == other.count_; }
  bool equalsText(std::string_view text) const { return *this == fromText(text); }
  bool isValid() const { return signature_.isValid(); }

private:
  CSignature signature_;
  bool stamps_ = true;
  std::time_t time_ = 0;
  std::uint32_t count_ = 0;
};

class User {
public:
  User() = default;
  explicit User(std::string name) : name_(std::move(name)) {}
  const std::string &name() const { return name_; }
  bool operator==(const User &other) const { return name_ == other.name_; }
  bool isValid() const { return signature_.isValid(); }

private:
  CSignature signature_;
  std::string name_;
};

} // namespace Glue

#endif
