#include "tags.h"

#include "messages.h"

std::map<std::string, ZorvanTagAbstract *> ZorvanTagAbstract::mTagMap;
UnknownTag *unknown = nullptr;

ZorvanTagAbstract::ZorvanTagAbstract(const std::string &name) : mName(name) { mTagMap.emplace(name, this); }

bool ZorvanTagAbstract::SetValue(const std::string &, const std::string &, const std::string &) { return false; }

std::string ZorvanTagAbstract::GetValue(const std::string &) { return ""; }

ZorvanTagAbstract *ZorvanTagAbstract::Tag(const std::string &name) {
  auto it = mTagMap.find(name);
  if (it != mTagMap.end()) return it->second;
  if (unknown == nullptr) unknown = new UnknownTag;
  unknown->DisplayName(name);
  return unknown;
}

ZorvanTagAbstract *ZorvanTagAbstract::FirstTag() { return mTagMap.empty() ? nullptr : mTagMap.begin()->second; }

ZorvanTagAbstract *ZorvanTagAbstract::NextTag(const std::string &name) {
  auto it = mTagMap.find(name);
  if (it == mTagMap.end() || ++it == mTagMap.end()) return nullptr;
  return it->second;
}

void ZorvanTagAbstract::DeleteAllTags() {
  while (!mTagMap.empty()) {
    auto it = mTagMap.begin();
    ZorvanTagAbstract *tag = it->second;
    mTagMap.erase(it);
    if (tag == unknown) unknown = nullptr;
    delete tag;
  }
}

void ZorvanTagAbstract::InvalidateAllData() {
  for (auto &[name, tag] : mTagMap) tag->Invalidate();
}

std::string ZorvanTagAbstract::Validate(const std::string &text) const {
  std::string out;
  bool secondByteDue = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (secondByteDue) {
      out.push_back(static_cast<char>(b));
      secondByteDue = false;
    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      // Lead byte of a double-byte character: kept only with a trail byte after it. A backslash
      // is no trail byte here: copied raw, it would escape the quote that closes a script
      // string (or the escape that follows it), so the lead byte is dropped and the backslash
      // is escaped like any other.
      const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
      if (next >= 0x40 && next != '\\') {
        out.push_back(static_cast<char>(b));
        secondByteDue = true;
      }
    } else if (b < 0x20 || b >= 0x7F) {
      out += "&#";
      out += b <= 9 ? "00" : b <= 99 ? "0" : "";
      out += std::to_string(b);
    } else if (b == '<' || b == '>' || b == '"' || b == '\'' || b == '\\') {
      out += "&#0" + std::to_string(b);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

void UnknownTag::Emit(std::ostream &out, TagType mode) const {
  if (mode == Access) out << 1;
  else out << "<B>" << GetInternationalString(IDS_UNKNOWN_ZRV_TAG) << mDisplayName << "</B>";
}
