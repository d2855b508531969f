/*
 * Filters an overlong cookie line as it streams in, holding only bounded pieces of it. feed() may
 * get the line split anywhere, since its position is kept in members; at each semicolon endPair()
 * keeps the cookie, records its name or marks the list of names incomplete. finish() closes the
 * last cookie, which has no semicolon, and returns the shortened line, while the dropped names
 * stay until reset().
 */
#include "http/oversized_cookies.h"

#include <algorithm>
#include <cstring>

namespace zrv::web {

bool isCookieName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  return true;
}

void OversizedCookies::reset() {
  kept_.clear();
  dropped_.clear();
  cut_ = false;
  allNamed_ = true;
  name_.clear();
  value_.clear();
  nameLength_ = valueLength_ = 0;
  inValue_ = false;
}

void OversizedCookies::feed(std::string_view bytes) {
  cut_ = true;
  for (char c : bytes) {
    if (c == '\r' || c == '\n') continue;
    if (c == ';') {
      endPair();
      continue;
    }
    if (!inValue_ && c == '=') {
      inValue_ = true;
      continue;
    }
    if (!inValue_) {
      if (nameLength_ == 0 && (c == ' ' || c == '\t')) continue;
      // The length counts on past the stored bytes, so endPair() can tell a truncated name from a
      // whole one.
      if (++nameLength_ <= kNameBytes) name_ += c;
    } else if (++valueLength_ <= kKeptPairBytes) {
      value_ += c;
    }
  }
}

void OversizedCookies::endPair() {
  while (!name_.empty() && (name_.back() == ' ' || name_.back() == '\t')) {
    name_.pop_back();
    --nameLength_;
  }
  // Trimmed only when stored whole: the last stored byte of a truncated value is not its end.
  while (!value_.empty() && valueLength_ == value_.size() && (value_.back() == ' ' || value_.back() == '\t')) {
    value_.pop_back();
    --valueLength_;
  }
  if (nameLength_ > 0) {
    const size_t pair = nameLength_ + 1 + valueLength_;
    // The session cookie is exempt from the pair and total limits, so cookies before it cannot
    // crowd it out.
    const bool session = !session_.empty() && name_ == session_ && valueLength_ <= kKeptPairBytes;
    if (nameLength_ <= kNameBytes &&
        (session || (pair <= kKeptPairBytes && kept_.size() + pair + 2 <= kKeptBytes))) {
      kept_.append(kept_.empty() ? "" : "; ").append(name_).append("=").append(value_);
    } else if (nameLength_ <= kNameBytes && isCookieName(name_) && dropped_.size() < kNames) {
      if (std::find(dropped_.begin(), dropped_.end(), name_) == dropped_.end()) dropped_.push_back(name_);
    } else {
      allNamed_ = false;
    }
  }
  name_.clear();
  value_.clear();
  nameLength_ = valueLength_ = 0;
  inValue_ = false;
}

std::string OversizedCookies::finish() {
  endPair();
  if (kept_.empty()) return {};
  std::string line = "Cookie: " + kept_ + "\r\n";
  kept_.clear();
  return line;
}

} // namespace zrv::web
