#include "form_data.h"

#include "mgmt_data.h"
#include "tags.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

namespace {

const char *const CACHE_REQUEST = "CACHE";
const char *const SET_REQUEST = "SNMPSET";
const char *const TABLE_REQUEST = "TABLESET";
const char *const DISK_THRESHOLD = "DISKSPACE";
const char *const VAR_INDEX = "INDEX";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> out;
  for (size_t from = 0;;) {
    size_t comma = text.find(',', from);
    out.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

} // namespace

void FormData::ParseNameValuePairs(const std::string &body) {
  size_t p = 0;
  while (p < body.size()) {
    size_t eq = body.find('=', p);
    if (eq == std::string::npos) break;
    std::string name = body.substr(p, eq - p);
    size_t amp = body.find('&', eq + 1);
    std::string value = body.substr(eq + 1, amp == std::string::npos ? std::string::npos : amp - eq - 1);
    p = amp == std::string::npos ? body.size() : amp + 1;
    if (name.empty() || value.empty()) continue;
    Decode(name);
    Decode(value);
    mPairs.emplace(name, value);
  }
}

void FormData::Decode(std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      std::string digits = text.substr(i + 1, 2);
      out += static_cast<char>(HexToAscii(digits));
      i += digits.size();
    } else {
      out += text[i];
    }
  }
  text = out;
  Strip(text);
}

void FormData::Strip(std::string &text) {
  size_t first = 0, last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  if (first == last) return; // white space only stays as it is
  text = text.substr(first, last - first);
}

int FormData::HexToAscii(const std::string &two) {
  int v = two.empty() ? 0 : hexDigit(two[0]) * 16;
  if (two.size() > 1) v += hexDigit(two[1]);
  return v % 256;
}

void FormData::OctetString(std::string &text) {
  if (text.empty() || text == "0" || text.size() % 4 != 0) return;
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 4) {
    if (text[i] != '0' || (text[i + 1] != 'x' && text[i + 1] != 'X') ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 3])))
      return;
    bytes += static_cast<char>(HexToAscii(text.substr(i + 2, 2)));
  }
  text = !bytes.empty() && bytes[0] == '\0' ? std::string() : bytes;
}

void FormData::GetLongList(const std::string &text, std::vector<long> &out) {
  for (const std::string &piece : split(text)) {
    long v = std::atol(piece.c_str());
    if (v != 0 || piece.find('0') != std::string::npos) out.push_back(v);
  }
}

void FormData::GetUintList(const std::string &text, std::vector<unsigned long> &out) {
  for (const std::string &piece : split(text)) {
    long v = std::atol(piece.c_str());
    if (v != 0 || piece.find('0') != std::string::npos) out.push_back(static_cast<unsigned long>(v));
  }
}

void FormData::GetStringList(const std::string &text, std::vector<std::string> &out) {
  for (std::string piece : split(text)) {
    OctetString(piece);
    out.push_back(piece);
  }
}

bool FormData::Process(bool remote, SNMPSession *session, const std::string &extra) {
  if (mPairs.count(CACHE_REQUEST)) return SetCaching(mPairs[CACHE_REQUEST]);
  if (mPairs.count(SET_REQUEST)) return SnmpSets(extra);
  if (mPairs.count(TABLE_REQUEST)) return TableSets(extra);
  if (mPairs.count(DISK_THRESHOLD) && !remote) return DiskSpaceThresholds(session);
  return false;
}

bool FormData::SetCaching(const std::string &value) {
  if (strcasecmp(value.c_str(), "ON") == 0 || value == "1") {
    MgmtDataAbstract::CacheData(true);
    return true;
  }
  if (strcasecmp(value.c_str(), "OFF") == 0 || value == "0") {
    MgmtDataAbstract::CacheData(false);
    ZorvanTagAbstract::InvalidateAllData();
    return true;
  }
  return false;
}

bool FormData::SnmpSets(const std::string &extra) {
  bool ok = true;
  for (auto [name, value] : mPairs) {
    if (!ZorvanTagAbstract::TagExists(name)) continue;
    OctetString(value);
    if (!ZorvanTagAbstract::Tag(name)->SetValue(value, "", extra)) ok = false;
  }
  ZorvanTagAbstract::InvalidateAllData();
  return ok;
}

bool FormData::TableSets(const std::string &extra) {
  auto index = mPairs.find(VAR_INDEX);
  if (index == mPairs.end()) return false;
  std::vector<std::string> rows;
  GetStringList(index->second, rows);
  bool ok = true;
  for (const auto &[name, value] : mPairs) {
    if (!ZorvanTagAbstract::TagExists(name)) continue;
    std::vector<std::string> values;
    GetStringList(value, values);
    if (values.size() != rows.size()) {
      ok = false;
      continue;
    }
    for (size_t i = 0; i < rows.size(); ++i)
      if (!ZorvanTagAbstract::Tag(name)->SetValue(values[i], rows[i], extra)) ok = false;
  }
  ZorvanTagAbstract::InvalidateAllData();
  return ok;
}

// Thresholds are not kept yet: a threshold post changes nothing and is answered as not applied.
bool FormData::DiskSpaceThresholds(SNMPSession *) { return false; }
